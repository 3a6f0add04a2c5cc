// The endpoints' threads against loopback peers: the upgrade link keeps the order of its bytes
// when the socket is full, numbers its events by connection and reports a close only when the peer
// or an error made it; a log server hands every datagram to its handler, in arrival order, across
// turns of the event loop.
#include "net/socket_io.h"
#include "net/tcp_link.h"
#include "net/udp_server.h"
#include "run_until.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using marovex::net::QueueBound;
using marovex::net::ReceivedDatagram;
using marovex::net::TcpLink;
using marovex::net::UdpServer;
using marovex::testing::run_until;

// A TCP peer on 127.0.0.1 that accepts one link at a time; its calls block (the link has a thread
// of its own).
class Peer {
public:
    Peer() {
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("peer: listen");
    }
    quint16 port() const { return m_server.serverPort(); }
    void accept() {
        ASSERT_TRUE(m_server.waitForNewConnection(5000));
        m_link.reset(m_server.nextPendingConnection());
    }
    void send(const QByteArray& bytes) {
        m_link->write(bytes);
        ASSERT_TRUE(m_link->waitForBytesWritten(5000));
    }
    // Reads until `size` bytes came or nothing more came for 5 s.
    QByteArray read(qint64 size) {
        QByteArray bytes;
        while (bytes.size() < size && (m_link->bytesAvailable() > 0 || m_link->waitForReadyRead(5000)))
            bytes += m_link->read(size - bytes.size());
        return bytes;
    }
    bool link_ends() {
        return m_link->state() == QAbstractSocket::UnconnectedState || m_link->waitForDisconnected(5000);
    }
    void drop() { m_link.reset(); }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_link;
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
    EXPECT_TRUE(peer.link_ends()) << "the peer sees the link end at once";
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
    Peer peer; // reads nothing for now
    Recorder events;
    TcpLink link;
    link.set_listener(&events);
    link.open(QStringLiteral("127.0.0.1"), peer.port());
    peer.accept();
    ASSERT_EQ(events.wait_for(1), Events{"connected 1"});

    // 32 MiB in 1 KiB sends, more than the two sockets buffer: each is taken whole.
    QByteArray sent;
    for (int i = 0; i < 32768; ++i) {
        QByteArray chunk(1024, Qt::Uninitialized);
        for (int k = 0; k < chunk.size(); ++k)
            chunk[k] = static_cast<char>((i * 7 + k) % 251);
        ASSERT_EQ(link.send(chunk), 1024);
        sent += chunk;
    }
    EXPECT_TRUE(peer.read(sent.size()) == sent);
    link.set_listener(nullptr);
}

