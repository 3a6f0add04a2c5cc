// marovex-cli against simulated devices on a private test LAN. Each case runs inside its own
// scripts/testlan (see CMakeLists.txt for the devices and their options): this process is the PC
// 192.168.1.10 and runs the program as a child; device k is 192.168.1.20k in the namespace devk.
#include "cli_lane.h"

#include "app/main_window.h"
#include "base/gbk_codec.h"
#include "base/version.h"
#include "fake_dialogs.h"

#ifdef MAROVEX_HAS_RSYSLOG
#include "rsyslog_collector.h"
#endif

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <tuple>

namespace marovex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// "车道设备日志：天线工作正常，交易成功。" in code page 936, as a device sends it.
const std::string kSentenceGbk =
    from_hex("B3B5B5C0C9E8B1B8C8D5D6BEA3BACCECCFDFB9A4D7F7D5FDB3A3A3ACBDBBD2D7B3C9B9A6A1A3");
const std::string kSentenceUtf8 = "车道设备日志：天线工作正常，交易成功。";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

QJsonObject json_of(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// An image with every byte value, 0xFF (doubled on the link) and 0x1A (the block fill) included.
std::string random_image(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string image(size, '\0');
    for (char& c : image)
        c = static_cast<char>(byte(generator));
    return image;
}

fs::path write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

QString q(const std::string& text) { return QString::fromStdString(text); }
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// ---- Device commands ----------------------------------------------------------------------------

// Three devices answer; each is listed once, as text and as JSON.
TEST_F(CliLane, cliScanFindsEveryDeviceOnce) {
    ASSERT_EQ(device_count(), 3u);
    const std::set<std::string> devices{device(1), device(2), device(3)};

    const CliRun text = run_cli({"scan"});
    EXPECT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> listed = lines_of(text.out);
    EXPECT_EQ(listed.size(), 3u) << text.out;
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), devices);

    const CliRun json = run_cli({"scan", "--json", "--wait", "1"});
    EXPECT_EQ(json.status, 0) << json.err;
    std::set<std::string> found;
    for (const QJsonValue& entry : json_of(json.out).value(QStringLiteral("devices")).toArray())
        found.insert(entry.toObject().value(QStringLiteral("address")).toString().toStdString());
    EXPECT_EQ(found, devices);

    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(stop_device(k).at("scans"), "2") << "device " << k;
}

// Device 2 has versions of its own; device 3 answers nothing.
TEST_F(CliLane, cliVersionAndBoxStateReadAndSet) {
    ASSERT_EQ(device_count(), 3u);
    const CliRun version = run_cli({"version", q(device(2))});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "获取版本号指令已发出.\n"
                           "FFFF081E000A1B0506323032342D30312D30322030333A30341EFF\n"
                           "平台通用软件版本号:V0.A.1.B\n"
                           "应用层软件版本号:V0.5.0.6\n"
                           "编译时间:  2024-01-02 03:04\n");

    const QJsonObject fields = json_of(run_cli({"version", q(device(2)), "--json"}).out);
    EXPECT_EQ(fields.value(QStringLiteral("device")).toString().toStdString(), device(2));
    EXPECT_EQ(fields.value(QStringLiteral("platform_version")).toString(), QStringLiteral("V0.A.1.B"));
    EXPECT_EQ(fields.value(QStringLiteral("application_version")).toString(), QStringLiteral("V0.5.0.6"));
    EXPECT_EQ(fields.value(QStringLiteral("compile_time")).toString(), QStringLiteral("2024-01-02 03:04"));

    // Set, then read in a run of its own; twice, the flags the other way round.
    for (const auto& [psam, records] : {std::pair{"on", "off"}, std::pair{"off", "on"}}) {
        const CliRun set = run_cli({"box-state", q(device(2)), "--psam", psam, "--records", records});
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_TRUE(set.out.ends_with("address " + device(2) + "\npsam " + psam + "\nrecords " + records + "\n"))
            << set.out;
        const QJsonObject state = json_of(run_cli({"box-state", q(device(2)), "--json"}).out);
        EXPECT_EQ(state.value(QStringLiteral("address")).toString().toStdString(), device(2));
        EXPECT_EQ(state.value(QStringLiteral("psam")).toBool(), std::string(psam) == "on");
        EXPECT_EQ(state.value(QStringLiteral("records")).toBool(), std::string(records) == "on");
    }

    const auto start = std::chrono::steady_clock::now();
    const CliRun silent = run_cli({"version", q(device(3))});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "marovex-cli: " + device(3) + " did not answer the version query within 3 s\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);

    const Summary chosen = stop_device(2);
    EXPECT_EQ(chosen.at("frames_E1"), "2");
    EXPECT_EQ(chosen.at("frames_E2"), "8") << "query, set and query back, then a query, twice";
    EXPECT_EQ(chosen.at("frames_bad"), "0");
    const Summary other = stop_device(1);
    EXPECT_EQ(other.at("frames_ok"), "0");
}

