// The socket engine on POSIX systems (Linux): poll() with an eventfd as the waker, and the log
// servers reading up to a batch of datagrams per system call with recvmmsg().

#include "net/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace marovex::net::io {

namespace {

// Datagrams per receive call and the room for each: every one arrives whole (an IPv4 datagram
// carries at most 65507 bytes). The buffers are touched only as far as datagrams fill them.
constexpr std::size_t kSlots = 64;
// Slot i begins at i * kSlotBytes in one shared block, so slot 2 starts at byte 131072 and the 64
// slots take 4 MiB for each DatagramSocket.
constexpr std::size_t kSlotBytes = 65536;

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Waits on the socket and the waker together and returns the ready flags combined. A negative
// timeout waits without limit. The waker is only looked at here, so it keeps ending waits until
// Waker::clear() is called.
unsigned poll_two(int fd, short events, const Waker& waker, int timeout_ms) {
    pollfd fds[2] = {{fd, events, 0}, {fd_of(waker.handle()), POLLIN, 0}};
    int n = 0;
    do {
        n = ::poll(fds, 2, timeout_ms);
    } while (n < 0 && errno == EINTR);
    // Zero means the time ran out; a negative result is a poll failure other than an interruption.
    // Callers see both as kTimedOut.
    if (n <= 0)
        return kTimedOut;
    unsigned ready = 0;
    // A hang-up or an error shows as readable: the next receive reports it.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        ready |= kReadable;
    // A refused connect raises POLLERR or POLLHUP. Showing that as writable lets a caller waiting
    // for the connect stop and ask connect_succeeded() for the outcome.
    if ((events & POLLOUT) && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)))
        ready |= kWritable;
    if (fds[1].revents & POLLIN)
        ready |= kWoken;
    return ready;
}

} // namespace

// ---- Waker

Waker::Waker() : m_handle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_handle < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

Waker::~Waker() { ::close(fd_of(m_handle)); }

// Adds one to the eventfd's counter, which stays readable until it is read, so a wake that comes
// before the wait is not lost.
void Waker::wake() {
    const std::uint64_t one = 1;
    // The write can be refused for lack of room only when the counter is near its maximum, and
    // then the waker is readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(fd_of(m_handle), &one, sizeof one);
}

void Waker::clear() {
    std::uint64_t count = 0;
    // One read returns the whole count and sets it to zero, so three wakes need a single clear.
    // With the count already zero, EFD_NONBLOCK makes the read return at once.
    [[maybe_unused]] const ssize_t n = ::read(fd_of(m_handle), &count, sizeof count);
}

// ---- Names

std::vector<std::uint32_t> resolve_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<std::uint32_t> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
        addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(found);
    return addresses;
}

// ---- StreamSocket

StreamSocket::~StreamSocket() { close(); }

// True means only that the connect is under way. The caller then waits for kWritable and asks
// connect_succeeded().
bool StreamSocket::start_connect(std::uint32_t address, std::uint16_t port) {
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Stored before the connect so that close() below releases the descriptor if it fails.
    m_handle = fd;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS)
        return true;
    close();
    return false;
}

