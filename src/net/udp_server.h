#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace marovex::net {

namespace io {
class DatagramSocket;
class Waker;
struct DatagramBatch;
} // namespace io

// What a log server hands to its read handler for each datagram.
struct ReceivedDatagram {
    QByteArray bytes;
    QString sender; // dotted IPv4 text; empty when the sender's address is missing
    quint16 sender_port = 0;
    quint16 local_port = 0;
};

// One UDP server: bound to its port on every IPv4 address, without address sharing (so a second
// copy of the tool cannot bind it). A listener thread of its own takes the datagrams off the
// socket as they arrive (several per system call where the system allows) and touches nothing
// but the socket and its hand-over queue, so that a busy UI thread does not make the kernel drop
// them. The UI thread hands them to the handler in arrival order, for at most a few
// milliseconds per turn of the event loop. An exception that escapes the handler is dropped: a
// datagram from the network never raises a box.
class UdpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const ReceivedDatagram&)>;

    UdpServer(const QString& object_name, quint16 port, QObject* parent = nullptr);
    ~UdpServer() override;

    // Binds the port and starts the listener; throws std::runtime_error("Could not bind socket.
    // Address and port are already in use.") when it is taken.
    void bind();
    void set_handler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_port; }

private:
    void listen();        // the listener thread
    void handle_queued(); // the UI thread
    const QString& sender_text(std::uint32_t address);

    quint16 m_port;
    Handler m_handler;

    std::unique_ptr<io::DatagramSocket> m_socket;
    std::unique_ptr<io::Waker> m_waker;
    std::atomic<bool> m_stop{false};
    std::thread m_listener;

    std::mutex m_mutex;                          // guards the two fields below
    std::unique_ptr<io::DatagramBatch> m_queued; // read, not yet taken by the UI thread
    bool m_handling_posted = false;              // a call of handle_queued() is on its way

    // UI thread only.
    std::unique_ptr<io::DatagramBatch> m_taken; // being handed to the handler
    std::size_t m_next = 0;                     // its next entry
    std::unordered_map<std::uint32_t, QString> m_sender_texts;
};

} // namespace marovex::net