// Device 2 takes the address of a set-address command when it restarts; device 1 does not.
TEST_F(CliLane, cliSetIpConfirmFollowsTheDeviceToItsNewAddress) {
    ASSERT_EQ(device_count(), 2u);
    RunningCli set({"set-ip", q(device(2)), "192.168.1.222", "255.255.255.0", "192.168.1.1", "--confirm"});
    // The LAN follows the device: its interface gets the address the device took.
    ASSERT_TRUE(wait_for([&] { return contains(device_events(2), "restart (asked by 192.168.1.10)"); })) << set.err();
    ASSERT_EQ(std::system("ip -n dev2 addr del 192.168.1.202/24 dev eth0 && "
                          "ip -n dev2 addr add 192.168.1.222/24 dev eth0 && "
                          "ip -n dev2 route replace default dev eth0"),
              0);
    const CliRun done = set.finish(90s);
    EXPECT_EQ(done.status, 0) << done.err;
    const std::vector<std::string> lines = lines_of(done.out);
    ASSERT_EQ(lines.size(), 3u) << done.out;
    EXPECT_EQ(lines[0], "FFFF088E00C0A801DEFFFFFF00C0A80101A6FF");
    EXPECT_EQ(lines[1], "设置新IP地址成功，Q73将在嘀一声后重新启动!");
    EXPECT_TRUE(lines[2].starts_with("192.168.1.222 answers (after ")) << lines[2];

    // Device 1 restarts on the command but keeps its address: it never answers from the new one.
    const auto start = std::chrono::steady_clock::now();
    const CliRun lost = run_cli({"set-ip", q(device(1)), "192.168.1.223", "255.255.255.0", "192.168.1.1", "--confirm"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_TRUE(lost.err.ends_with("marovex-cli: " + device(1) + " did not come back at 192.168.1.223 within 60 s\n"))
        << lost.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60s);

    const Summary moved = stop_device(2);
    EXPECT_EQ(moved.at("frames_E8"), "1");
    EXPECT_EQ(moved.at("frames_E0"), "1");
    EXPECT_EQ(moved.at("restarts"), "1");
    // Each restart went to the device that was given the address, and to no other.
    const Summary kept = stop_device(1);
    EXPECT_EQ(kept.at("frames_E8"), "1");
    EXPECT_EQ(kept.at("frames_E0"), "1");
}

// ---- Upgrade --------------------------------------------------------------------------------------

// Device 1 takes the image; device 2 stops acknowledging after block 100 of 512.
TEST_F(CliLane, cliUpgradeOfTwoDevicesReportsTheOneThatStalls) {
    ASSERT_EQ(device_count(), 2u);
    const std::string image = random_image(64 * 1024, 16);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", image);
    const CliRun run = run_cli({"upgrade", q(firmware), q(device(1)), q(device(2))}, 180s);
    EXPECT_EQ(run.status, 1) << run.err;

    const std::vector<std::string> table = lines_of(run.out);
    ASSERT_EQ(table.size(), 3u) << run.out;
    EXPECT_TRUE(table[0].starts_with("device ")) << table[0];
    EXPECT_TRUE(table[1].starts_with(device(1) + "  ok ")) << table[1];
    EXPECT_TRUE(contains(table[1], " KB/s") || contains(table[1], " MB/s")) << table[1];
    EXPECT_TRUE(table[2].starts_with(device(2) + "  failed: stalled at 19%: no acknowledgement for 15 s")) << table[2];

    // Off a terminal, the progress is a line every 10%.
    std::vector<std::string> steps;
    for (const std::string& line : lines_of(run.err))
        if (line.starts_with(device(1) + ": ") && line.ends_with("%"))
            steps.push_back(line.substr(device(1).size() + 2));
    EXPECT_EQ(steps, (std::vector<std::string>{"10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"}));
    EXPECT_TRUE(contains(run.err, device(2) + ": 10%\n"));
    EXPECT_FALSE(contains(run.err, device(2) + ": 20%\n"));

    EXPECT_TRUE(read_file(out_dir() / "image-1.bin") == image) << "device 1 holds another image";
    const Summary stalled = stop_device(2);
    EXPECT_EQ(stalled.at("blocks_ok"), "100");
    EXPECT_EQ(stalled.at("blocks_unanswered"), "1") << "block 101 came and got no acknowledgement";
    EXPECT_EQ(stalled.at("eot"), "0");
}

// The device writes the image for 3 s, then restarts with the application version 0405.
TEST_F(CliLane, cliUpgradeVerifyReadsTheNewVersionAfterTheRestart) {
    ASSERT_EQ(device_count(), 1u);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", random_image(20000, 17));
    const CliRun run = run_cli({"upgrade", q(firmware), q(device(1)), "--verify", "--json"}, 180s);
    EXPECT_EQ(run.status, 0) << run.err;
    const QJsonObject results = json_of(run.out);
    EXPECT_TRUE(results.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(results.value(QStringLiteral("size")).toInt(), 20000);
    const QJsonArray devices = results.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonObject result = devices[0].toObject();
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(result.value(QStringLiteral("before")).toObject().value(QStringLiteral("application_version")),
              QStringLiteral("V0.3.0.4"));
    EXPECT_EQ(result.value(QStringLiteral("after")).toObject().value(QStringLiteral("application_version")),
              QStringLiteral("V0.4.0.5"));
    EXPECT_GT(result.value(QStringLiteral("bytes_per_second")).toInt(), 0);

    const Summary summary = stop_device(1);
    EXPECT_EQ(summary.at("images"), "1");
    EXPECT_EQ(summary.at("restarts"), "1");
    EXPECT_EQ(summary.at("frames_E1"), "2");
}

// Each acknowledgement waits 20 ms: Ctrl+C comes during the transfer.
TEST_F(CliLane, cliUpgradeInterruptedClosesTheLinkAndReportsIt) {
    ASSERT_EQ(device_count(), 1u);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", random_image(64 * 1024, 18));
    RunningCli upgrade({"upgrade", q(firmware), q(device(1)), q(device(1))});
    ASSERT_TRUE(wait_for([&] { return contains(upgrade.err(), device(1) + ": 10%\n"); }, 60s)) << upgrade.err();
    upgrade.interrupt();
    const CliRun run = upgrade.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;
    const std::vector<std::string> table = lines_of(run.out);
    ASSERT_EQ(table.size(), 3u) << run.out;
    EXPECT_TRUE(table[1].starts_with(device(1) + "  interrupted at ")) << table[1];
    EXPECT_TRUE(table[2].starts_with(device(1) + "  not run ")) << table[2];
    EXPECT_TRUE(wait_for([&] { return contains(device_events(1), "upgrade link closed: by the peer"); }));
    const Summary summary = stop_device(1);
    EXPECT_EQ(summary.at("tcp_connects"), "1");
    EXPECT_EQ(summary.at("eot"), "0");
}

// ---- Device logs ------------------------------------------------------------------------------------

struct Datagram {
    int device;
    std::uint16_t port;
    std::string bytes;
};

// Every form a line can take: text in GBK on both text ports, binary as hex, a zero byte that
// ends the text, an empty datagram, one longer than the read buffer, a line feed, and port 1234,
// which gives no line.
std::vector<Datagram> log_datagrams() {
    return {{1, 6085, kSentenceGbk},
            {2, 58888, "plain text from the box"},
            {1, 32776, std::string("\x01\x02\xFE\x00\xFF", 5)},
            {2, 1234, "not shown"},
            {2, 6085, std::string("before\0after", 12)},
            {1, 6085, ""},
            {1, 58888, std::string(3000, 'x')},
            {2, 32776, std::string(1000, '\xAB')},
            {1, 58888, "first\nsecond"}};
}

// Lines of a log file without their time stamps ("[YYYY-MM-DD HH:MM:SS.ZZZ] "), and how many
// carried one.
std::pair<std::string, int> without_stamps(const std::string& file) {
    std::string out;
    int stamped = 0;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = file.find("\r\n", at);
        end = end == std::string::npos ? file.size() : end + 2;
        std::string line = file.substr(at, end - at);
        if (line.size() > 26 && line[0] == '[' && line[11] == ' ' && line[20] == '.' &&
            line.compare(24, 2, "] ") == 0) {
            line.erase(0, 26);
            ++stamped;
        }
        out += line;
        at = end;
    }
    return {out, stamped};
}

// The one log file in `dir`, empty when there is none yet.
fs::path only_file(const fs::path& dir, const std::set<fs::path>& except = {}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (!except.count(entry.path()))
            return entry.path();
    return {};
}

// Sends the datagrams one by one, each once the file shows the line before it (after the line that
// names the file).
void send_in_turn(const std::vector<Datagram>& datagrams, const std::function<int()>& lines_in_file,
                  const std::function<void(int, std::uint16_t, const std::string&)>& send) {
    int expected = 1;
    for (const Datagram& d : datagrams) {
        send(d.device, d.port, d.bytes);
        if (d.port == 1234)
            continue;
        ++expected;
        ASSERT_TRUE(wait_for([&] { return lines_in_file() >= expected; })) << "line " << expected;
    }
}

// The devices answer no control frame, so the file holds the device lines alone.
TEST_F(CliLane, cliLogsWriteTheSameFileAsTheWindow) {
    ASSERT_EQ(device_count(), 2u);
    const auto datagrams = log_datagrams();
    auto send = [this](int k, std::uint16_t port, const std::string& bytes) { send_from_device(k, port, bytes); };

    // The window first.
    const fs::path window_dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "log";
    std::set<fs::path> before;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(window_dir, error))
        before.insert(entry.path());
    fs::path window_file;
    {
        FakeDialogs::Log boxes;
        app::Tfrm_main window(std::make_unique<FakeDialogs>(boxes));
        send_in_turn(
            datagrams,
            [&] {
                window_file = only_file(window_dir, before);
                return window_file.empty() ? 0 : without_stamps(read_file(window_file)).second;
            },
            send);
    }
    ASSERT_FALSE(window_file.empty());

    // Then the command line, once it holds the log ports.
    const fs::path cli_dir = out_dir() / "cli-log";
    fs::remove_all(cli_dir); // a file of an earlier run would pass for this one's
    RunningCli logs({"logs", "--log-dir", q(cli_dir)});
    ASSERT_TRUE(wait_for([] { return udp_port_taken(58888); })) << logs.err();
    send_in_turn(
        datagrams,
        [&] {
            const fs::path file = only_file(cli_dir);
            return file.empty() ? 0 : without_stamps(read_file(file)).second;
        },
        send);
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    EXPECT_EQ(run.status, 0) << run.err;

    // Each file begins with the line that names it; the rest is the same, byte for byte.
    const fs::path cli_file = only_file(cli_dir);
    auto [window_text, window_lines] = without_stamps(read_file(window_file));
    auto [cli_text, cli_lines] = without_stamps(read_file(cli_file));
    EXPECT_EQ(cli_lines, 9);
    EXPECT_EQ(cli_lines, window_lines);
    for (const auto& [text, file] : {std::pair{&window_text, window_file}, std::pair{&cli_text, cli_file}}) {
        const std::size_t end = text->find("\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text->substr(0, end), base::gbk_from_utf8("日志文件:" + file.string()));
        text->erase(0, end + 2);
    }
    EXPECT_TRUE(cli_text == window_text) << "the window's file:\n"
                                         << window_text << "\nthe command line's:\n"
                                         << cli_text;
    EXPECT_TRUE(contains(cli_text, "<-[" + device(1) + "]  " + kSentenceGbk + "\r\n"));
    // Standard output is no terminal here: the lines as the file has them, after the memo's time.
    EXPECT_TRUE(contains(run.out, " <-[" + device(1) + "]  " + kSentenceGbk + "\n")) << run.out;
    EXPECT_TRUE(contains(run.out, " <-[" + device(1) + "]  0102FE00FF\n")) << run.out;
}

#ifdef MAROVEX_HAS_RSYSLOG

// rsyslog runs in device 1's network and listens on its address.
class CliRelay : public CliLane {
protected:
    void SetUp() override {
        CliLane::SetUp();
        ASSERT_EQ(device_count(), 2u);
        m_dir = out_dir() / "rsyslog";
        fs::remove_all(m_dir);
        m_collector = std::make_unique<RsyslogCollector>(RsyslogCollector::Options{
            m_dir, device(1), kUdpPort, kTcpPort, {"ip", "netns", "exec", "dev1"}, std::chrono::seconds{30}});
        ASSERT_NO_THROW(m_collector->start());
    }
    void TearDown() override {
        if (HasFailure() && m_collector)
            std::fprintf(stderr, "rsyslog:\n%s\n", m_collector->output().c_str());
        m_collector.reset();
        CliLane::TearDown();
    }

    // A line per datagram, from both devices, text (GBK on the wire) and binary, and what the
    // collector must show for each.
    // `sd_id` is the one given with --sd-id, if any.
    std::vector<std::pair<Datagram, CollectedMessage>> traffic(int count, int first, const std::string& sd_id = {}) {
        std::vector<std::pair<Datagram, CollectedMessage>> lines;
        for (int i = first; i < first + count; ++i) {
            const int k = 1 + i % 2;
            const std::string number = std::to_string(i);
            Datagram d;
            std::string text;
            if (i % 3 == 2) {
                d = {k, 32776, std::string("\x08\xE1") + number};
                text = "08E1";
                for (const char c : number)
                    text += "3" + std::string(1, c);
            } else {
                d = {k, static_cast<std::uint16_t>(i % 3 == 0 ? 6085 : 58888), number + " " + kSentenceGbk};
                text = number + " " + kSentenceUtf8;
            }
            std::string sd = "[origin software=\"marovex\" swVersion=\"" + std::string(base::kFullVersion) + "\"]";
            if (!sd_id.empty())
                sd += "[" + sd_id + " port=\"" + std::to_string(d.port) + "\"]";
            lines.push_back({d, CollectedMessage{device(k), "marovex", sd, "\xEF\xBB\xBF" + text}});
        }
        return lines;
    }

    void send(const std::vector<std::pair<Datagram, CollectedMessage>>& lines) {
        for (const auto& [d, expected] : lines)
            send_from_device(d.device, d.port, d.bytes);
    }

    static std::vector<CollectedMessage> expected_of(const std::vector<std::pair<Datagram, CollectedMessage>>& lines) {
        std::vector<CollectedMessage> out;
        for (const auto& line : lines)
            out.push_back(line.second);
        return out;
    }

    // The messages in an order of their own: the program reads its four log ports as the event
    // loop reports them, so lines that come to different ports at once may leave in either order.
    static std::vector<CollectedMessage> sorted(std::vector<CollectedMessage> messages) {
        const auto key = [](const CollectedMessage& m) {
            return std::tie(m.msg, m.hostname, m.structured_data, m.app_name);
        };
        std::sort(messages.begin(), messages.end(),
                  [&](const CollectedMessage& a, const CollectedMessage& b) { return key(a) < key(b); });
        return messages;
    }

    static constexpr std::uint16_t kUdpPort = 10514;
    static constexpr std::uint16_t kTcpPort = 10601;
    fs::path m_dir;
    std::unique_ptr<RsyslogCollector> m_collector;
};

TEST_F(CliRelay, cliLogsForwardEveryLineOverUdp) {
    const std::string collector = "udp://" + device(1) + ":" + std::to_string(kUdpPort);
    RunningCli logs({"logs", "--log-dir", q(out_dir() / "log"), "--syslog", q(collector)});
    ASSERT_TRUE(wait_for([] { return udp_port_taken(58888); })) << logs.err();
    const auto lines = traffic(30, 0);
    send(lines);
    EXPECT_EQ(sorted(m_collector->wait_for_messages(lines.size())), sorted(expected_of(lines)));
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, " lines, in ")) << run.err;
}