TEST(TcpLinkTest, refusedConnect_leavesTheLinkInactiveWithoutAnEvent) {
    quint16 unused = 0;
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
quint16 free_udp_port() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

TEST(UdpServerTest, handsEveryDatagramInArrivalOrderAcrossTurns_andDropsWhatTheHandlerThrows) {
    const quint16 port = free_udp_port();
    UdpServer server(QStringLiteral("IdUDPServer3"), port);
    server.bind();
    std::vector<ReceivedDatagram> handled;
    server.set_handler([&](const ReceivedDatagram& datagram) {
        handled.push_back(datagram);
        if (handled.size() % 1000 == 0)
            throw std::runtime_error("handler error");
    });

    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    constexpr int kCount = 20000;
    // Sizes from 0 to 65507 bytes, each datagram starting with its number.
    auto datagram = [](int i) {
        const qsizetype size = i == 7 ? 65507 : i % 1500;
        QByteArray bytes(size, static_cast<char>('a' + i % 26));
        const QByteArray number = QByteArray::number(i);
        if (bytes.size() >= number.size())
            bytes.replace(0, number.size(), number);
        return bytes;
    };
    for (int i = 0; i < kCount; ++i) {
        const QByteArray bytes = datagram(i);
        ASSERT_EQ(sender.writeDatagram(bytes, QHostAddress::LocalHost, port), bytes.size());
        if (i % 500 == 0) { // the sender waits for the server now and then, so that no buffer overflows
            ASSERT_TRUE(run_until([&] { return handled.size() + 2000 > static_cast<std::size_t>(i); }, 10000));
        }
    }
    ASSERT_TRUE(run_until([&] { return handled.size() >= kCount; }, 20000)) << handled.size();
    ASSERT_EQ(handled.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(handled[i].bytes, datagram(i)) << i;
        ASSERT_EQ(handled[i].sender, QStringLiteral("127.0.0.1"));
        ASSERT_EQ(handled[i].sender_port, sender.localPort());
        ASSERT_EQ(handled[i].local_port, port);
    }
}

TEST(UdpServerTest, aTakenPortFailsToBind) {
    const quint16 port = free_udp_port();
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

// The UI thread stalls (no event loop) while more arrives than the queue may hold: the listener
// keeps the first datagrams that fit, in order, and counts each one it drops, empty ones too.
struct QueueBoundCase {
    const char* name;
    QueueBound bound;
    int count;
    qsizetype size;
    std::size_t kept;
};

class UdpServerQueueTest : public ::testing::TestWithParam<QueueBoundCase> {};

TEST_P(UdpServerQueueTest, aStalledHandlerKeepsWhatFitsAndCountsEveryDrop) {
    const QueueBoundCase& c = GetParam();
    const quint16 port = free_udp_port();
    UdpServer server(QStringLiteral("IdUDPServer3"), port, c.bound);
    server.bind();
    std::vector<QByteArray> handled;
    server.set_handler([&](const ReceivedDatagram& datagram) { handled.push_back(datagram.bytes); });

    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    auto datagram = [&](int i) {
        QByteArray bytes(c.size, 'x');
        return bytes.replace(0, std::min<qsizetype>(c.size, 6), QByteArray::number(100000 + i).left(c.size));
    };
    for (int i = 0; i < c.count; ++i) {
        ASSERT_EQ(sender.writeDatagram(datagram(i), QHostAddress::LocalHost, port), c.size);
        if (i % 200 == 199) // the listener reads the socket meanwhile: no kernel buffer overflows
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::uint64_t dropped = c.count - c.kept;
    for (int waited = 0; server.dropped().queue < dropped && waited < 10000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.dropped().queue, dropped);
    EXPECT_EQ(server.dropped().kernel, 0u);
    ASSERT_TRUE(run_until([&] { return !server.has_backlog() && handled.size() >= c.kept; }, 10000));
    ASSERT_EQ(handled.size(), c.kept);
    for (std::size_t i = 0; i < c.kept; ++i)
        ASSERT_EQ(handled[i], datagram(static_cast<int>(i))) << i;

    // Once handed on, the queue takes datagrams again.
    ASSERT_EQ(sender.writeDatagram(datagram(0), QHostAddress::LocalHost, port), c.size);
    EXPECT_TRUE(run_until([&] { return handled.size() == c.kept + 1; }, 10000));
    EXPECT_EQ(server.dropped().queue, dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, UdpServerQueueTest,
    ::testing::Values(QueueBoundCase{"byCount", {100, 1u << 30}, 300, 50, 100},
                      QueueBoundCase{"emptyDatagramsByCount", {100, 1u << 30}, 300, 0, 100},
                      QueueBoundCase{"byBytes", {1000, 10 * (1000 + marovex::net::kQueuedEntryBytes)}, 40, 1000, 10},
                      QueueBoundCase{"emptyDatagramsByBytes", {1000, 20 * marovex::net::kQueuedEntryBytes}, 50, 0, 20}),
    [](const ::testing::TestParamInfo<QueueBoundCase>& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// (Linux only: Windows reports no count of the datagrams it dropped for a socket.)
// A socket nobody reads while datagrams come: the system drops what its buffer has no room for,
// and the next datagram read reports how many.
TEST(DatagramSocketTest, reportsWhatTheSystemDroppedInAFullReceiveBuffer) {
    const quint16 port = free_udp_port();
    marovex::net::io::DatagramSocket socket(port, 4096, "taken");
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    constexpr int kCount = 200;
    const QByteArray bytes(1000, 'y');
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(sender.writeDatagram(bytes, QHostAddress::LocalHost, port), bytes.size());
    marovex::net::io::DatagramBatch batch;
    std::size_t received = 0;
    for (std::size_t n = 1; n > 0;)
        received += n = socket.receive(batch, 1000);
    ASSERT_EQ(sender.writeDatagram(bytes, QHostAddress::LocalHost, port), bytes.size());
    for (int waited = 0; waited < 5000; waited += 5) {
        received += socket.receive(batch, 1000);
        if (received + socket.kernel_drops() == kCount + 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(socket.kernel_drops(), 0u);
    EXPECT_EQ(received + socket.kernel_drops(), std::size_t{kCount + 1}) << received << " read";
}
#endif

} // namespace
