#include "net/udp_client.h"

#include "net/ipv4_interfaces.h"
#include "net/socket_io.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkProxy>

namespace marovex::net {

namespace {

// Where a client looks for a port itself when the system has none to give: the dynamic ports.
constexpr quint32 kFallbackFirstPort = 49152;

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

UdpClient::UdpClient(const QString& object_name, Open when) {
    m_socket.setObjectName(object_name);
    // Datagrams go straight to the lane's devices, never through a proxy; without this, the
    // socket's first bind asks the system's proxy settings (a resolver thread that the bind waits
    // for, at the window's start).
    m_socket.setProxy(QNetworkProxy::NoProxy);
    if (when == Open::now)
        open();
}

void UdpClient::open() {
    if (is_open())
        return;
    // Bound once to a free port: every send and receive uses this socket, so replies come back
    // to the port the request left from.
    bool bound = m_socket.bind(QHostAddress::AnyIPv4, 0);
    const QString error = m_socket.errorString();
    for (quint32 port = kFallbackFirstPort; !bound && port <= 65535; ++port)
        bound = m_socket.bind(QHostAddress::AnyIPv4, static_cast<quint16>(port));
    if (!bound)
        throw SocketError(error.toStdString());
    io::tune_udp(m_socket.socketDescriptor(), kReceiveBufferBytes);
}

void UdpClient::set_destination(const QString& host, quint16 port) {
    m_host = host;
    m_port = port;
}

void UdpClient::send(const std::vector<std::uint8_t>& bytes) {
    send(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void UdpClient::send(const QByteArray& bytes) { send_to(m_host, m_port, bytes); }

void UdpClient::send_to(const QString& host, quint16 port, const QByteArray& bytes) {
    if (bytes.size() > kMaxDatagramBytes)
        throw SocketError("Package Size Too Big.");
    if (port == 0)
        throw SocketError("Socket Error # 10049\nCannot assign requested address.");
    write_to(resolve_ipv4(host), port, bytes);
}

void UdpClient::broadcast(const QByteArray& bytes, quint16 port) {
    if (!m_broadcast)
        throw SocketError("Broadcast not allowed on this socket");
    if (bytes.size() > kMaxDatagramBytes)
        throw SocketError("Package Size Too Big.");
    const auto cards = up_ipv4_interfaces();
    if (!cards)
        throw SocketError("The network interfaces could not be listed");
    const auto data =
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    bool sent = false;
    std::string refusals;
    for (const Ipv4Interface& card : *cards) {
        if (!card.connected)
            continue; // no cable, no Wi-Fi: nothing would leave
        const std::string error = send_broadcast_through(m_socket.socketDescriptor(), card, data, port);
        if (error.empty()) {
            sent = true;
            continue;
        }
        refusals += (refusals.empty() ? "" : "; ") + card.name + ": " + error;
    }
    if (!sent)
        throw SocketError(refusals.empty() ? "No network interface is connected" : refusals);
}

void UdpClient::send_through_every_interface(const std::vector<std::uint8_t>& bytes) {
    const QByteArray datagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (m_port != 0 && resolve_ipv4(m_host) == QHostAddress::Broadcast)
        broadcast(datagram, m_port);
    else
        send(datagram);
}

void UdpClient::write_to(const QHostAddress& address, quint16 port, const QByteArray& bytes) {
    if (address == QHostAddress::Broadcast && !m_broadcast)
        throw SocketError("Broadcast not allowed on this socket");
    if (m_socket.writeDatagram(bytes, address, port) != bytes.size())
        throw SocketError(m_socket.errorString().toStdString());
}

std::vector<QByteArray> UdpClient::receive_all() {
    std::vector<QByteArray> datagrams;
    for (Received& received : receive_all_from())
        datagrams.push_back(std::move(received.bytes));
    return datagrams;
}

std::vector<UdpClient::Received> UdpClient::receive_all_from() {
    std::vector<Received> datagrams;
    // readDatagram with nothing waiting reports an error in Qt: ask first. A failed read (a
    // reset reported for an earlier datagram) is skipped: it carries no data.
    while (m_socket.hasPendingDatagrams()) {
        const qint64 size = m_socket.pendingDatagramSize();
        Received received{QByteArray(size > 0 ? size : 0, Qt::Uninitialized), {}};
        const qint64 got = m_socket.readDatagram(received.bytes.data(), received.bytes.size(), &received.sender);
        if (got < 0)
            continue;
        received.bytes.resize(got);
        datagrams.push_back(std::move(received));
    }
    return datagrams;
}

} // namespace marovex::net
