// The real window on the private test LAN while three devices flood it: 100,000 datagrams of
// random length (0 to 9,000 bytes) and content, well-framed replies with random codes and lengths
// and tagged texts, to the four log ports and to the control client's port. Afterwards the window
// still works, has opened no box, has logged every datagram of the logging ports (the lines in
// the file and the drops the listeners counted make up every datagram sent), has kept its
// memory within bounds, and a scan still fills the online list.
#include "fake_dialogs.h"
#include "lan_harness.h"

#include "app/main_window.h"
#include "ui_frm_main.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace marovex::testing;

namespace {

constexpr int kDatagrams = 100000;
// Datagrams per second of the three devices together. The window keeps up with some 12,000 a
// second on an idle machine (one file line per log datagram); on a busy one the floods also wait
// for it (BackPressure), so that none is lost in a full kernel receive buffer. The sanitizer build
// is some seven times slower, and its memory is mostly the sanitizer's own.
#ifdef MAROVEX_SANITIZED
constexpr int kRatePerSecond = 1200;
constexpr long long kMaxResidentKb = 2048 * 1024;
#else
constexpr int kRatePerSecond = 4000;
constexpr long long kMaxResidentKb = 400 * 1024;
#endif

constexpr quint16 kHexPort = 32776;
constexpr quint16 kSilentPort = 1234;
constexpr quint16 kTextPort = 6085;
constexpr quint16 kTextPort2 = 58888;

// A device's tagged datagrams: index i of device k, by the port it was sent to.
using Tag = std::pair<int, long long>;

// What the run's log file says: entries per sender, and the tags found in text and in hex form.
struct LogFileFacts {
    std::map<std::string, long long> entries; // "[stamp] <-[sender]  " per sender
    std::multiset<Tag> text_tags;
    std::multiset<Tag> hex_tags;
};

bool is_stamp(const QByteArray& bytes, qsizetype at) {
    // "[YYYY-MM-DD HH:MM:SS.ZZZ]"
    static const char kShape[] = "[0000-00-00 00:00:00.000]";
    if (at < 0 || at + 25 > bytes.size())
        return false;
    for (int i = 0; i < 25; ++i) {
        const char c = bytes[at + i];
        if (kShape[i] == '0' ? (c < '0' || c > '9') : c != kShape[i])
            return false;
    }
    return true;
}

// "k:i:" right after a tag's start; nothing when the bytes there are not that.
std::optional<Tag> tag_after(const QByteArray& bytes) {
    const QList<QByteArray> parts = bytes.split(':');
    if (parts.size() < 3)
        return std::nullopt;
    bool ok_k = false, ok_i = false;
    const int k = parts[0].toInt(&ok_k);
    const long long i = parts[1].toLongLong(&ok_i);
    if (!ok_k || !ok_i)
        return std::nullopt;
    return Tag{k, i};
}

// The bytes of the hex digit pairs at the start of `text` (QByteArray::fromHex would skip the
// characters after them and pair the digits from the end).
QByteArray hex_run(const QByteArray& text) {
    qsizetype n = 0;
    while (n < text.size() && std::isxdigit(static_cast<unsigned char>(text[n])))
        ++n;
    return QByteArray::fromHex(text.left(n & ~qsizetype(1)));
}

LogFileFacts read_log_file(const QByteArray& file, const QByteArray& tag_start) {
    LogFileFacts facts;
    static const QByteArray kSender = "] <-[";
    for (qsizetype at = file.indexOf(kSender); at >= 0; at = file.indexOf(kSender, at + 1)) {
        if (!is_stamp(file, at - 24))
            continue;
        const qsizetype end = file.indexOf("]  ", at + kSender.size());
        if (end < 0 || end - at > 40)
            continue;
        ++facts.entries[file.mid(at + kSender.size(), end - at - kSender.size()).toStdString()];
    }
    for (qsizetype at = file.indexOf(tag_start); at >= 0; at = file.indexOf(tag_start, at + 1))
        if (const auto tag = tag_after(file.mid(at + tag_start.size(), 24)))
            facts.text_tags.insert(*tag);
    const QByteArray hex_start = tag_start.toHex().toUpper();
    for (qsizetype at = file.indexOf(hex_start); at >= 0; at = file.indexOf(hex_start, at + 1))
        if (const auto tag = tag_after(hex_run(file.mid(at + hex_start.size(), 48))))
            facts.hex_tags.insert(*tag);
    return facts;
}

// The first tags that `found` misses or repeats, as "device:index" texts.
std::string difference(const std::multiset<Tag>& expected, const std::multiset<Tag>& found) {
    std::string out;
    int shown = 0;
    for (const std::multiset<Tag>* side : {&expected, &found}) {
        for (auto it = side->begin(); it != side->end() && shown < 20; it = side->upper_bound(*it)) {
            if (expected.count(*it) == found.count(*it))
                continue;
            out += std::to_string(it->first) + ":" + std::to_string(it->second) + " (expected " +
                   std::to_string(expected.count(*it)) + ", found " + std::to_string(found.count(*it)) + ") ";
            ++shown;
        }
    }
    return out;
}

// Stops the floods (SIGSTOP) while one of the window's sockets holds more than a quarter of its
// receive buffer and lets them go on (SIGCONT) once it has read most of it: on a busy machine
// (the sanitizer build, a loaded runner) the floods go at the window's pace rather than into a
// full kernel buffer. On an idle machine the window keeps up and the floods never stop.
class BackPressure {
public:
    static constexpr long long kStopBytes = 2 << 20;
    static constexpr long long kGoOnBytes = 512 << 10;

