// The socket engine on Windows: Winsock with one network event per socket (WSAEventSelect) and a
// manual-reset event as the waker; the log servers read one datagram per call (the portable
// path).

#include "net/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <stdexcept>

#ifndef SIO_UDP_CONNRESET // not in every SDK's headers (mingw-w64 lacks it)
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace marovex::net::io {

static_assert(ReadyFlags::kReadable == kReadable && ReadyFlags::kWritable == kWritable);

namespace {

constexpr std::size_t kSlotBytes = 65536;

// Qt starts Winsock for its own sockets; these may come first (a command line).
void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
WSAEVENT event_of(std::intptr_t handle) { return reinterpret_cast<WSAEVENT>(handle); }

// Waits for the socket's event or the waker; returns the network events seen (FD_* bits) and
// whether the waker is set.
long wait_events(SOCKET socket, WSAEVENT event, const Waker& waker, int timeout_ms, bool& woken, int* connect_error) {
    const WSAEVENT events[2] = {event, event_of(waker.handle())};
    const DWORD timeout = timeout_ms < 0 ? WSA_INFINITE : static_cast<DWORD>(timeout_ms);
    WSAWaitForMultipleEvents(2, events, FALSE, timeout, FALSE);
    woken = WSAWaitForMultipleEvents(1, &events[1], FALSE, 0, FALSE) == WSA_WAIT_EVENT_0;
    WSANETWORKEVENTS seen{};
    if (WSAEnumNetworkEvents(socket, event, &seen) != 0)
        return 0;
    if ((seen.lNetworkEvents & FD_CONNECT) && connect_error)
        *connect_error = seen.iErrorCode[FD_CONNECT_BIT];
    return seen.lNetworkEvents;
}

} // namespace

// ---- Waker

Waker::Waker() : m_handle(reinterpret_cast<std::intptr_t>(WSACreateEvent())) {
    start_winsock();
    if (event_of(m_handle) == WSA_INVALID_EVENT)
        throw std::runtime_error("WSACreateEvent failed");
}

Waker::~Waker() { WSACloseEvent(event_of(m_handle)); }

void Waker::wake() { WSASetEvent(event_of(m_handle)); }

void Waker::clear() { WSAResetEvent(event_of(m_handle)); }

// ---- Names

std::vector<std::uint32_t> resolve_ipv4(const std::string& host) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<std::uint32_t> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
        addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(found);
    return addresses;
}

// ---- StreamSocket

StreamSocket::~StreamSocket() { close(); }

bool StreamSocket::start_connect(std::uint32_t address, std::uint16_t port) {
    close();
    start_winsock();
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return false;
    m_handle = static_cast<std::intptr_t>(s);
    const WSAEVENT event = WSACreateEvent();
    m_event = reinterpret_cast<std::intptr_t>(event);
    m_seen.reset();
    m_connect_error = 0;
    // Also makes the socket non-blocking.
    if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
        close();
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || WSAGetLastError() == WSAEWOULDBLOCK)
        return true;
    close();
    return false;
}

