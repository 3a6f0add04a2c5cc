// marovex-cli against simulated devices on a private test LAN. Each case runs inside its own
// scripts/testlan (see CMakeLists.txt for the devices and their options): this process is the PC
// 192.168.1.10 and runs the program as a child; device k is 192.168.1.20k in the namespace devk.
#include "cli_lane.h"

#include "app/main_window.h"
#include "base/gbk_codec.h"
#include "base/version.h"
#include "fake_dialogs.h"
#include "ui_frm_main.h"

#ifdef MAROVEX_HAS_RSYSLOG
#include "rsyslog_collector.h"
#endif

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <tuple>

namespace marovex::testing {
namespace {

// The version the program under test names in its messages: a build of another system (the
// Windows one under wine) says its own (MAROVEX_CLI_VERSION), else it is this build's.
std::string cli_version() {
    const char* other = std::getenv("MAROVEX_CLI_VERSION");
    return other ? std::string(other) : std::string(base::kFullVersion);
}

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

std::string sha256_of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The line above an upgrade's table that names the image.
std::string image_line(const fs::path& file, const std::string& bytes) {
    return file.string() + ": " + std::to_string(bytes.size()) + " bytes, SHA-256 " + sha256_of(bytes);
}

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

// Addresses that every device hears, or none, and new addresses that no device can hold, are
// refused before anything is sent; an address outside the PC's subnet is tried, with a hint.
TEST_F(CliLane, cliCommandsRefuseAddressesThatReachEveryDevice) {
    ASSERT_EQ(device_count(), 2u);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", random_image(4096, 20));
    const std::string lane = "br0's subnet 192.168.1.0/24";
    const std::vector<std::pair<QStringList, std::string>> refused{
        {{"locate", "255.255.255.255"},
         "255.255.255.255 is the broadcast address: every device on the LAN would take the command"},
        {{"version", "192.168.1.255"},
         "192.168.1.255 is the broadcast address of " + lane + ": every device there would take the command"},
        {{"box-state", "224.0.0.1"}, "224.0.0.1 is a multicast address, not one device's"},
        {{"set-ip", "192.168.1.255", "192.168.1.50", "255.255.255.0", "192.168.1.1"},
         "192.168.1.255 is the broadcast address of " + lane + ": every device there would take the command"},
        {{"set-ip", "0.0.0.0", "192.168.1.50", "255.255.255.0", "192.168.1.1"}, "0.0.0.0 is no device's address"},
        {{"upgrade", q(firmware), q(device(1)), "192.168.1.0"},
         "192.168.1.0 is the network address of " + lane + ", not one device's"},
        {{"set-ip", q(device(1)), "0.0.0.0", "255.255.255.0", "192.168.1.1"},
         "NEW_IP 0.0.0.0 is no address for one device (zero, broadcast or multicast)"},
        {{"set-ip", q(device(1)), "192.168.1.255", "255.255.255.0", "192.168.1.1"},
         "NEW_IP 192.168.1.255 is the broadcast address of 192.168.1.0/24, not a host address"},
        {{"set-ip", q(device(1)), "192.168.1.50", "255.255.255.0", "10.0.0.1"},
         "GATEWAY 10.0.0.1 lies outside 192.168.1.0/24, the subnet of NEW_IP and MASK"},
    };
    for (const auto& [args, problem] : refused) {
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 2) << args.join(' ').toStdString();
        EXPECT_EQ(run.err, "marovex-cli: " + problem + "\n");
        EXPECT_EQ(run.out, "");
    }

    const std::string hint = "10.20.30.40 lies in no subnet of this PC's cards (br0 192.168.1.10/24)";
    const CliRun located = run_cli({"locate", "10.20.30.40"});
    EXPECT_EQ(located.status, 0) << located.err;
    EXPECT_EQ(located.err, "marovex-cli: " + hint + "; it goes by the routing table\n");
    const CliRun unanswered = run_cli({"version", "10.20.30.40"});
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_EQ(unanswered.err, "marovex-cli: " + hint +
                                  "; it goes by the routing table\nmarovex-cli: no answer from "
                                  "10.20.30.40 to the version query within 3 s: " +
                                  hint + "\n");

