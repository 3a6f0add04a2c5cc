#include "net/udp_server.h"

#include "net/udp_client.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace marovex::net {

namespace {

// Time spent reading per turn of the event loop. A flood would otherwise keep the loop inside
// one read for as long as datagrams keep coming: no click, no paint and no memo append would run
// meanwhile. The socket reports again at the next turn while datagrams are waiting.
constexpr qint64 kReadBudgetMs = 10;

} // namespace

UdpServer::UdpServer(const QString& object_name, quint16 port, QObject* parent) : QObject(parent), m_port(port) {
    setObjectName(object_name);
    m_socket.setObjectName(object_name);
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpServer::read_pending);
}

void UdpServer::bind() {
    // AnyIPv4 rather than a dual-stack socket, so senders read as a.b.c.d, not ::ffff:a.b.c.d.
    if (!m_socket.bind(QHostAddress::AnyIPv4, m_port, QAbstractSocket::DontShareAddress))
        throw std::runtime_error("Could not bind socket. Address and port are already in use.");
    tune_udp_socket(m_socket);
}

void UdpServer::read_pending() {
    QElapsedTimer turn;
    turn.start();
    while (m_socket.hasPendingDatagrams() && turn.elapsed() < kReadBudgetMs) {
        ReceivedDatagram datagram;
        const qint64 size = m_socket.pendingDatagramSize();
        datagram.bytes.resize(size > 0 ? size : 0);
        QHostAddress sender;
        const qint64 got =
            m_socket.readDatagram(datagram.bytes.data(), datagram.bytes.size(), &sender, &datagram.sender_port);
        if (got < 0)
            continue; // unreadable datagram: dropped without report
        datagram.bytes.resize(got);
        if (!sender.isNull()) {
            bool ok = false;
            const quint32 v4 = sender.toIPv4Address(&ok);
            datagram.sender = ok ? QHostAddress(v4).toString() : sender.toString();
        }
        datagram.local_port = m_port;
        if (!m_handler)
            continue;
        try {
            m_handler(datagram);
        } catch (...) {
            // An error while handling a device's datagram is dropped; the server goes on.
        }
    }
}

} // namespace marovex::net
