// marovex-cli logs relaying over TLS into a real rsyslog (imtcp with the gtls driver) in device 1's
// network, with certificates made for the case: every line arrives; a collector whose certificate
// names another host is refused with the reason and gets nothing; a collector that requires a
// client certificate gets the lines only when one is given; and nothing ever leaves in plain text.
// And over RELP (imrelp), through a restart of the collector.
#include "cli_lane.h"

#include "base/gbk_codec.h"
#include "base/version.h"
#include "rsyslog_collector.h"
#include "test_certificates.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace marovex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
QString q(const std::string& text) { return QString::fromStdString(text); }
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// An unset TESTLAN_PC gives the built-in default, while a variable that is set but empty is
// returned as it is.
std::string this_pc_address() {
    const char* pc = std::getenv("TESTLAN_PC");
    return pc ? pc : "192.168.1.10";
}

// SetUp makes only the directories and certificates. Each test then picks its own collector, or
// uses none and listens itself, so m_collector may be null in TearDown.
class SecureRelay : public CliLane {
protected:
    void SetUp() override {
        CliLane::SetUp();
        // send_lines takes turns between devices 1 and 2, so the lane must have both.
        ASSERT_EQ(device_count(), 2u);
        m_dir = out_dir() / "rsyslog";
        fs::remove_all(m_dir);
        fs::remove_all(out_dir() / "pki");
        ASSERT_NO_THROW(m_ca = std::make_unique<TestCa>(out_dir() / "pki"));
        // collector() addresses device 1 by IP, so the matching certificate has to carry that IP.
        // The one for elsewhere comes from the same CA and holds just a DNS name, which leaves the
        // name as the sole reason to refuse it.
        m_server = m_ca->issue("collector", "IP:" + device(1));
        m_elsewhere = m_ca->issue("elsewhere", "DNS:collector.elsewhere.example");
        m_client = m_ca->issue("lane-pc", "DNS:lane-pc.plaza.example");
    }
    void TearDown() override {
        // The output has to be read before the reset below destroys the collector, and the reset
        // comes before the base class takes the lane down.
        if (HasFailure() && m_collector)
            std::fprintf(stderr, "rsyslog:\n%s\n", m_collector->output().c_str());
        m_collector.reset();
        CliLane::TearDown();
    }

    // The identity is the certificate and key the collector shows to the relay. With "anon" it
    // asks for no client certificate; its CA is the same one logs_args gives to the relay.
    void start_collector(const KeyPair& identity, const std::string& auth_mode = "anon") {
        RsyslogCollector::Options options{m_dir, device(1), kUdpPort, kTcpPort, {"ip", "netns", "exec", "dev1"}, 30s};
        options.tls_port = kTlsPort;
        options.tls_ca = m_ca->cert();
        options.tls_cert = identity.cert;
        options.tls_key = identity.key;
        options.tls_auth_mode = auth_mode;
        m_collector = std::make_unique<RsyslogCollector>(options);
        ASSERT_NO_THROW(m_collector->start());
    }

    void start_relp_collector() {
        RsyslogCollector::Options options{m_dir, device(1), kUdpPort, kTcpPort, {"ip", "netns", "exec", "dev1"}, 30s};
        options.relp_port = kRelpPort;
        m_collector = std::make_unique<RsyslogCollector>(options);
        ASSERT_NO_THROW(m_collector->start());
    }

    // The tests look for this exact string in the relay's messages as well as passing it as the
    // target.
    std::string collector() const { return "tls://" + device(1) + ":" + std::to_string(kTlsPort); }

    // The arguments in more go at the end, after the target and the CA.
    QStringList logs_args(const std::string& target, const QStringList& more = {}) const {
        QStringList args{"logs", "--log-dir", q(out_dir() / "log"), "--syslog", q(target), "--ca", q(m_ca->cert())};
        return args + more;
    }

    // Text lines from both devices; the texts the collector must show, in a set.
    std::set<std::string> send_lines(int count, int first = 0) {
        std::set<std::string> texts;
        for (int i = first; i < first + count; ++i) {
            const std::string text = "line " + std::to_string(i) + " of the plaza";
            send_from_device(1 + i % 2, 6085, text);
            // The device sends the text without the UTF-8 byte order mark; the mark is expected at
            // the collector because RFC 5424 puts it before a UTF-8 message.
            texts.insert("\xEF\xBB\xBF" + text);
        }
        return texts;
    }