    for (int k = 1; k <= 2; ++k) {
        const Summary untouched = stop_device(k);
        EXPECT_EQ(untouched.at("frames_ok"), "0") << "device " << k;
        EXPECT_EQ(untouched.at("frames_bad"), "0") << "device " << k;
        EXPECT_EQ(untouched.at("tcp_connects"), "0") << "device " << k;
    }
}

// Device 1 answers with bytes of no frame, device 2 with frames that lack their last two bytes.
TEST_F(CliLane, cliAReplyThatCannotBeReadIsNotCalledSilence) {
    ASSERT_EQ(device_count(), 2u);
    for (const QStringList& args : {QStringList{"version", q(device(1))}, QStringList{"version", q(device(2))},
                                    QStringList{"box-state", q(device(2))}}) {
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 1) << args.join(' ').toStdString();
        const std::string start = "marovex-cli: unreadable reply from " + args[1].toStdString() + ": ";
        EXPECT_TRUE(run.err.starts_with(start) && run.err.size() > start.size() + 2) << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    }
    EXPECT_EQ(stop_device(1).at("frames_E1"), "1");
    const Summary truncated = stop_device(2);
    EXPECT_EQ(truncated.at("frames_E1"), "1");
    EXPECT_EQ(truncated.at("frames_E2"), "1");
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
    ASSERT_EQ(table.size(), 4u) << run.out;
    EXPECT_EQ(table[0], image_line(firmware, image));
    EXPECT_TRUE(table[1].starts_with("device ")) << table[1];
    EXPECT_TRUE(table[2].starts_with(device(1) + "  ok ")) << table[2];
    EXPECT_TRUE(contains(table[2], " KB/s") || contains(table[2], " MB/s")) << table[2];
    EXPECT_TRUE(table[3].starts_with(device(2) + "  failed: stalled at 19%: no acknowledgement for 15 s")) << table[3];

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

// The device writes the image for 8 s, then restarts with the application version 0405.
TEST_F(CliLane, cliUpgradeVerifyReadsTheNewVersionAfterTheRestart) {
    ASSERT_EQ(device_count(), 1u);
    const std::string image = random_image(20000, 17);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", image);
    const CliRun run = run_cli({"upgrade", q(firmware), q(device(1)), "--expect-version", "V0.4.0", "--json"}, 180s);
    EXPECT_EQ(run.status, 0) << run.err;
    const QJsonObject results = json_of(run.out);
    EXPECT_TRUE(results.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(results.value(QStringLiteral("verify")).toBool());
    EXPECT_EQ(results.value(QStringLiteral("size")).toInt(), 20000);
    EXPECT_EQ(results.value(QStringLiteral("sha256")).toString().toStdString(), sha256_of(image));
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

// Both devices write the image for 3 s, then restart with the application version 0405: each is
// read back at its own address.
TEST_F(CliLane, cliUpgradeVerifyOfTwoDevicesReadsEachNewVersion) {
    ASSERT_EQ(device_count(), 2u);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", random_image(20000, 19));
    const CliRun run = run_cli({"upgrade", q(firmware), q(device(1)), q(device(2)), "--verify", "--json"}, 240s);
    EXPECT_EQ(run.status, 0) << run.err;
    const QJsonObject results = json_of(run.out);
    EXPECT_TRUE(results.value(QStringLiteral("ok")).toBool());
    std::set<std::string> verified;
    for (const QJsonValue& entry : results.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject result = entry.toObject();
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(result.value(QStringLiteral("after")).toObject().value(QStringLiteral("application_version")),
                  QStringLiteral("V0.4.0.5"));
        verified.insert(result.value(QStringLiteral("device")).toString().toStdString());
    }
    EXPECT_EQ(verified, (std::set<std::string>{device(1), device(2)})) << run.out;
    for (int k = 1; k <= 2; ++k) {
        const Summary summary = stop_device(k);
        EXPECT_EQ(summary.at("images"), "1") << "device " << k;
        EXPECT_EQ(summary.at("restarts"), "1") << "device " << k;
    }
}

// Device 1 takes the image and never restarts; device 2 restarts 8 s after each image with the
// versions it had.
TEST_F(CliLane, cliUpgradeVerifyFailsADeviceThatDidNotRestartOrKeptItsVersions) {
    ASSERT_EQ(device_count(), 2u);
    const std::string image = random_image(20000, 19);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", image);
    const CliRun run = run_cli({"upgrade", q(firmware), q(device(1)), q(device(2)), q(device(1)), "--verify"}, 240s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "marovex-cli: an address given more than once is upgraded once\n")) << run.err;
    const std::vector<std::string> table = lines_of(run.out);
    ASSERT_EQ(table.size(), 4u) << run.out;
    EXPECT_EQ(table[0], image_line(firmware, image));
    EXPECT_TRUE(table[2].starts_with(device(1) + "  not verified: it answered every scan for 30 s after the "
                                                 "transfer: it did not restart"))
        << table[2];
    EXPECT_TRUE(table[3].starts_with(device(2) + "  not verified: the versions after are those before (V0.1.0.2 / "
                                                 "V0.3.0.4, compiled 2020-04-16 10:30); --allow-same-version"))
        << table[3];

    // The same image again on purpose: the same versions pass, an expected one still counts.
    const CliRun again = run_cli({"upgrade", q(firmware), q(device(2)), "--verify", "--allow-same-version"}, 180s);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(lines_of(again.out).at(2).starts_with(device(2) + "  ok ")) << again.out;
    const CliRun expected = run_cli(
        {"upgrade", q(firmware), q(device(2)), "--expect-version", "V0.4", "--allow-same-version", "--json"}, 180s);
    EXPECT_EQ(expected.status, 1) << expected.err;
    const QJsonObject result = json_of(expected.out).value(QStringLiteral("devices")).toArray().at(0).toObject();
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("not verified"));
    EXPECT_EQ(result.value(QStringLiteral("detail")).toString(),
              QStringLiteral("neither version after (V0.1.0.2 / V0.3.0.4) contains V0.4"));

    const Summary kept = stop_device(1);
    EXPECT_EQ(kept.at("images"), "1") << "upgraded once although given twice";
    EXPECT_EQ(kept.at("restarts"), "0");
    const Summary same = stop_device(2);
    EXPECT_EQ(same.at("images"), "3");
    EXPECT_EQ(same.at("restarts"), "3");
}

// Each acknowledgement waits 20 ms: SIGTERM (a service manager's stop) comes during the transfer.
TEST_F(CliLane, cliUpgradeInterruptedClosesTheLinkAndReportsIt) {
    ASSERT_EQ(device_count(), 2u);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", random_image(64 * 1024, 18));
    RunningCli upgrade({"upgrade", q(firmware), q(device(1)), q(device(2))});
    ASSERT_TRUE(wait_for([&] { return contains(upgrade.err(), device(1) + ": 10%\n"); }, 60s)) << upgrade.err();
    upgrade.interrupt(SIGTERM);
    const CliRun run = upgrade.finish(30s);
    EXPECT_EQ(run.status, 143) << run.err;
    const std::vector<std::string> table = lines_of(run.out);
    ASSERT_EQ(table.size(), 4u) << run.out;
    EXPECT_TRUE(table[2].starts_with(device(1) + "  interrupted at ")) << table[2];
    EXPECT_TRUE(table[3].starts_with(device(2) + "  not run ")) << table[3];
    EXPECT_TRUE(wait_for([&] { return contains(device_events(1), "upgrade link closed: by the peer"); }));
    const Summary summary = stop_device(1);
    EXPECT_EQ(summary.at("tcp_connects"), "1");
    EXPECT_EQ(summary.at("eot"), "0");
    EXPECT_EQ(stop_device(2).at("tcp_connects"), "0");
}

// Devices 1 and 3 take the image and come back with the application version 0405; device 2
// closes the link after block 100 of 512. All three run at once.
TEST_F(CliLane, cliUpgradeInParallelVerifiesEachAndKeepsGoingPastTheOneThatFails) {
    ASSERT_EQ(device_count(), 3u);
    const std::string image = random_image(64 * 1024, 19);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", image);
    fs::remove_all(out_dir() / "history"); // lines of an earlier run would count for this one
    // Device 3 given twice: with three at once it must still be upgraded once.
    const CliRun run = run_cli({"upgrade", q(firmware), q(device(3)), q(device(2)), q(device(1)), q(device(3)),
                                "--parallel", "3", "--verify", "--json", "--log-dir", q(out_dir() / "history")},
                               180s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "marovex-cli: an address given more than once is upgraded once\n")) << run.err;

