#pragma once

// The system's sockets below the threads of the upgrade link and of the log servers, one engine
// per platform behind this header (socket_io_unix.cpp, socket_io_win.cpp). Plain C++ without
// Qt: those threads block here, so that the UI thread never waits on the network and the hot
// paths cost the fewest system calls (one receive and one send per upgrade block; one receive
// per batch of log datagrams where the system reads several at once).

#include "net/ready_flags.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marovex::net::io {

// What a wait saw, as bits.
enum Ready : unsigned { kTimedOut = 0, kReadable = 1, kWritable = 2, kWoken = 4 };

// Wakes the one thread that waits on it (StreamSocket::wait, DatagramSocket::wait) from any
// other thread. It stays set until the waiting thread clears it.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake();
    void clear();
    std::intptr_t handle() const { return m_handle; }

private:
    std::intptr_t m_handle;
};

// Widens a UDP socket's receive buffer to `receive_buffer_bytes` as far as the system allows
// (past Linux's net.core.rmem_max with the right to), and on Windows switches off the "connection
// reset" reports that an ICMP port-unreachable for an earlier send would turn into a failed
// receive. For the log servers' sockets and Qt's control client alike.
void tune_udp(std::intptr_t handle, int receive_buffer_bytes);

// The IPv4 addresses of the name `host`, looked up now (blocking), in the resolver's order. Empty
// when there is none. (A dotted address needs no lookup: base::parse_dotted_ipv4.)
std::vector<std::uint32_t> resolve_ipv4(const std::string& host);

// One TCP client socket, non-blocking. Used by one thread at a time, except shutdown() and
// send(), which another thread may call while the owner waits.
class StreamSocket {
public:
    static constexpr std::ptrdiff_t kWouldBlock = -1;
    static constexpr std::ptrdiff_t kFailed = -2;

    StreamSocket() = default;
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Starts connecting to the address (host byte order) and port; false when that failed at once.
    bool start_connect(std::uint32_t address, std::uint16_t port);
    // Once a wait saw the connecting socket writable: true when the connection is up (no-delay is
    // then set: every block waits for its acknowledgement, Nagle's delay would cost a round trip).
    bool connect_succeeded();
    // Waits until the socket is readable (or writable too, when asked), the waker is set or
    // `timeout_ms` passed (-1: no limit). Returns the Ready bits.
    unsigned wait(bool want_write, Waker& waker, int timeout_ms);
    // Bytes read (> 0), 0 when the peer closed the link, kWouldBlock or kFailed.
    std::ptrdiff_t receive(std::uint8_t* into, std::size_t size);
    // Bytes taken (0 when the socket has no room now) or kFailed. Never raises SIGPIPE.
    std::ptrdiff_t send(const std::uint8_t* bytes, std::size_t size);
    // Ends the link at once in both directions. The caller wakes a waiting owner with its waker.
    void shutdown();
    void close();
    bool is_open() const { return m_handle != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
    std::intptr_t m_event = 0; // Windows: the socket's network event
    int m_connect_error = 0;   // Windows: what the connect event reported
    // Windows: the Ready bits seen and not yet used up by a receive or send (a send may come
    // from another thread than the wait).
    ReadyFlags m_seen;
};

// Datagrams read in one go, their bytes back to back.
struct DatagramBatch {
    struct Entry {
        std::size_t offset;
        std::size_t size;
        std::uint32_t sender; // IPv4, host byte order; 0 when the system gave none
        std::uint16_t sender_port;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Entry> entries;

    bool empty() const { return entries.empty(); }
    void clear() {
        bytes.clear();
        entries.clear();
    }
};

// One UDP socket bound to a port on every IPv4 address, not shared: a second socket, of this
// program or another, cannot bind the port while it is open.
class DatagramSocket {
public:
    // Throws std::runtime_error with `taken_message` when the port cannot be bound. The receive
    // buffer is widened to `receive_buffer_bytes` as far as the system allows.
    DatagramSocket(std::uint16_t port, int receive_buffer_bytes, const char* taken_message);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Waits until a datagram is waiting or the waker is set. Returns the Ready bits.
    unsigned wait(Waker& waker);
    // Appends the datagrams waiting now to `batch`, in arrival order, at most `max` of them, each
    // whole; returns how many. A datagram that cannot be read is dropped.
    std::size_t receive(DatagramBatch& batch, std::size_t max);
    // Datagrams the system dropped for this socket (its receive buffer full) up to the last one
    // received, where the system reports it (Linux: SO_RXQ_OVFL); 0 elsewhere.
    std::uint64_t kernel_drops() const { return m_kernel_drops; }

private:
    std::intptr_t m_handle = -1;
    std::intptr_t m_event = 0;               // Windows: the socket's network event
    std::unique_ptr<std::uint8_t[]> m_slots; // the buffers of one receive call
    std::uint64_t m_kernel_drops = 0;
    std::uint32_t m_kernel_drop_mark = 0; // the system's own counter as last reported (it wraps)
};

} // namespace marovex::net::io