// Meaningful only once wait() has reported kWritable: during a connect SO_ERROR still reads 0.
// Reading it also clears it, so a second call after a failure would not see the error.
bool StreamSocket::connect_succeeded() {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_of(m_handle), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return false;
    // Small blocks go out at once instead of being held back until earlier data is acknowledged.
    const int on = 1;
    ::setsockopt(fd_of(m_handle), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

unsigned StreamSocket::wait(bool want_write, Waker& waker, int timeout_ms) {
    return poll_two(fd_of(m_handle), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), waker, timeout_ms);
}

// Returns the bytes read, 0 once the peer has closed its side, kWouldBlock when nothing is
// waiting, or kFailed.
std::ptrdiff_t StreamSocket::receive(std::uint8_t* into, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::recv(fd_of(m_handle), into, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
}

std::ptrdiff_t StreamSocket::send(const std::uint8_t* bytes, std::size_t size) {
    ssize_t n = 0;
    do {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by
        // default ends the process.
        n = ::send(fd_of(m_handle), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return n;
    // A full send buffer counts as 0 bytes taken, not as a failure. A send may also take only
    // part, and the caller keeps the rest.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kFailed;
}

// Ends the connection but keeps the descriptor, so another thread blocked in wait() is woken and
// its descriptor number cannot be reused under it.
void StreamSocket::shutdown() {
    if (is_open())
        ::shutdown(fd_of(m_handle), SHUT_RDWR);
}

void StreamSocket::close() {
    if (is_open())
        ::close(fd_of(m_handle));
    // Makes a repeated close() harmless; start_connect() and the destructor both call it
    // unconditionally.
    m_handle = kNone;
}

// ---- DatagramSocket

void tune_udp(std::intptr_t handle, int receive_buffer_bytes) {
    // Linux caps SO_RCVBUF at net.core.rmem_max; with the right (root) the force variant is not.
    ::setsockopt(fd_of(handle), SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    ::setsockopt(fd_of(handle), SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes, sizeof receive_buffer_bytes);
}

DatagramSocket::DatagramSocket(std::uint16_t port, int receive_buffer_bytes, const char* taken_message) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(taken_message);
    // No SO_REUSEADDR: the port is this socket's alone.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error(taken_message);
    }
    m_handle = fd;
    tune_udp(m_handle, receive_buffer_bytes);
    // Each datagram read then carries the number of datagrams the socket has dropped so far.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // Plain new[] leaves the bytes uninitialised; zeroing them would touch all 4 MiB up front.
    m_slots.reset(new std::uint8_t[kSlots * kSlotBytes]);
}

DatagramSocket::~DatagramSocket() { ::close(fd_of(m_handle)); }

unsigned DatagramSocket::wait(Waker& waker) { return poll_two(fd_of(m_handle), POLLIN, waker, -1); }

// Appends up to max datagrams to the batch without clearing it and returns how many were added, 0
// if none was waiting.
std::size_t DatagramSocket::receive(DatagramBatch& batch, std::size_t max) {
    mmsghdr messages[kSlots]{};
    iovec vectors[kSlots]{};
    sockaddr_in senders[kSlots]{};
    // The alignment matters because the CMSG macros read cmsghdr structures directly out of these
    // bytes.
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(std::uint32_t))];
    };
    Control controls[kSlots];
    std::size_t taken = 0;
    while (taken < max) {
        // With max at 100, the first round asks for 64 datagrams and the second for 36.
        const std::size_t count = std::min(kSlots, max - taken);
        for (std::size_t i = 0; i < count; ++i) {
            vectors[i] = {m_slots.get() + i * kSlotBytes, kSlotBytes};
            // The kernel overwrites the name and control lengths with what it delivered, so each
            // round has to set them afresh.
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].bytes;
            messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
        }
        int n = 0;
        do {
            n = ::recvmmsg(fd_of(m_handle), messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            break; // nothing more waiting, or an error reported on the socket: nothing to read
        for (int i = 0; i < n; ++i) {
            const std::size_t size = messages[i].msg_len;
            const std::uint8_t* data = m_slots.get() + static_cast<std::size_t>(i) * kSlotBytes;
            const bool named = messages[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in);
            // The offset is taken before the bytes are appended: datagrams of 100 and 40 bytes in
            // an empty batch get offsets 0 and 100. Offsets, unlike pointers, stay valid when the
            // vector grows.
            batch.entries.push_back({batch.bytes.size(), size, named ? ntohl(senders[i].sin_addr.s_addr) : 0,
                                     named ? ntohs(senders[i].sin_port) : std::uint16_t{0}});
            batch.bytes.insert(batch.bytes.end(), data, data + size);
            msghdr& header = messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL)
                    continue;
                std::uint32_t count = 0;
                std::memcpy(&count, CMSG_DATA(c), sizeof count);
                // The kernel's counter is a running 32-bit total, so only the difference is added.
                // The cast keeps that right across a wrap: from 4294967290 to 4 gives 10.
                m_kernel_drops += static_cast<std::uint32_t>(count - m_kernel_drop_mark);
                m_kernel_drop_mark = count;
            }
        }
        taken += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < count)
            break; // the socket is empty now
    }
    return taken;
}

} // namespace marovex::net::io
