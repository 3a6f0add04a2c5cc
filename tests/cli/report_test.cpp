// The upgrade's texts: the results table and JSON, the progress bar and the 10% steps.
#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/table.h"
#include "cli/upgrade_report.h"

#include <gtest/gtest.h>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;

TEST(Table, padsColumnsByDisplayWidthAndAlignsNumbersRight) {
    const std::string table = format_table({{"device"}, {"result"}, {"time", Align::right}},
                                           {{"192.168.1.201", "ok", "12.4 s"}, {"10.0.0.7", "超时", "0.8 s"}, {"x"}});
    EXPECT_EQ(table, "device         result    time\n"
                     "192.168.1.201  ok      12.4 s\n"
                     "10.0.0.7       超时     0.8 s\n"
                     "x\n");
}

TEST(Table, displayWidthCountsWideCharactersTwiceAndMarksNone) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("远程PSAM"), 8u);
    EXPECT_EQ(display_width("e\xCC\x81"), 1u); // e and a combining acute
    EXPECT_EQ(display_width("\xB1\xE0"), 2u);  // not UTF-8: a column per byte
}

DeviceResult result(std::string device, UpgradeStatus status, std::string detail, std::chrono::milliseconds elapsed,
                    std::optional<double> rate) {
    DeviceResult r;
    r.device = std::move(device);
    r.status = status;
    r.detail = std::move(detail);
    r.elapsed = elapsed;
    r.bytes_per_second = rate;
    return r;
}

TEST(UpgradeReport, tableHasAResultTimeAndRateForEveryDevice) {
    const std::vector<DeviceResult> results{
        result("192.168.1.201", UpgradeStatus::ok, "", 12400ms, 21.5 * 1024),
        result("192.168.1.202", UpgradeStatus::failed, "stalled at 37%: no acknowledgement for 15 s", 21000ms, {}),
        result("192.168.1.203", UpgradeStatus::not_run, "", 0ms, {})};
    EXPECT_EQ(results_table(results, false),
              "device         result                                                 time  average rate\n"
              "192.168.1.201  ok                                                   12.4 s       22 KB/s\n"
              "192.168.1.202  failed: stalled at 37%: no acknowledgement for 15 s  21.0 s             -\n"
              "192.168.1.203  not run                                                   -             -\n");
    EXPECT_EQ(upgrade_exit_status(results), kExitFailure);
}

TEST(UpgradeReport, verifiedResultsShowTheVersionsBeforeAndAfter) {
    DeviceResult done = result("192.168.1.201", UpgradeStatus::ok, "", 150s, 3.0 * 1024 * 1024);
    done.before = DeviceVersions{"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"};
    done.after = DeviceVersions{"V0.1.0.2", "V0.4.0.5", "2024-05-06 07:08"};
    EXPECT_EQ(results_table({done}, true), "device         result  time  average rate  before               after\n"
                                           "192.168.1.201  ok      2:30      3.0 MB/s  V0.1.0.2 / V0.3.0.4  "
                                           "V0.1.0.2 / V0.4.0.5\n");
    EXPECT_EQ(results_json("fw.bin", 262144, {done}, true).dump(), R"({
  "file": "fw.bin",
  "size": 262144,
  "verify": true,
  "ok": true,
  "devices": [
    {
      "device": "192.168.1.201",
      "result": "ok",
      "detail": "",
      "seconds": 150,
      "bytes_per_second": 3145728,
      "before": {
        "platform_version": "V0.1.0.2",
        "application_version": "V0.3.0.4",
        "compile_time": "2020-04-16 10:30"
      },
      "after": {
        "platform_version": "V0.1.0.2",
        "application_version": "V0.4.0.5",
        "compile_time": "2024-05-06 07:08"
      }
    }
  ]
}
)");
    EXPECT_EQ(upgrade_exit_status({done}), kExitOk);
}

TEST(UpgradeReport, anInterruptedDeviceGivesTheInterruptStatus) {
    const std::vector<DeviceResult> results{result("192.168.1.201", UpgradeStatus::ok, "", 1s, {}),
                                            result("192.168.1.202", UpgradeStatus::interrupted, "at 40%", 1s, {}),
                                            result("192.168.1.203", UpgradeStatus::not_run, "", 0ms, {})};
    EXPECT_EQ(result_text(results[1]), "interrupted at 40%");
    EXPECT_EQ(upgrade_exit_status(results), kExitInterrupted);
    EXPECT_EQ(upgrade_exit_status({}), kExitFailure);
}

TEST(Progress, barFillsTheLineAndShowsRateAndTimeLeft) {
    ProgressState state{"192.168.1.201", "", 37, 412.0 * 1024, 3s};
    EXPECT_EQ(progress_line(state, 79), "192.168.1.201  [###########.....................]   37%  412 KB/s  0:03 left");
    // A narrow terminal: a shorter bar, then none.
    EXPECT_EQ(progress_line(state, 60), "192.168.1.201  [####.........]   37%  412 KB/s  0:03 left");
    EXPECT_EQ(progress_line(state, 50), "192.168.1.201   37%  412 KB/s  0:03 left");
    EXPECT_EQ(progress_line(state, 20), "192.168.1.201   37%");
    // Before the first rate, the percentage alone; before the transfer, the phase.
    EXPECT_EQ(progress_line({"10.0.0.7", "", 100, {}, {}}, 79),
              "10.0.0.7  [#####################################]  100%");
    EXPECT_EQ(progress_line({"10.0.0.7", "", 100, {}, {}}, 30), "10.0.0.7  100%");
    // The bar keeps its length while the figures come and change.
    const std::string early = progress_line({"192.168.1.201", "", 3, {}, {}}, 79);
    const std::string later = progress_line({"192.168.1.201", "", 64, 9.5 * 1024 * 1024, 3723s}, 79);
    EXPECT_EQ(early.find(']'), later.find(']')) << early << "\n" << later;
    EXPECT_EQ(progress_line({"10.0.0.7", "connecting", 0, {}, {}}, 79), "10.0.0.7  connecting");
}

TEST(Progress, aLogGetsALineForEveryTenPercentCrossed) {
    EXPECT_EQ(ten_percent_steps(0, 9), (std::vector<int>{}));
    EXPECT_EQ(ten_percent_steps(0, 10), (std::vector<int>{10}));
    EXPECT_EQ(ten_percent_steps(15, 42), (std::vector<int>{20, 30, 40}));
    EXPECT_EQ(ten_percent_steps(40, 40), (std::vector<int>{}));
    EXPECT_EQ(ten_percent_steps(95, 100), (std::vector<int>{100}));
    EXPECT_EQ(ten_percent_steps(0, 100).size(), 10u);
}

TEST(Progress, figuresAreShortAndRounded) {
    EXPECT_EQ(format_rate(980), "980 B/s");
    EXPECT_EQ(format_rate(412 * 1024), "412 KB/s");
    EXPECT_EQ(format_rate(1.3 * 1024 * 1024), "1.3 MB/s");
    EXPECT_EQ(format_clock(3s), "0:03");
    EXPECT_EQ(format_clock(725s), "12:05");
    EXPECT_EQ(format_clock(3723s), "1:02:03");
    EXPECT_EQ(format_elapsed(800ms), "0.8 s");
    EXPECT_EQ(format_elapsed(119'900ms), "119.9 s");
    EXPECT_EQ(format_elapsed(125s), "2:05");
}

} // namespace
} // namespace marovex::cli