    // The results in the order given.
    const QJsonArray devices = json_of(run.out).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 3) << run.out;
    std::vector<std::string> order;
    for (const QJsonValue& device : devices)
        order.push_back(device.toObject().value(QStringLiteral("device")).toString().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{device(3), device(2), device(1)}));
    for (const int i : {0, 2}) {
        const QJsonObject ok = devices[i].toObject();
        EXPECT_EQ(ok.value(QStringLiteral("result")).toString(), QStringLiteral("ok")) << order[i];
        EXPECT_EQ(ok.value(QStringLiteral("after")).toObject().value(QStringLiteral("application_version")),
                  QStringLiteral("V0.4.0.5"));
    }
    const QJsonObject failed = devices[1].toObject();
    EXPECT_EQ(failed.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(
        failed.value(QStringLiteral("detail")).toString().startsWith(QStringLiteral("the link was lost at 19%")))
        << failed.value(QStringLiteral("detail")).toString().toStdString();
    EXPECT_TRUE(failed.value(QStringLiteral("after")).isNull());

    // Side by side: every device was sending before the first one had sent everything (each
    // acknowledgement waits 10 ms, so a transfer takes at least 5 s).
    const std::vector<std::string> log = lines_of(run.err);
    const auto first_sent = std::find_if(
        log.begin(), log.end(), [](const std::string& line) { return contains(line, ": sent; the device writes it"); });
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(std::any_of(log.begin(), first_sent,
                                [&](const std::string& line) { return line.starts_with(device(k) + ": connected"); }))
            << "device " << k << " had not started when another had finished:\n"
            << run.err;
    // A line per device per 10%, also for the one that failed, up to where it failed.
    EXPECT_TRUE(contains(run.err, device(2) + ": 10%\n")) << run.err;
    EXPECT_FALSE(contains(run.err, device(2) + ": 20%\n")) << run.err;
    EXPECT_TRUE(contains(run.err, device(1) + ": 100%\n")) << run.err;

    EXPECT_TRUE(read_file(out_dir() / "image-1.bin") == image) << "device 1 holds another image";
    EXPECT_TRUE(read_file(out_dir() / "image-3.bin") == image) << "device 3 holds another image";
    const Summary broken = stop_device(2);
    EXPECT_EQ(broken.at("images"), "0");
    for (const int k : {1, 3}) {
        const Summary summary = stop_device(k);
        EXPECT_EQ(summary.at("images"), "1") << "device " << k;
        EXPECT_EQ(summary.at("tcp_connects"), "1") << "device " << k;
    }

    // One history line per device, each whole.
    const std::vector<std::string> history = lines_of(read_file(out_dir() / "history" / "upgrade-history.jsonl"));
    ASSERT_EQ(history.size(), 3u);
    for (const std::string& line : history) {
        const QJsonObject record = json_of(line);
        EXPECT_EQ(record.value(QStringLiteral("front_end")).toString(), QStringLiteral("cli")) << line;
        EXPECT_EQ(record.value(QStringLiteral("size")).toInt(), 64 * 1024) << line;
    }
}

