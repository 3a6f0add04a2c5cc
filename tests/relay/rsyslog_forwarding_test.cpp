// Device log lines formatted, framed and queued by the relay core reach a real rsyslog over UDP and
// TCP, each with its host, port and text, and nothing is lost over TCP while the collector
// restarts. The sender here is plain POSIX sockets; the test runs in a private network namespace
// and rsyslog listens on its loopback.

#include "rsyslog_collector.h"

#include "base/version.h"
#include "relay/forward_queue.h"
#include "relay/octet_framing.h"
#include "relay/reconnect_backoff.h"
#include "relay/syslog_message.h"

#include "bytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace marovex::relay {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using marovex::testing::CollectedMessage;
using marovex::testing::RsyslogCollector;
using Clock = steady_clock;

constexpr std::uint16_t kUdpPort = 10514;
constexpr std::uint16_t kTcpPort = 10601;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

struct Line {
    std::string host;
    std::uint16_t port;
    std::string text;
};

// Lines as the log ports give them: text in UTF-8 (with the bytes that RFC 5424 escapes in
// structured data, which MSG keeps as they are) and the hex form of binary datagrams, the longest
// one of 2048 bytes among them.
std::vector<Line> device_lines(int count, int first = 0) {
    std::vector<Line> lines;
    for (int i = first; i < first + count; ++i) {
        const std::string host = "192.168.1." + std::to_string(201 + i % 3);
        switch (i % 4) {
        case 0:
            lines.push_back({host, 6085, "\xE7\xAC\xAC " + std::to_string(i) + " \xE8\xA1\x8C ok"});
            break;
        case 1:
            lines.push_back({host, 58888, "line " + std::to_string(i) + " [a=\"b\\c\"] ]"});
            break;
        case 2:
            lines.push_back({host, 32776, "08E1" + std::to_string(1000 + i) + "FF"});
            break;
        default:
            lines.push_back({host, 32776, i == 3 ? std::string(4096, 'A') : "FFFF" + std::to_string(i)});
        }
    }
    return lines;
}

std::vector<std::uint8_t> message_of(const Line& line) {
    const auto text = bytes_of(line.text);
    return format_syslog_message({line.host, line.port, text}, sys_days{2024y / 5 / 6} + 7h + 8min + 9s + 123ms,
                                 hours{8}, MessageFormat{16, 6, "lane@32473"});
}

std::vector<CollectedMessage> expected_of(const std::vector<Line>& lines) {
    std::vector<CollectedMessage> out;
    for (const auto& l : lines)
        out.push_back({l.host, "marovex",
                       "[origin software=\"marovex\" swVersion=\"" + std::string(base::kFullVersion) +
                           "\"][lane@32473 port=\"" + std::to_string(l.port) + "\"]",
                       "\xEF\xBB\xBF" + l.text});
    return out;
}

// A stream sender as the command line's will be: the queue, the back-off, the framing; a
// non-blocking socket with a small send buffer, so that the kernel takes frames in pieces.
class TcpSender {
public:
    explicit TcpSender(std::uint16_t port) : m_port(port) {}
    ~TcpSender() {
        if (m_fd >= 0)
            close(m_fd);
    }

    ForwardQueue& queue() { return m_queue; }
    bool connected() const { return m_fd >= 0; }
    int partial_writes() const { return m_partial_writes; }
    int failed_connects() const { return m_failed_connects; }

    void push(const std::vector<std::uint8_t>& message) { m_queue.push(frame_octet_counted(message)); }