    // A set compares without regard to order, since lines from two devices may arrive interleaved.
    std::set<std::string> collected(std::size_t count, std::chrono::seconds bound = 30s) const {
        std::set<std::string> texts;
        for (const CollectedMessage& m : m_collector->wait_for_messages(count, bound))
            texts.insert(m.msg);
        return texts;
    }

    static constexpr std::uint16_t kUdpPort = 10514;
    static constexpr std::uint16_t kTcpPort = 10601;
    static constexpr std::uint16_t kTlsPort = 10614;
    static constexpr std::uint16_t kRelpPort = 10620;
    fs::path m_dir;
    std::unique_ptr<TestCa> m_ca;
    KeyPair m_server, m_elsewhere, m_client;
    std::unique_ptr<RsyslogCollector> m_collector;
};

TEST_F(SecureRelay, cliLogsOverTlsDeliverEveryLine) {
    start_collector(m_server);
    RunningCli logs(logs_args(collector(), {"--facility", "daemon", "--severity", "notice"}));
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: connected to " + collector() + "\n"); }))
        << logs.err();
    // UDP does not resend, so a line sent before the relay has bound its port would be lost and
    // the count would never be reached.
    ASSERT_TRUE(wait_for([] { return udp_port_taken(6085); })) << logs.err();
    const auto sent = send_lines(200);
    EXPECT_EQ(collected(sent.size()), sent);
    const auto messages = m_collector->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().app_name, "marovex");
    EXPECT_EQ(messages.front().structured_data,
              "[origin software=\"marovex\" swVersion=\"" + std::string(base::kFullVersion) + "\"]");
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    // 130 is 128 plus 2, the number of SIGINT: the status of a run ended by Ctrl+C.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(contains(run.err, "not forwarded")) << run.err;
}

TEST_F(SecureRelay, cliLogsOverTlsRefuseACollectorWithAnotherName) {
    start_collector(m_elsewhere);
    RunningCli logs(logs_args(collector()));
    // The wait is for the port alone, as no connection is ever reported here.
    ASSERT_TRUE(wait_for([] { return udp_port_taken(6085); })) << logs.err();
    const auto sent = send_lines(20);
    // The reason in parentheses is Qt's own wording for a host name mismatch, and it must match to
    // the letter.
    ASSERT_TRUE(wait_for([&] {
        return contains(logs.err(), "marovex-cli: cannot connect to " + collector() +
                                        " (the collector's certificate was refused: The host name did not match any "
                                        "of the valid hosts for this certificate); retrying, lines are queued\n");
    })) << logs.err();
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    // No line reached the collector: the run failed.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "no line could be forwarded to " + collector())) << run.err;
    // 20 is the full count given to send_lines, so each queued line is accounted for when the run
    // ends.
    EXPECT_TRUE(contains(run.err, "20 lines were not forwarded to " + collector())) << run.err;
    // The refusal says "cannot connect to", which does not contain "connected to", so the two
    // messages cannot be confused.
    EXPECT_FALSE(contains(run.err, "connected to")) << run.err;
    EXPECT_TRUE(m_collector->messages().empty());
}

// A listener that speaks no TLS: whatever the relay sends it is a TLS handshake and never a line.
TEST_F(SecureRelay, cliLogsOverTlsNeverSendPlainText) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::Any, kTlsPort));
    // The sockets are children of the listener. This vector is declared after it and so destroyed
    // first, and a deleted child leaves its parent, so each socket is deleted once.
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    std::vector<QByteArray> received;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            // The handler keeps an index, not a reference, because a later connection may make the
            // vector move its elements. It is captured by value, like the socket, since both are
            // gone when the loop step ends.
            const std::size_t index = received.size();
            received.emplace_back();
            connections.emplace_back(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, [&, socket, index] {
                received[index] += socket->readAll();
                socket->write("not TLS\n"); // the relay must take this as a failed handshake
                socket->disconnectFromHost();
            });
        }
    });
    const std::string target = "tls://" + this_pc_address() + ":" + std::to_string(kTlsPort);
    RunningCli logs(logs_args(target));
    ASSERT_TRUE(wait_for([] { return udp_port_taken(6085); })) << logs.err();
    send_lines(20);
    // Two attempts: the first handshake failed, and the next is TLS again.
    ASSERT_TRUE(wait_for([&] { return received.size() >= 2 && !received[1].isEmpty(); }, 60s)) << logs.err();
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    EXPECT_TRUE(contains(run.err, "cannot connect to " + target)) << run.err;
    for (const QByteArray& bytes : received) {
        // A connection may have been accepted without having sent anything yet; the wait above
        // ensures that at least the second one has bytes to check.
        if (bytes.isEmpty())
            continue;
        EXPECT_EQ(bytes.at(0), '\x16') << "not a TLS handshake record: " << bytes.left(16).toHex().toStdString();
        // The first text is part of each line sent, the second is the app name in the syslog
        // header, so neither the message nor its header may show.
        EXPECT_FALSE(bytes.contains("of the plaza")) << bytes.toStdString();
        EXPECT_FALSE(bytes.contains("marovex")) << bytes.toStdString();
    }
}

