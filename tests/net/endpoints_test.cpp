// The endpoints' threads against loopback peers: the upgrade link keeps the order of its bytes
// when the socket is full, numbers its events by connection and reports a close only when the peer
// or an error made it; a log server hands every datagram to its handler, in arrival order, across
// turns of the event loop.
#include "net/tcp_link.h"
#include "net/udp_server.h"
#include "run_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using marovex::net::ReceivedDatagram;
using marovex::net::TcpLink;
using marovex::net::UdpServer;
using marovex::testing::run_until;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

std::uint16_t port_of(int fd) {
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    return ntohs(sa.sin_port);
}

// A TCP peer on 127.0.0.1 that accepts one link at a time.
class Peer {
public:
    // A small receive buffer is set before the link is made, so that the window fits it.
    explicit Peer(int receive_buffer = 0) : m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receive_buffer > 0)
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        const sockaddr_in any = loopback(0);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            ::listen(m_listener, 4) != 0)
            throw std::runtime_error("peer: listen");
    }
    ~Peer() {
        drop();
        ::close(m_listener);
    }
    std::uint16_t port() const { return port_of(m_listener); }
    void accept() { m_link = ::accept(m_listener, nullptr, nullptr); }
    void send(const std::string& text) { ASSERT_EQ(::send(m_link, text.data(), text.size(), 0), ssize_t(text.size())); }
    // Reads until `size` bytes came or the link closed.
    std::vector<std::uint8_t> read(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(m_link, bytes.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    void drop() {
        if (m_link >= 0)
            ::close(m_link);
        m_link = -1;
    }

private:
    int m_listener;
    int m_link = -1;
};

// What the link reported, in order, as "connected 1", "data 1 hello", "closed 2".
class Recorder : public TcpLink::Listener {
public:
    void link_connected(unsigned link) override { add("connected " + std::to_string(link)); }
    void link_data(unsigned link, std::span<const std::uint8_t> bytes) override {
        add("data " + std::to_string(link) + " " + std::string(bytes.begin(), bytes.end()));
    }
    void link_closed(unsigned link) override { add("closed " + std::to_string(link)); }

    // The events once `count` came (or after 5 s, whatever came).
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    void add(std::string event) {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

using Events = std::vector<std::string>;

TEST(TcpLinkTest, eventsCarryTheirConnection_andOnlyThePeersCloseIsReported) {
    Peer peer;
    Recorder events;
    TcpLink link;
    link.set_listener(&events);

    link.open(QStringLiteral("127.0.0.1"), peer.port());
    EXPECT_TRUE(link.active());
    peer.accept();
    peer.send("hello");
    EXPECT_EQ(events.wait_for(2), (Events{"connected 1", "data 1 hello"}));
    EXPECT_TRUE(link.connected());
    // The same target again changes nothing.
    link.open(QStringLiteral("127.0.0.1"), peer.port());
    EXPECT_EQ(link.current_link(), 1u);

    link.close(); // asked for here: no event
    EXPECT_FALSE(link.active());
    EXPECT_EQ(peer.read(1).size(), 0u) << "the peer sees the link end at once";
    peer.drop();

    link.open(QStringLiteral("127.0.0.1"), peer.port());
    peer.accept();
    EXPECT_EQ(events.wait_for(3).back(), "connected 3");
    peer.drop(); // by the peer: one closed event
    EXPECT_EQ(events.wait_for(4), (Events{"connected 1", "data 1 hello", "connected 3", "closed 3"}));
    EXPECT_TRUE(run_until([&] { return !link.active(); }, 5000)); // at the next turn of the event loop
    EXPECT_EQ(link.send(QByteArray("late")), 0);
    link.set_listener(nullptr);
}

TEST(TcpLinkTest, bytesTheSocketHasNoRoomForGoOutInOrderOnceThePeerReads) {
    Peer peer(4096); // a small window, and nothing read for now
    Recorder events;
    TcpLink link;
    link.set_listener(&events);
    link.open(QStringLiteral("127.0.0.1"), peer.port());
    peer.accept();
    ASSERT_EQ(events.wait_for(1), Events{"connected 1"});

    // 8 MiB in 1 KiB sends, far more than the two sockets buffer: each is taken whole.
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 8192; ++i) {
        std::vector<std::uint8_t> chunk(1024);
        for (std::size_t k = 0; k < chunk.size(); ++k)
            chunk[k] = static_cast<std::uint8_t>((i * 7 + k) % 251);
        ASSERT_EQ(link.send(std::span<const std::uint8_t>(chunk)), 1024);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(peer.read(sent.size()), sent);
    link.set_listener(nullptr);
}

TEST(TcpLinkTest, refusedConnect_leavesTheLinkInactiveWithoutAnEvent) {
    std::uint16_t unused = 0;
    {
        Peer closed_again; // a port that was free a moment ago and has no listener now
        unused = closed_again.port();
    }
    Recorder events;
    TcpLink link;
    link.set_listener(&events);
    link.open(QStringLiteral("127.0.0.1"), unused);
    ASSERT_TRUE(run_until([&] { return !link.active(); }, 5000));
    EXPECT_TRUE(events.wait_for(0).empty());
    // The same through a name that is looked up first.
    link.open(QStringLiteral("localhost"), unused);
    ASSERT_TRUE(run_until([&] { return !link.active(); }, 5000));
    EXPECT_TRUE(events.wait_for(0).empty());
    link.set_listener(nullptr);
}

// ---- The log servers ---------------------------------------------------------------------------

// A UDP port that is free now.
std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in any = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    const std::uint16_t port = port_of(fd);
    ::close(fd);
    return port;
}

TEST(UdpServerTest, handsEveryDatagramInArrivalOrderAcrossTurns_andDropsWhatTheHandlerThrows) {
    const std::uint16_t port = free_udp_port();
    UdpServer server(QStringLiteral("IdUDPServer3"), port);
    server.bind();
    std::vector<ReceivedDatagram> handled;
    server.set_handler([&](const ReceivedDatagram& datagram) {
        handled.push_back(datagram);
        if (handled.size() % 1000 == 0)
            throw std::runtime_error("handler error");
    });

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(port);
    constexpr int kCount = 20000;
    // Sizes from 0 to 65507 bytes, each datagram starting with its number.
    auto datagram = [](int i) {
        const std::size_t size = i == 7 ? 65507 : static_cast<std::size_t>(i % 1500);
        QByteArray bytes(static_cast<qsizetype>(size), static_cast<char>('a' + i % 26));
        const QByteArray number = QByteArray::number(i);
        if (bytes.size() >= number.size())
            bytes.replace(0, number.size(), number);
        return bytes;
    };
    for (int i = 0; i < kCount; ++i) {
        const QByteArray bytes = datagram(i);
        ASSERT_GE(::sendto(sender, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  0);
        if (i % 500 == 0) { // the sender waits for the server now and then, so that no buffer overflows
            ASSERT_TRUE(run_until([&] { return handled.size() + 2000 > static_cast<std::size_t>(i); }, 10000));
        }
    }
    ASSERT_TRUE(run_until([&] { return handled.size() >= kCount; }, 20000)) << handled.size();
    const std::uint16_t sender_port = port_of(sender);
    ::close(sender);
    ASSERT_EQ(handled.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(handled[i].bytes, datagram(i)) << i;
        ASSERT_EQ(handled[i].sender, QStringLiteral("127.0.0.1"));
        ASSERT_EQ(handled[i].sender_port, sender_port);
        ASSERT_EQ(handled[i].local_port, port);
    }
}

TEST(UdpServerTest, aTakenPortFailsToBind) {
    const std::uint16_t port = free_udp_port();
    UdpServer first(QStringLiteral("IdUDPServer1"), port);
    first.bind();
    UdpServer second(QStringLiteral("IdUDPServer1"), port);
    try {
        second.bind();
        FAIL() << "bound a taken port";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
}

} // namespace