    // One turn: notice a collector that went away, connect when the back-off allows, write what the
    // socket takes.
    void pump() {
        const auto now = Clock::now();
        if (m_fd >= 0 && peer_closed())
            lose(now);
        if (m_fd < 0) {
            if (!m_backoff.due(now))
                return;
            if (!connect_now()) {
                ++m_failed_connects;
                m_backoff.failed(now);
                return;
            }
            m_backoff.connected();
        }
        while (!m_queue.empty()) {
            const auto bytes = m_queue.unsent_bytes(64 * 1024);
            const ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    lose(now);
                return;
            }
            if (static_cast<std::size_t>(n) < bytes.size())
                ++m_partial_writes;
            m_queue.written(static_cast<std::size_t>(n));
        }
    }

    // Pumps until the queue is empty, waiting for the socket or the back-off in between.
    bool drain(Clock::duration bound) {
        const auto deadline = Clock::now() + bound;
        for (pump(); !m_queue.empty() && Clock::now() < deadline; pump()) {
            if (m_fd >= 0) {
                pollfd p{m_fd, POLLOUT | POLLRDHUP, 0};
                poll(&p, 1, 100);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return m_queue.empty();
    }

    // Waits for the collector to close the connection (its FIN), and lets the sender notice it.
    bool wait_for_peer_close(Clock::duration bound) {
        if (m_fd < 0)
            return true;
        pollfd p{m_fd, POLLRDHUP, 0};
        poll(&p, 1, static_cast<int>(duration_cast<milliseconds>(bound).count()));
        pump();
        return m_fd < 0;
    }

private:
    bool connect_now() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const sockaddr_in to = loopback(m_port);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }

    // The collector closed its end: writing on would only feed a reset.
    bool peer_closed() const {
        pollfd p{m_fd, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
            return true;
        char c;
        return recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void lose(Clock::time_point now) {
        close(m_fd);
        m_fd = -1;
        m_queue.rewind();
        m_backoff.failed(now);
    }

    std::uint16_t m_port;
    int m_fd = -1;
    ForwardQueue m_queue;
    ReconnectBackoff m_backoff;
    int m_partial_writes = 0;
    int m_failed_connects = 0;
};

class RsyslogForwarding : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/marovex-rsyslog.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_collector = std::make_unique<RsyslogCollector>(
            RsyslogCollector::Options{m_dir, "127.0.0.1", kUdpPort, kTcpPort, {}, 30s});
        m_collector->start();
    }

    void TearDown() override {
        m_collector.reset();
        if (HasFailure())
            std::fprintf(stderr, "rsyslog's config, output and files are in %s\n", m_dir.c_str());
        else
            std::filesystem::remove_all(m_dir);
    }

    RsyslogCollector& collector() { return *m_collector; }

    std::filesystem::path m_dir;
    std::unique_ptr<RsyslogCollector> m_collector;
};

TEST_F(RsyslogForwarding, udpDeliversEveryLineWithItsHostPortAndText) {
    const auto lines = device_lines(40);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(kUdpPort);
    // One message per datagram. Forty of them fit in the socket's receive buffer even if rsyslog
    // read none before the last, so none is lost to a slow start.
    for (const auto& line : lines) {
        const auto message = message_of(line);
        ASSERT_EQ(sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(message.size()));
    }
    close(fd);
    EXPECT_EQ(collector().wait_for_messages(lines.size()), expected_of(lines)) << collector().output();
}

TEST_F(RsyslogForwarding, tcpOctetCountingCarriesEveryLineThroughPartialWrites) {
    auto lines = device_lines(2000);
    // A line feed is data inside an octet-counted frame; rsyslog shows it escaped.
    lines[5].text = "first\nsecond";
    TcpSender sender(kTcpPort);
    for (const auto& line : lines)
        sender.push(message_of(line));
    ASSERT_TRUE(sender.drain(60s));
    auto expected = expected_of(lines);
    expected[5].msg = "\xEF\xBB\xBF"
                      "first#012second";
    EXPECT_EQ(collector().wait_for_messages(lines.size()), expected) << collector().output();
    std::printf("partial writes: %d\n", sender.partial_writes());
}

TEST_F(RsyslogForwarding, tcpQueuesWhileTheCollectorRestartsAndLosesNothing) {
    const auto before = device_lines(30);
    const auto during = device_lines(30, 30);
    TcpSender sender(kTcpPort);
    for (const auto& line : before)
        sender.push(message_of(line));
    ASSERT_TRUE(sender.drain(60s));
    ASSERT_EQ(collector().wait_for_messages(before.size()).size(), before.size()) << collector().output();

    collector().stop();
    ASSERT_TRUE(sender.wait_for_peer_close(30s)) << "the collector's end of the connection stayed open";
    for (const auto& line : during)
        sender.push(message_of(line));
    // While it is down every attempt fails and the lines stay queued.
    for (int i = 0; i < 3; ++i) {
        sender.pump();
        std::this_thread::sleep_for(600ms);
    }
    EXPECT_GE(sender.failed_connects(), 1);
    EXPECT_EQ(sender.queue().size(), during.size());

    collector().start();
    ASSERT_TRUE(sender.drain(90s)); // the back-off is at a few seconds by now
    auto all = before;
    all.insert(all.end(), during.begin(), during.end());
    EXPECT_EQ(collector().wait_for_messages(all.size()), expected_of(all)) << collector().output();
}

} // namespace
} // namespace marovex::relay