    BackPressure(std::vector<pid_t> floods, std::vector<quint16> ports)
        : m_floods(std::move(floods)), m_ports(std::move(ports)), m_thread([this] { run(); }) {}
    BackPressure(const BackPressure&) = delete;
    BackPressure& operator=(const BackPressure&) = delete;
    ~BackPressure() {
        m_done = true;
        m_thread.join();
    }
    int stops() const { return m_stops; }

private:
    void run() {
        bool stopped = false;
        while (!m_done) {
            const std::vector<long long> queues = udp_receive_queues(m_ports);
            const long long queued = queues.empty() ? 0 : *std::max_element(queues.begin(), queues.end());
            if (!stopped && queued > kStopBytes) {
                signal_floods(SIGSTOP);
                stopped = true;
                ++m_stops;
            } else if (stopped && queued < kGoOnBytes) {
                signal_floods(SIGCONT);
                stopped = false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (stopped)
            signal_floods(SIGCONT);
    }
    void signal_floods(int signal) {
        for (const pid_t pid : m_floods)
            kill(pid, signal);
    }

    std::vector<pid_t> m_floods;
    std::vector<quint16> m_ports;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_stops{0};
    std::thread m_thread;
};

class HostileTrafficTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_test_lan());
        ASSERT_EQ(lan_namespaces().size(), 3);
        ASSERT_TRUE(work.isValid());
        // The run's log file (some 90 MB) in memory, gone with the test.
        ASSERT_TRUE(exe_dir.mounted()) << exe_dir.error();
        log_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/log");
        window = std::make_unique<marovex::app::Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    // The log file of this run, the one file of the log directory.
    QByteArray run_log_file() const {
        const QStringList names = QDir(log_dir).entryList({QStringLiteral("*.log")}, QDir::Files);
        QFile file(log_dir + QLatin1Char('/') + names.value(0));
        return names.size() == 1 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray{};
    }
    qint64 run_log_size() const {
        qint64 size = 0;
        for (const QFileInfo& info : QDir(log_dir).entryInfoList({QStringLiteral("*.log")}, QDir::Files))
            size += info.size();
        return size;
    }

