#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace marovex::net {

namespace io {
class DatagramSocket;
class Waker;
struct DatagramBatch;
} // namespace io

// How much the hand-over queue of a log server may hold, in datagrams and in bytes (each datagram
// counts its payload and kQueuedEntryBytes besides, so that empty datagrams fill it too).
struct QueueBound {
    std::size_t datagrams;
    std::size_t bytes;
};

// What a datagram costs the queue besides its payload.
inline constexpr std::size_t kQueuedEntryBytes = 64;

// A million datagrams or 256 MiB per server: 20,000 datagrams of 1,400 bytes a second for 10 s
// (280 MB, most of it taken on the way) wait whole while the UI thread falls behind.
inline constexpr QueueBound kDefaultQueueBound{1'000'000, 256u << 20};

// Datagrams a log server lost so far: at its hand-over queue (full), and in the system's receive
// buffer where the system reports them (Linux); both only grow.
struct DroppedDatagrams {
    std::uint64_t queue = 0;
    std::uint64_t kernel = 0;
    std::uint64_t total() const { return queue + kernel; }
};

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
//
// The queue between the two threads is bounded (QueueBound, over what is queued and what the UI
// thread has taken and not yet handed on); a datagram that finds it full is dropped and counted,
// as is every datagram the system reports lost in the socket's receive buffer.
class UdpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const ReceivedDatagram&)>;

    UdpServer(const QString& object_name, quint16 port, QObject* parent = nullptr);
    UdpServer(const QString& object_name, quint16 port, QueueBound bound, QObject* parent = nullptr);
    ~UdpServer() override;

    // Binds the port and starts the listener; throws std::runtime_error("Could not bind socket.
    // Address and port are already in use.") when it is taken.
    void bind();
    void set_handler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_port; }
    // From any thread.
    DroppedDatagrams dropped() const { return {m_queue_drops.load(), m_kernel_drops.load()}; }
    // True while datagrams wait to be handed to the handler (UI thread).
    bool has_backlog() const;
    // Hands every datagram that waits now (in the queue, and what the system holds for the
    // listener) to the handler, ignoring the per-turn budget: for the end of a run.
    // At most `bound` long (a flood that goes on would keep it going).
    void drain(std::chrono::milliseconds bound = std::chrono::seconds(2));

private:
    using Chunk = std::unique_ptr<io::DatagramBatch>;

    void listen();                            // the listener thread
    void enqueue(Chunk& batch);               // the listener thread, under m_mutex
    void handle_queued(bool budgeted = true); // the UI thread
    const QString& sender_text(std::uint32_t address);

    quint16 m_port;
    QueueBound m_bound;
    Handler m_handler;

    std::unique_ptr<io::DatagramSocket> m_socket;
    std::unique_ptr<io::Waker> m_waker;
    std::atomic<bool> m_stop{false};
    std::thread m_listener;

    mutable std::mutex m_mutex;          // guards the fields below
    std::deque<Chunk> m_queued;          // read, not yet taken by the UI thread, oldest first
    std::vector<Chunk> m_spare;          // handed-on chunks, kept for their memory
    bool m_handling_posted = false;      // a call of handle_queued() is on its way
    std::size_t m_backlog_datagrams = 0; // in m_queued and m_taken, not yet handled
    std::size_t m_backlog_bytes = 0;     // their cost by QueueBound's measure
    std::uint64_t m_rounds = 0;          // the listener's rounds that ended on an empty socket

    std::atomic<std::uint64_t> m_queue_drops{0};
    std::atomic<std::uint64_t> m_kernel_drops{0};

    // UI thread only.
    Chunk m_taken;          // being handed to the handler
    std::size_t m_next = 0; // its next entry
    std::unordered_map<std::uint32_t, QString> m_sender_texts;
};

} // namespace marovex::net