TEST_F(SecureRelay, cliLogsOverTlsGiveTheClientCertificateTheCollectorRequires) {
    // In this mode rsyslog requires a client certificate that its CA vouches for, but does not
    // compare the name in it.
    start_collector(m_server, "x509/certvalid");
    {
        RunningCli without(logs_args(collector()));
        ASSERT_TRUE(wait_for([] { return udp_port_taken(6085); })) << without.err();
        send_lines(10);
        ASSERT_TRUE(wait_for([&] {
            return contains(without.err(), "connection to " + collector() + " lost") ||
                   contains(without.err(), "cannot connect to " + collector());
        })) << without.err();
        without.interrupt();
        const CliRun run = without.finish(30s);
        // Refused at the handshake, no line was forwarded (1); refused once the client had taken
        // the handshake as done (TLS 1.3), the lines written before the close count as handed
        // over, and Ctrl+C ends the run (130).
        EXPECT_TRUE(run.status == 1 || run.status == 130) << run.status << "\n" << run.err;
        EXPECT_TRUE(m_collector->messages().empty());
    }
    // Both runs listen on the same UDP port, so the first must have released it; otherwise the
    // wait for the second run's port could succeed too early.
    ASSERT_TRUE(wait_for([] { return !udp_port_taken(6085); }));
    RunningCli with(logs_args(collector(), {"--cert", q(m_client.cert), "--key", q(m_client.key)}));
    ASSERT_TRUE(wait_for([&] { return contains(with.err(), "marovex-cli: connected to " + collector() + "\n"); }))
        << with.err();
    ASSERT_TRUE(wait_for([] { return udp_port_taken(6085); })) << with.err();
    const auto sent = send_lines(50, 100);
    EXPECT_EQ(collected(sent.size()), sent);
    with.interrupt();
    const CliRun run = with.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(contains(with.err(), "lost")) << with.err();
}

// The collector is killed while lines arrive and started again: every line reaches it.
TEST_F(SecureRelay, cliLogsOverRelpLoseNothingWhenTheCollectorIsKilled) {
    start_relp_collector();
    const std::string target = "relp://" + device(1) + ":" + std::to_string(kRelpPort);
    RunningCli logs({"logs", "--log-dir", q(out_dir() / "log"), "--syslog", q(target)});
    // Lines are sent as soon as the port is open, even before the relay reports its connection, so
    // the first ones may have to wait in its queue.
    ASSERT_TRUE(wait_for([&] { return udp_port_taken(6085); })) << logs.err();
    auto sent = send_lines(300);
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: connected to " + target + "\n"); }))
        << logs.err();
    m_collector->kill_now();
    // The three batches are numbered 0 to 299, 300 to 599 and 600 to 899, which makes 900
    // different texts in sent.
    const auto during = send_lines(300, 300);
    sent.insert(during.begin(), during.end());
    // The same object starts again with the same options, so the relay finds the collector at the
    // same target.
    ASSERT_NO_THROW(m_collector->start());
    const auto after = send_lines(300, 600);
    sent.insert(after.begin(), after.end());
    // Each text at least once; a line may come twice after the kill.
    std::set<std::string> got;
    ASSERT_TRUE(wait_for(
        [&] {
            // The set is rebuilt at each poll and lives outside the lambda so that the failure
            // message can print how many texts came.
            got.clear();
            for (const CollectedMessage& m : m_collector->messages())
                got.insert(m.msg);
            // std::includes needs both ranges sorted, which std::set guarantees. It asks that
            // nothing in sent is missing, including lines taken before the kill.
            return std::includes(got.begin(), got.end(), sent.begin(), sent.end());
        },
        90s))
        << got.size() << " of " << sent.size() << "\n"
        << logs.err();
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(contains(run.err, "dropped")) << run.err;
}

} // namespace
} // namespace marovex::testing
