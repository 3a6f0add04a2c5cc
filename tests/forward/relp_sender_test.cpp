// The RELP sender into a real rsyslog (imrelp) on this private network's loopback: 100,000
// numbered lines while rsyslog is killed with SIGKILL twice and started again. Every number must
// reach rsyslog's file at least once; the duplicates (the lines sent again after a reconnect, whose
// acknowledgement the killed rsyslog never gave) are counted and reported.
#include "forward/relp_sender.h"
#include "relay/syslog_message.h"
#include "rsyslog_collector.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace marovex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::uint16_t kRelpPort = 10620;
constexpr int kLines = 100'000;

std::vector<std::uint8_t> numbered(int n) {
    const std::string text = "n=" + std::to_string(n);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return relay::format_syslog_message({"192.168.1.201", 6085, bytes}, sys_days{2024y / 5 / 6} + 7h, minutes{0});
}

TEST(RelpSender, everyNumberArrivesAtLeastOnceWhileTheCollectorIsKilledTwice) {
    const fs::path dir = fs::temp_directory_path() / ("marovex-relp-" + std::to_string(getpid()));
    fs::remove_all(dir);
    RsyslogCollector::Options options{dir, "127.0.0.1", 10514, 10601, {}, seconds{30}};
    options.relp_port = kRelpPort;
    RsyslogCollector collector(options);
    ASSERT_NO_THROW(collector.start());

    std::vector<std::string> notices;
    const std::string name = "relp://127.0.0.1:" + std::to_string(kRelpPort);
    forward::RelpSender sender(QHostAddress(QHostAddress::LocalHost), kRelpPort, name,
                               [&](const std::string& text) { notices.push_back(text); });
    for (int n = 0; n < kLines; ++n) {
        const auto message = numbered(n);
        sender.send(message);
    }
    EXPECT_EQ(sender.queue().dropped_total(), 0u);
    const auto acknowledged = [&] { return kLines - static_cast<int>(sender.queue().size()); };

    // Killed twice while the stream runs, each time started again at once.
    for (const int at : {25'000, 60'000}) {
        ASSERT_TRUE(run_until([&] { return acknowledged() >= at; }, 120'000)) << acknowledged() << " acknowledged\n"
                                                                              << collector.output();
        collector.kill_now();
        ASSERT_NO_THROW(collector.start());
    }
    // The last window's acknowledgements are learnt with the next lines sent: it may stay queued.
    ASSERT_TRUE(run_until([&] { return acknowledged() >= kLines - forward::kRelpWindow; }, 240'000))
        << acknowledged() << " acknowledged\n"
        << collector.output();

    // A second without lines: the session is closed, and its close answered, so the last window is
    // acknowledged too.
    EXPECT_TRUE(run_until([&] { return sender.queue().empty(); }, 30'000)) << sender.queue().size() << " still queued";

    std::map<int, int> seen;
    for (const CollectedMessage& m : collector.wait_for_messages(kLines, seconds{60})) {
        const std::string text = m.text();
        ASSERT_TRUE(text.starts_with("n=")) << text;
        ++seen[std::stoi(text.substr(2))];
    }
    int missing = 0;
    int duplicates = 0;
    for (int n = 0; n < kLines; ++n) {
        const int count = seen.count(n) ? seen[n] : 0;
        missing += count == 0;
        duplicates += count > 1 ? count - 1 : 0;
    }
    EXPECT_EQ(missing, 0);
    std::printf("RELP: %d lines, %d duplicates after two kills, none missing\n", kLines, duplicates);
    ::testing::Test::RecordProperty("duplicates", duplicates);
    // Whether a kill shows as a lost session depends on when librelp meets it (it may reconnect
    // within a send); what counts is above.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), "connected to " + name);
    fs::remove_all(dir);
}

} // namespace
} // namespace marovex::testing