// The collector stops once the first lines are in and starts again while more arrive.
TEST_F(CliRelay, cliLogsForwardOverTcpAndLoseNothingWhileTheCollectorRestarts) {
    const std::string collector = "tcp://" + device(1) + ":" + std::to_string(kTcpPort);
    RunningCli logs({"logs", "--log-dir", q(out_dir() / "log"), "--syslog", q(collector), "--sd-id", "lane@32473"});
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: connected to " + collector + "\n"); }))
        << logs.err();
    ASSERT_TRUE(wait_for([] { return udp_port_taken(58888); })) << logs.err();
    const auto first = traffic(30, 0, "lane@32473");
    send(first);
    ASSERT_EQ(m_collector->wait_for_messages(first.size()).size(), first.size());

    m_collector->stop();
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "connection to " + collector + " lost"); })) << logs.err();
    const auto during = traffic(30, 30, "lane@32473");
    send(during);
    m_collector->start();
    auto all = expected_of(first);
    const auto rest = expected_of(during);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(sorted(m_collector->wait_for_messages(all.size(), std::chrono::seconds{90})), sorted(all));

    logs.interrupt();
    const CliRun run = logs.finish(30s);
    EXPECT_EQ(run.status, 0) << run.err;
    std::size_t connects = 0;
    for (std::size_t at = run.err.find("connected to "); at != std::string::npos;
         at = run.err.find("connected to ", at + 1))
        ++connects;
    EXPECT_EQ(connects, 2u) << run.err;
    EXPECT_FALSE(contains(run.err, "dropped")) << run.err;
    EXPECT_FALSE(contains(run.err, "not forwarded")) << run.err;
}

#endif

} // namespace
} // namespace marovex::testing