bool StreamSocket::connect_succeeded() {
    if (m_connect_error != 0)
        return false;
    const BOOL on = TRUE;
    setsockopt(socket_of(m_handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return true;
}

unsigned StreamSocket::wait(bool want_write, Waker& waker, int timeout_ms) {
    // Winsock reports FD_READ and FD_WRITE once until the next receive or send asks again: what
    // was seen is kept until a receive or send finds nothing to do.
    const unsigned wanted = kReadable | (want_write ? kWritable : 0u);
    bool woken = false;
    if (m_seen.pending(wanted) == 0) {
        const long events =
            wait_events(socket_of(m_handle), event_of(m_event), waker, timeout_ms, woken, &m_connect_error);
        m_seen.saw(((events & (FD_READ | FD_CLOSE)) ? kReadable : 0u) |
                   ((events & (FD_WRITE | FD_CONNECT)) ? kWritable : 0u));
    } else {
        const WSAEVENT wake_event = event_of(waker.handle());
        woken = WSAWaitForMultipleEvents(1, &wake_event, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0;
    }
    return m_seen.pending(wanted) | (woken ? kWoken : 0u);
}

std::ptrdiff_t StreamSocket::receive(std::uint8_t* into, std::size_t size) {
    const int n = recv(socket_of(m_handle), reinterpret_cast<char*>(into), static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        m_seen.receive_found_nothing();
        return kWouldBlock;
    }
    return kFailed;
}

std::ptrdiff_t StreamSocket::send(const std::uint8_t* bytes, std::size_t size) {
    // The mark before the send: an FD_WRITE that the waiting thread notes from now on is kept.
    const ReadyFlags::SendMark mark = m_seen.before_send();
    const int n = ::send(socket_of(m_handle), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        m_seen.send_found_no_room(mark);
        return 0;
    }
    return kFailed;
}

void StreamSocket::shutdown() {
    if (is_open())
        ::shutdown(socket_of(m_handle), SD_BOTH);
}

void StreamSocket::close() {
    if (is_open())
        closesocket(socket_of(m_handle));
    if (m_event != 0)
        WSACloseEvent(event_of(m_event));
    m_handle = kNone;
    m_event = 0;
    m_seen.reset();
}

// ---- DatagramSocket

void tune_udp(std::intptr_t handle, int receive_buffer_bytes) {
    const SOCKET s = socket_of(handle);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer_bytes),
               sizeof receive_buffer_bytes);
    // Without this, an ICMP port-unreachable for an earlier send would make the next receive fail
    // with "connection reset".
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

DatagramSocket::DatagramSocket(std::uint16_t port, int receive_buffer_bytes, const char* taken_message) {
    start_winsock();
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw std::runtime_error(taken_message);
    // The port is this socket's alone: without this, Windows lets another socket bind it too.
    const BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        closesocket(s);
        throw std::runtime_error(taken_message);
    }
    m_handle = static_cast<std::intptr_t>(s);
    tune_udp(m_handle, receive_buffer_bytes);
    const WSAEVENT event = WSACreateEvent();
    m_event = reinterpret_cast<std::intptr_t>(event);
    if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ) != 0) {
        closesocket(s);
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
        throw std::runtime_error(taken_message);
    }
    m_slots.reset(new std::uint8_t[kSlotBytes]);
}

DatagramSocket::~DatagramSocket() {
    closesocket(socket_of(m_handle));
    WSACloseEvent(event_of(m_event));
}

unsigned DatagramSocket::wait(Waker& waker) {
    bool woken = false;
    const long events = wait_events(socket_of(m_handle), event_of(m_event), waker, -1, woken, nullptr);
    return ((events & FD_READ) ? kReadable : 0u) | (woken ? kWoken : 0u);
}

std::size_t DatagramSocket::receive(DatagramBatch& batch, std::size_t max) {
    std::size_t taken = 0;
    int errors = 0;
    while (taken < max) {
        sockaddr_in from{};
        int from_size = sizeof from;
        const int n = recvfrom(socket_of(m_handle), reinterpret_cast<char*>(m_slots.get()),
                               static_cast<int>(kSlotBytes), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) {
            if (WSAGetLastError() == WSAEWOULDBLOCK || ++errors > 16)
                break;
            continue; // a datagram that cannot be read is dropped
        }
        const bool named = from_size >= static_cast<int>(sizeof(sockaddr_in));
        batch.entries.push_back({batch.bytes.size(), static_cast<std::size_t>(n),
                                 named ? ntohl(from.sin_addr.s_addr) : 0u,
                                 named ? ntohs(from.sin_port) : std::uint16_t{0}});
        batch.bytes.insert(batch.bytes.end(), m_slots.get(), m_slots.get() + n);
        ++taken;
    }
    return taken;
}

} // namespace marovex::net::io