// The plaza's morning: the inventory saved as the baseline, one device upgraded (it restarts with
// the application version 0405), another gone, and the inventory against the baseline.
TEST_F(CliLane, cliInventoryListsEveryDeviceAndComparesWithTheBaseline) {
    ASSERT_EQ(device_count(), 3u);
    const CliRun table = run_cli({"inventory", "--wait", "1"});
    EXPECT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> rows = lines_of(table.out);
    ASSERT_EQ(rows.size(), 4u) << table.out;
    EXPECT_TRUE(rows[0].starts_with("address ")) << rows[0];
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(rows[k].starts_with(device(k) + "  V0.1.0.2  V0.3.0.4     2020-04-16 10:30        1")) << rows[k];

    const fs::path baseline = out_dir() / "baseline.json";
    const CliRun json = run_cli({"inventory", "--wait", "1", "--box", "--json", "--save", q(baseline)});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(read_file(baseline), json.out);
    const QJsonArray devices = json_of(json.out).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 3);
    for (int k = 1; k <= 3; ++k) {
        const QJsonObject d = devices[k - 1].toObject();
        EXPECT_EQ(d.value(QStringLiteral("address")).toString().toStdString(), device(k));
        EXPECT_EQ(d.value(QStringLiteral("application_version")).toString(), QStringLiteral("V0.3.0.4"));
        EXPECT_GE(d.value(QStringLiteral("answers")).toInt(), 1);
        EXPECT_TRUE(d.value(QStringLiteral("box")).isObject());
        EXPECT_TRUE(d.value(QStringLiteral("error")).isNull());
    }

    const CliRun csv = run_cli({"inventory", "--wait", "1", "--csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> csv_rows = lines_of(csv.out);
    ASSERT_EQ(csv_rows.size(), 4u) << csv.out;
    EXPECT_EQ(csv_rows[0], "address,platform_version,application_version,compile_time,answers,error\r");
    EXPECT_EQ(csv_rows[1], device(1) + ",V0.1.0.2,V0.3.0.4,2020-04-16 10:30,1,\r");

    const fs::path firmware = write_file(out_dir() / "firmware.bin", random_image(20000, 20));
    const CliRun upgrade = run_cli({"upgrade", q(firmware), q(device(1)), "--verify"}, 180s);
    ASSERT_EQ(upgrade.status, 0) << upgrade.err;
    stop_device(3);

    const CliRun diff = run_cli({"inventory", "--wait", "1", "--box", "--baseline", q(baseline)});
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_TRUE(contains(diff.out, "changed " + device(1) + " application_version V0.3.0.4 -> V0.4.0.5\n")) << diff.out;
    EXPECT_TRUE(contains(diff.out, "missing " + device(3) + "\n")) << diff.out;
    for (const std::string& line : lines_of(diff.out)) {
        if (line.starts_with("changed ") || line.starts_with("new ") || line.starts_with("missing ")) {
            EXPECT_FALSE(contains(line, device(2))) << "device 2 did not change: " << line;
        }
    }

    const CliRun diff_json = run_cli({"inventory", "--wait", "1", "--json", "--baseline", q(baseline)});
    EXPECT_EQ(diff_json.status, 1) << diff_json.err;
    const QJsonArray changes = json_of(diff_json.out).value(QStringLiteral("diff")).toArray();
    ASSERT_EQ(changes.size(), 2) << diff_json.out;
    const QJsonObject changed = changes[0].toObject();
    EXPECT_EQ(changed.value(QStringLiteral("change")).toString(), QStringLiteral("changed"));
    EXPECT_EQ(changed.value(QStringLiteral("field")).toString(), QStringLiteral("application_version"));
    EXPECT_EQ(changed.value(QStringLiteral("before")).toString(), QStringLiteral("V0.3.0.4"));
    EXPECT_EQ(changed.value(QStringLiteral("after")).toString(), QStringLiteral("V0.4.0.5"));
    EXPECT_EQ(changes[1].toObject().value(QStringLiteral("change")).toString(), QStringLiteral("missing"));

    // Against itself nothing differs.
    const fs::path today = out_dir() / "today.json";
    ASSERT_EQ(run_cli({"inventory", "--wait", "1", "--json", "--save", q(today)}).status, 0);
    const CliRun same = run_cli({"inventory", "--wait", "1", "--baseline", q(today)});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

// Device 3 answers the scan but no query: without Ctrl+C its row says so after 3 s and the status
// is 1; Ctrl+C during the queries prints the devices found so far.
TEST_F(CliLane, cliInventoryReportsTheSilentDeviceAndPrintsWhatItHasOnCtrlC) {
    ASSERT_EQ(device_count(), 3u);
    const CliRun waited = run_cli({"inventory", "--wait", "1", "--json"});
    EXPECT_EQ(waited.status, 1) << waited.err;
    const QJsonArray devices = json_of(waited.out).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 3) << waited.out;
    EXPECT_EQ(devices[2].toObject().value(QStringLiteral("error")).toString(), QStringLiteral("no answer"));
    EXPECT_TRUE(devices[2].toObject().value(QStringLiteral("platform_version")).isNull());
    EXPECT_TRUE(devices[0].toObject().value(QStringLiteral("error")).isNull());

    RunningCli inventory({"inventory", "--wait", "1"});
    ASSERT_TRUE(wait_for([&] { return contains(inventory.err(), "asking 3 device(s)"); }, 30s)) << inventory.err();
    // The two that answer do so within milliseconds; the silent one has 3 s: Ctrl+C comes between.
    static_cast<void>(wait_for([] { return false; }, 1s));
    inventory.interrupt();
    const CliRun run = inventory.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;
    const std::vector<std::string> rows = lines_of(run.out);
    ASSERT_EQ(rows.size(), 4u) << run.out;
    EXPECT_TRUE(rows[1].starts_with(device(1) + "  V0.1.0.2")) << rows[1];
    EXPECT_TRUE(rows[3].starts_with(device(3) + "  -")) << rows[3];
    EXPECT_TRUE(rows[3].ends_with("interrupted")) << rows[3];
}

// Device 1 answers the version query with bytes of no frame, device 2 with frames that lack their
// last two bytes: each query that got something unreadable says so, not "no answer".
TEST_F(CliLane, cliInventoryCallsAnUnreadableReplyNoSilence) {
    ASSERT_EQ(device_count(), 2u);
    const CliRun run = run_cli({"inventory", "--wait", "1", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const QJsonArray devices = json_of(run.out).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 2) << run.out;
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(devices[k - 1].toObject().value(QStringLiteral("error")).toString(),
                  QStringLiteral("unreadable reply"))
            << run.out;
        EXPECT_TRUE(contains(run.err, "marovex-cli: unreadable reply from " + device(k) + ": ")) << run.err;
    }
}

// An upgrade from the window and one from the command line land in the same history, in order.
TEST_F(CliLane, cliHistoryShowsTheWindowsAndTheCommandLinesUpgrades) {
    ASSERT_EQ(device_count(), 1u);
    const std::string image = random_image(6000, 21);
    const fs::path firmware = write_file(out_dir() / "firmware.bin", image);
    const fs::path log_dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "log";
    fs::remove(log_dir / "upgrade-history.jsonl");
    {
        FakeDialogs::Log boxes;
        boxes.next_file = q(firmware);
        app::Tfrm_main window(std::make_unique<FakeDialogs>(boxes));
        auto& ui = window.ui();
        ui.edt_ip2->setText(q(device(1)));
        ui.btn_open->click();
        ASSERT_TRUE(
            wait_for([&] { return ui.mmo_info->toPlainText().contains(QStringLiteral("连接设备成功！")); }, 30s));
        ui.btn_update->click();
        ASSERT_TRUE(
            wait_for([&] { return ui.mmo_info->toPlainText().contains(QStringLiteral("已关闭网络连接！")); }, 60s))
            << ui.mmo_info->toPlainText().toStdString();
    }
    const CliRun upgrade = run_cli({"upgrade", q(firmware), q(device(1)), "--log-dir", q(log_dir)}, 120s);
    ASSERT_EQ(upgrade.status, 0) << upgrade.err;

    const CliRun json = run_cli({"history", "--log-dir", q(log_dir), "--json", "--device", q(device(1))});
    EXPECT_EQ(json.status, 0) << json.err;
    const QJsonArray upgrades = json_of(json.out).value(QStringLiteral("upgrades")).toArray();
    ASSERT_EQ(upgrades.size(), 2) << json.out;
    const QJsonObject by_window = upgrades[0].toObject();
    const QJsonObject by_cli = upgrades[1].toObject();
    EXPECT_EQ(by_window.value(QStringLiteral("front_end")).toString(), QStringLiteral("window"));
    EXPECT_EQ(by_cli.value(QStringLiteral("front_end")).toString(), QStringLiteral("cli"));
    for (const QJsonObject& record : {by_window, by_cli}) {
        EXPECT_EQ(record.value(QStringLiteral("device")).toString().toStdString(), device(1));
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(record.value(QStringLiteral("size")).toInt(), 6000);
        EXPECT_EQ(record.value(QStringLiteral("sha256")).toString(), by_window.value(QStringLiteral("sha256")));
        EXPECT_EQ(record.value(QStringLiteral("sha256")).toString().size(), 64);
        EXPECT_TRUE(record.value(QStringLiteral("before")).isNull()) << "read by neither";
    }
    EXPECT_EQ(QStringList(by_window.keys()).size(), 10);

    const CliRun table = run_cli({"history", "--log-dir", q(log_dir)});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(lines_of(table.out).size(), 3u) << table.out;
    const CliRun other = run_cli({"history", "--log-dir", q(log_dir), "--device", "192.168.1.250"});
    EXPECT_EQ(lines_of(other.out).size(), 1u) << other.out;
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
    RunningCli logs({"logs", "--log-dir", q(cli_dir), "--encoding", "gbk"});
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: recording in "); })) << logs.err();
    send_in_turn(
        datagrams,
        [&] {
            const fs::path file = only_file(cli_dir);
            return file.empty() ? 0 : without_stamps(read_file(file)).second;
        },
        send);
    logs.interrupt();
    const CliRun run = logs.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;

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
    // With --encoding gbk standard output has the lines as the file has them, after the memo's time.
    EXPECT_TRUE(contains(run.out, " <-[" + device(1) + "]  " + kSentenceGbk + "\n")) << run.out;
    EXPECT_TRUE(contains(run.out, " <-[" + device(1) + "]  0102FE00FF\n")) << run.out;
}

// How often `part` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The number before `tail` in a line of `err` ("marovex-cli: 12 log datagrams dropped (..."), 0
// when there is no such line.
std::uint64_t number_before(const std::string& err, const std::string& tail) {
    for (const std::string& line : lines_of(err)) {
        const std::size_t at = line.find(tail);
        const std::size_t head = std::string("marovex-cli: ").size();
        if (at != std::string::npos && line.starts_with("marovex-cli: ") && at > head)
            return std::stoull(line.substr(head, at - head));
    }
    return 0;
}

// The devices log 20 lines a second once told where: a run of 2 s registers at its start and
// records them; standard output has the device lines alone, in UTF-8 when asked.
TEST_F(CliLane, cliLogsRegisterAtOnceAndRecordAShortRun) {
    ASSERT_EQ(device_count(), 2u);
    const fs::path dir = out_dir() / "short-run";
    fs::remove_all(dir);
    const CliRun run = run_cli({"logs", "--log-dir", q(dir), "--for", "2", "--encoding", "utf-8"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string file = read_file(only_file(dir));
    for (int k = 1; k <= 2; ++k) {
        EXPECT_GE(count_of(file, "<-[" + device(k) + "]  "), 5u) << "device " << k << ":\n" << file;
        EXPECT_TRUE(contains(device_events(k), "log receiver 192.168.1.10")) << device_events(k);
    }
    const std::vector<std::string> out = lines_of(run.out);
    EXPECT_EQ(out.size(), count_of(file, "] <-[")) << run.out;
    for (const std::string& line : out)
        EXPECT_TRUE(contains(line, " <-[192.168.1.20")) << line;
    EXPECT_FALSE(contains(run.err, "] <-[")) << run.err;
}

// Every datagram that reached the PC is accounted for: in the file, or counted as dropped (the
// run then fails). The program is stopped (SIGSTOP) while a burst comes. One that its socket's
// buffer holds waits there and in the queue when the signal comes right after SIGCONT, and is
// written before the summary; one that overflows the buffer is counted.
TEST_F(CliLane, cliLogsAccountForEveryDatagramWhenASignalEndsThem) {
    ASSERT_EQ(device_count(), 1u);
    struct Case {
        const char* name;
        int count;
        std::size_t size;
        int signal_number;
        bool overflows;
    };
    for (const Case& c : {Case{"backlog", 2000, 40, SIGINT, false}, Case{"overflow", 20000, 1000, SIGTERM, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = out_dir() / c.name;
        fs::remove_all(dir);
        RunningCli logs({"logs", "--log-dir", q(dir)});
        ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: recording in "); })) << logs.err();
        std::vector<std::string> burst;
        const std::string tag = std::string("burst-") + c.name + "-";
        for (int i = 0; i < c.count; ++i) {
            std::string bytes = tag + std::to_string(i) + " ";
            bytes.resize(std::max(bytes.size(), c.size), 'x');
            burst.push_back(bytes);
        }
        const pid_t pid = static_cast<pid_t>(logs.pid());
        kill(pid, SIGSTOP);
        send_burst_from_device(1, 6085, burst);
        kill(pid, SIGCONT);
        if (c.overflows) {
            // The count of the system's drops comes with the next datagram read.
            std::this_thread::sleep_for(500ms);
            send_from_device(1, 6085, tag + "last");
            burst.push_back(tag + "last");
            std::this_thread::sleep_for(500ms);
        }
        logs.interrupt(c.signal_number);
        const CliRun run = logs.finish(60s);
        const std::string file = read_file(only_file(dir));
        const std::uint64_t dropped = number_before(run.err, " log datagrams dropped (");
        EXPECT_EQ(count_of(file, tag) + dropped, burst.size()) << run.err;
        EXPECT_EQ(number_before(run.err, " lines, in "), count_of(file, "\r\n")) << "the summary counts the file";
        if (c.overflows) {
            EXPECT_GT(dropped, 0u) << run.err;
            EXPECT_EQ(run.status, 1) << run.err;
        } else {
            EXPECT_EQ(dropped, 0u) << run.err;
            EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
        }
    }
}

// A collector that never takes a connection: the lines are in the file, none reached the
// collector, and the run fails.
TEST_F(CliLane, cliLogsFailWhenNoLineCouldBeForwarded) {
    ASSERT_EQ(device_count(), 1u);
    const fs::path dir = out_dir() / "unforwarded";
    fs::remove_all(dir);
    const std::string collector = "tcp://" + device(1) + ":10999"; // nothing listens there
    RunningCli logs({"logs", "--log-dir", q(dir), "--syslog", q(collector)});
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: recording in "); })) << logs.err();
    for (int i = 0; i < 5; ++i)
        send_from_device(1, 6085, "unforwarded " + std::to_string(i));
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(only_file(dir)), "unforwarded ") == 5; })) << logs.err();
    logs.interrupt();
    const CliRun run = logs.finish(60s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "marovex-cli: no line could be forwarded to " + collector + "\n")) << run.err;
}