    QTemporaryDir work;
    ScopedTmpfs exe_dir{QCoreApplication::applicationDirPath(), "size=1g"};
    QString log_dir;
    FakeDialogs::Log boxes;
    std::unique_ptr<marovex::app::Tfrm_main> window;
};

TEST_F(HostileTrafficTest, floodLeavesTheWindowWorkingWithEveryLogLineAndNoBox) {
    const quint16 control_port = window->components().idpclnt1.socket().localPort();
    ASSERT_NE(control_port, 0);
    const std::vector<quint16> ports{kHexPort, kSilentPort, kTextPort, kTextPort2, control_port};
    QStringList port_list;
    for (const quint16 port : ports)
        port_list << QString::number(port);
    const QByteArray nonce = "flood" + QByteArray::number(QCoreApplication::applicationPid()) + "x" +
                             QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const long long drops_before = udp_receive_buffer_drops();

    const QStringList namespaces = lan_namespaces();
    const QStringList senders = lan_devices();
    std::vector<std::unique_ptr<QProcess>> floods;
    for (int k = 0; k < namespaces.size(); ++k) {
        const int count = kDatagrams / 3 + (k < kDatagrams % 3 ? 1 : 0);
        auto flood = std::make_unique<QProcess>();
        flood->setProcessChannelMode(QProcess::SeparateChannels);
        start_in_namespace(*flood, namespaces[k], QStringLiteral(MAROVEX_FLOOD),
                           {QStringLiteral("--to"), QString::fromLatin1(kTestPcAddress), QStringLiteral("--ports"),
                            port_list.join(QLatin1Char(',')), QStringLiteral("--count"), QString::number(count),
                            QStringLiteral("--rate"), QString::number(kRatePerSecond / 3.0), QStringLiteral("--seed"),
                            QString::number(k + 1), QStringLiteral("--tag"),
                            QString::fromLatin1(nonce + "-" + QByteArray::number(k)), QStringLiteral("--manifest"),
                            work.filePath(QStringLiteral("manifest%1").arg(k))});
        ASSERT_TRUE(flood->waitForStarted(5000));
        floods.push_back(std::move(flood));
    }
    std::vector<pid_t> flood_pids;
    for (const auto& flood : floods)
        flood_pids.push_back(static_cast<pid_t>(flood->processId()));
    auto back_pressure = std::make_unique<BackPressure>(flood_pids, ports);
    QElapsedTimer clock;
    clock.start();
    long long peak_kb = 0;
    const bool done = QTest::qWaitFor(
        [&] {
            peak_kb = std::max(peak_kb, resident_kb());
            for (const auto& flood : floods)
                if (flood->state() != QProcess::NotRunning)
                    return false;
            return true;
        },
        240000);
    const int stops = back_pressure->stops();
    back_pressure.reset();
    ASSERT_TRUE(done) << "the floods did not end within 240 s";
    const qint64 flood_ms = clock.elapsed();

    // The window has caught up when its sockets hold nothing more and its log file stops growing.
    qint64 size = -1;
    QElapsedTimer catching_up;
    catching_up.start();
    for (int still = 0; still < 5 && catching_up.elapsed() < 60000;) {
        QTest::qWait(200);
        const qint64 now = run_log_size();
        const std::vector<long long> queues = udp_receive_queues(ports);
        const bool drained = std::all_of(queues.begin(), queues.end(), [](long long q) { return q == 0; });
        still = now == size && drained ? still + 1 : 0;
        size = now;
        peak_kb = std::max(peak_kb, resident_kb());
    }
    const long long drops = udp_receive_buffer_drops() - drops_before;

    // What each device sent, by port.
    std::map<std::string, long long> sent_to_logging_ports;
    std::map<quint16, std::set<Tag>> tags_by_port;
    for (int k = 0; k < int(floods.size()); ++k) {
        QProcess& flood = *floods[k];
        ASSERT_EQ(flood.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(flood.exitCode(), 0) << flood.readAllStandardError().toStdString();
        const auto summary = parse_summary(flood.readAllStandardOutput());
        sent_to_logging_ports[senders[k].toStdString()] = summary_number(summary, "sent_32776") +
                                                          summary_number(summary, "sent_6085") +
                                                          summary_number(summary, "sent_58888");
        QFile manifest(work.filePath(QStringLiteral("manifest%1").arg(k)));
        ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
        for (const QByteArray& line : manifest.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            const QByteArray start = nonce + "-";
            const auto tag = tag_after(fields[1].mid(start.size()));
            ASSERT_TRUE(fields[1].startsWith(start) && tag) << line.toStdString();
            tags_by_port[quint16(fields[0].toUInt())].insert(*tag);
        }
    }

    const QByteArray file = run_log_file();
    ASSERT_FALSE(file.isEmpty()) << "this run wrote no log file, or more than one";
    const LogFileFacts facts = read_log_file(file, nonce + "-");

    // Every datagram to 32776, 6085 and 58888 made one file line or was counted as dropped (the
    // listeners count what their queue and the system's buffer dropped); with none dropped, each
    // made exactly one line, by its sender.
    const auto& servers = window->components().servers;
    long long counted_drops = 0;
    for (const marovex::net::UdpServer* server : servers)
        if (server->port() != kSilentPort)
            counted_drops += static_cast<long long>(server->dropped().total());
    const auto sum = [](const std::map<std::string, long long>& lines) {
        return std::accumulate(lines.begin(), lines.end(), 0LL,
                               [](long long n, const auto& e) { return n + e.second; });
    };
    EXPECT_EQ(sum(facts.entries) + counted_drops, sum(sent_to_logging_ports));
    EXPECT_EQ(facts.entries, sent_to_logging_ports)
        << "kernel receive buffer drops during the run: " << drops << ", counted by the listeners: " << counted_drops;
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(counted_drops, 0);

    // Each tagged text is in the file exactly once: as text from the text ports, as hex from the
    // hex port and from the control client (which logs each reply's hex text); port 1234 logs none.
    std::multiset<Tag> text_expected, hex_expected;
    for (const quint16 port : {kTextPort, kTextPort2})
        text_expected.insert(tags_by_port[port].begin(), tags_by_port[port].end());
    for (const quint16 port : {kHexPort, control_port})
        hex_expected.insert(tags_by_port[port].begin(), tags_by_port[port].end());
    EXPECT_TRUE(facts.text_tags == text_expected)
        << "tagged texts missing or repeated in the file: " << difference(text_expected, facts.text_tags);
    EXPECT_TRUE(facts.hex_tags == hex_expected)
        << "tagged hex lines missing or repeated in the file: " << difference(hex_expected, facts.hex_tags);

    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.hints.isEmpty()) << boxes.hints.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.notices.isEmpty()) << boxes.notices.join(QLatin1Char('|')).toStdString();
    EXPECT_LT(peak_kb, kMaxResidentKb) << "resident memory peaked at " << peak_kb << " kB";
    window->activity_log().flush();
    for (QPlainTextEdit* memo : {window->ui().mmo1, window->ui().mmo2})
        EXPECT_LE(memo->document()->characterCount(), marovex::gui::kMemoMaxCharacters);

    // The window still answers: a scan lists the three devices.
    window->ui().PageControl1->setCurrentIndex(0);
    QTest::mouseClick(window->ui().btn_quyAll, Qt::LeftButton);
    QComboBox* list = window->ui().cmb_IP;
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->count() >= 3; }, 5000)) << list->count();
    QTest::qWait(300);
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    entries.sort();
    EXPECT_EQ(entries, senders) << entries.join(QLatin1Char(' ')).toStdString();

    std::printf("flood: %d datagrams in %.1f s (stopped %d times for the window), log file %.1f MB, %zu file "
                "entries, peak VmRSS %lld MB, kernel drops %lld\n",
                kDatagrams, flood_ms / 1000.0, stops, file.size() / 1e6,
                std::size_t(std::accumulate(facts.entries.begin(), facts.entries.end(), 0LL,
                                            [](long long n, const auto& e) { return n + e.second; })),
                peak_kb / 1024, drops);
}

} // namespace
