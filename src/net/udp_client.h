#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace marovex::net {

// A socket error of a send or receive, carrying the socket's own message.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One UDP client socket (the control client and the reset sender): a stored destination (host
// text and port) that each sender may set, sends to it, broadcasts, and takes the datagrams that
// come back to the socket's own port. Replies arrive where the requests left because every send
// uses this one socket.
class UdpClient {
public:
    // When the socket takes its port: at construction, or at open() (after the fixed ports of the
    // program are bound, so that the system's choice of a free port cannot take one of them).
    enum class Open { now, later };

    explicit UdpClient(const QString& object_name, Open when = Open::now);
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    // Binds the socket to a free port unless it is bound already. Where the system has no free
    // port left in its range for automatic choice (a narrow ip_local_port_range), the first free
    // port from 49152 up is taken. Throws SocketError when there is none.
    void open();
    bool is_open() const { return m_socket.state() == QAbstractSocket::BoundState; }

    void set_destination(const QString& host, quint16 port);
    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }
    void set_broadcast(bool allowed) { m_broadcast = allowed; }

    // Sends one datagram to the stored destination. Throws SocketError (an unresolvable host, a
    // port 0 destination that was never set, a datagram over the size limit, a refused send).
    void send(const std::vector<std::uint8_t>& bytes);
    void send(const QByteArray& bytes);
    // Sends one datagram to host:port; the stored destination stays as it is.
    void send_to(const QString& host, quint16 port, const QByteArray& bytes);
    // Sends `bytes` to 255.255.255.255:port out through every interface that is up, connected and
    // not loopback: the same datagram from this socket's port on each, so that the devices on
    // every network card hear it and their answers come back here. The interfaces are listed
    // anew at every call. One that refuses the send is skipped; throws SocketError when none took
    // it (also when there is none). The stored destination stays as it is.
    void broadcast(const QByteArray& bytes, quint16 port);
    // As send(), but a stored destination of 255.255.255.255 is reached through every interface,
    // as broadcast() does.
    void send_through_every_interface(const std::vector<std::uint8_t>& bytes);

    // Takes every datagram waiting, in arrival order; each is read whole, whatever its size.
    std::vector<QByteArray> receive_all();
    struct Received {
        QByteArray bytes;
        QHostAddress sender;
    };
    // The same with the address each came from.
    std::vector<Received> receive_all_from();

    QUdpSocket& socket() { return m_socket; }

private:
    void write_to(const QHostAddress& address, quint16 port, const QByteArray& bytes);

    QUdpSocket m_socket;
    QString m_host;
    quint16 m_port = 0;
    bool m_broadcast = true;
};

// Receive buffer asked for the control client and the log servers, so that a burst (a scan
// answered by hundreds of devices, a log flood) waits in the kernel instead of being dropped.
inline constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

} // namespace marovex::net