// --for ends the reception by itself (no Ctrl+C, which a Windows program under wine cannot be
// given): every line in the file, named by its first line, and the program's own end.
TEST_F(CliLane, cliLogsForSecondsWriteTheFileAndEndByThemselves) {
    ASSERT_EQ(device_count(), 2u);
    const fs::path dir = out_dir() / "cli-log-for";
    fs::remove_all(dir);
    const auto start = std::chrono::steady_clock::now();
    RunningCli logs({"logs", "--log-dir", q(dir), "--for", "40", "--encoding", "gbk"});
    ASSERT_TRUE(wait_for([] { return udp_port_taken(58888); })) << logs.err();
    send_in_turn(
        log_datagrams(),
        [&] {
            const fs::path file = only_file(dir);
            return file.empty() ? 0 : without_stamps(read_file(file)).second;
        },
        [this](int k, std::uint16_t port, const std::string& bytes) { send_from_device(k, port, bytes); });
    const CliRun run = logs.finish(120s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40s);

    const fs::path file = only_file(dir);
    const auto [text, lines] = without_stamps(read_file(file));
    EXPECT_EQ(lines, 9);
    const std::string first = text.substr(0, text.find("\r\n"));
    EXPECT_TRUE(first.starts_with(base::gbk_from_utf8("日志文件:")) && first.ends_with(file.filename().string()))
        << first;
    EXPECT_TRUE(contains(text, "<-[" + device(1) + "]  " + kSentenceGbk + "\r\n"));
    EXPECT_TRUE(contains(text, "<-[" + device(2) + "]  plain text from the box\r\n"));
    EXPECT_TRUE(contains(text, "<-[" + device(1) + "]  0102FE00FF\r\n"));
    EXPECT_TRUE(contains(text, "<-[" + device(2) + "]  before\r\n"));
    EXPECT_FALSE(contains(text, "not shown"));
    EXPECT_TRUE(contains(run.out, " <-[" + device(1) + "]  " + kSentenceGbk + "\n")) << run.out;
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
            std::string sd = "[origin software=\"marovex\" swVersion=\"" + cli_version() + "\"]";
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
    EXPECT_EQ(run.status, 130) << run.err;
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
    EXPECT_EQ(run.status, 130) << run.err;
    std::size_t connects = 0;
    for (std::size_t at = run.err.find("connected to "); at != std::string::npos;
         at = run.err.find("connected to ", at + 1))
        ++connects;
    EXPECT_EQ(connects, 2u) << run.err;
    EXPECT_FALSE(contains(run.err, "dropped")) << run.err;
    EXPECT_FALSE(contains(run.err, "not forwarded")) << run.err;
}

