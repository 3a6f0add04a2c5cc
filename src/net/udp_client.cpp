#include "net/udp_client.h"

#include <QHostInfo>
#include <QNetworkDatagram>

namespace marovex::net {

namespace {

// Largest payload of one IPv4 UDP datagram.
constexpr qsizetype kMaxDatagramBytes = 65507;

QHostAddress resolve_ipv4(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return address;
    if (host.isEmpty())
        throw SocketError("Host not found");
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& candidate : info.addresses())
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    throw SocketError("Host not found: " + host.toStdString());
}

} // namespace

UdpClient::UdpClient(const QString& object_name) {
    socket_.setObjectName(object_name);
    // Bound once to a free port: every send and receive uses this socket, so replies come back
    // to the port the request left from.
    if (!socket_.bind(QHostAddress::AnyIPv4, 0))
        throw SocketError(socket_.errorString().toStdString());
    tune_udp_socket(socket_);
}

void UdpClient::set_destination(const QString& host, quint16 port) {
    host_ = host;
    port_ = port;
}

void UdpClient::send(const std::vector<std::uint8_t>& bytes) {
    send(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void UdpClient::send(const QByteArray& bytes) { send_to(host_, port_, bytes); }

void UdpClient::send_to(const QString& host, quint16 port, const QByteArray& bytes) {
    if (bytes.size() > kMaxDatagramBytes)
        throw SocketError("Package Size Too Big.");
    if (port == 0)
        throw SocketError("Socket Error # 10049\nCannot assign requested address.");
    write_to(resolve_ipv4(host), port, bytes);
}

void UdpClient::broadcast(const QByteArray& bytes, quint16 port) {
    write_to(QHostAddress::Broadcast, port, bytes);
}

void UdpClient::write_to(const QHostAddress& address, quint16 port, const QByteArray& bytes) {
    if (address == QHostAddress::Broadcast && !broadcast_)
        throw SocketError("Broadcast not allowed on this socket");
    if (socket_.writeDatagram(bytes, address, port) != bytes.size())
        throw SocketError(socket_.errorString().toStdString());
}

std::vector<QByteArray> UdpClient::receive_all() {
    std::vector<QByteArray> datagrams;
    // readDatagram with nothing waiting reports an error in Qt: ask first. A failed read (a
    // reset reported for an earlier datagram) is skipped: it carries no data.
    while (socket_.hasPendingDatagrams()) {
        const qint64 size = socket_.pendingDatagramSize();
        QByteArray buffer(size > 0 ? size : 0, Qt::Uninitialized);
        const qint64 got = socket_.readDatagram(buffer.data(), buffer.size());
        if (got < 0)
            continue;
        buffer.resize(got);
        datagrams.push_back(std::move(buffer));
    }
    return datagrams;
}

} // namespace marovex::net
