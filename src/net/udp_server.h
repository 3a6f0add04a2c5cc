#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <functional>

namespace marovex::net {

// What a log server hands to its read handler for each datagram.
struct ReceivedDatagram {
    QByteArray bytes;
    QString sender; // dotted IPv4 text; empty when the sender's address is missing
    quint16 sender_port = 0;
    quint16 local_port = 0;
};

// One UDP server: bound to its port on every IPv4 address, without address sharing (so a second
// copy of the tool cannot bind it), reading the waiting datagrams in arrival order on the UI
// thread (for at most a few milliseconds per turn of the event loop) and handing each to the
// handler. An exception that escapes the handler is dropped: a datagram from the network never
// raises a box.
class UdpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const ReceivedDatagram&)>;

    UdpServer(const QString& object_name, quint16 port, QObject* parent = nullptr);

    // Binds the port; throws std::runtime_error("Could not bind socket. Address and port are
    // already in use.") when it is taken.
    void bind();
    void set_handler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_port; }

private:
    void read_pending();

    QUdpSocket m_socket;
    quint16 m_port;
    Handler m_handler;
};

} // namespace marovex::net