// --for with a collector: every line forwarded over TCP and written to the file, then the end.
TEST_F(CliRelay, cliLogsForSecondsForwardOverTcpAndEndByThemselves) {
    const std::string collector = "tcp://" + device(1) + ":" + std::to_string(kTcpPort);
    const fs::path dir = out_dir() / "log-for";
    fs::remove_all(dir);
    RunningCli logs({"logs", "--log-dir", q(dir), "--syslog", q(collector), "--for", "40"});
    ASSERT_TRUE(wait_for([&] { return contains(logs.err(), "marovex-cli: connected to " + collector + "\n"); }))
        << logs.err();
    ASSERT_TRUE(wait_for([] { return udp_port_taken(58888); })) << logs.err();
    const auto lines = traffic(30, 0);
    send(lines);
    EXPECT_EQ(sorted(m_collector->wait_for_messages(lines.size())), sorted(expected_of(lines)));
    const CliRun run = logs.finish(120s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, " lines, in ")) << run.err;
    EXPECT_FALSE(contains(run.err, "not forwarded")) << run.err;
    const std::string file = read_file(only_file(dir));
    for (const auto& [d, expected] : lines) {
        // The file has the bytes of a text line as they came (GBK), a binary one as hex.
        const std::string shown = d.port == 32776 ? expected.msg.substr(3) : d.bytes;
        EXPECT_TRUE(contains(file, "<-[" + device(d.device) + "]  " + shown + "\r\n")) << shown;
    }
}

#endif

} // namespace
} // namespace marovex::testing
