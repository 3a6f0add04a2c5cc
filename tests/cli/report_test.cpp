// The upgrade's texts: the results table and JSON, the progress bar and the 10% steps.
#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/table.h"
#include "cli/upgrade_report.h"
#include "cli/upgrade_verify.h"

#include <gtest/gtest.h>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;

// Each column is as wide as its widest cell, header included, with two spaces between columns. The
// time column is 6 wide ("12.4 s"), so right alignment puts one space before "0.8 s". 超时 is two
// characters but four columns, so it gets two spaces of padding; counting bytes or characters
// would shift the time. The one-cell row checks that missing cells are accepted and leave no
// trailing spaces.
TEST(Table, padsColumnsByDisplayWidthAndAlignsNumbersRight) {
    const std::string table = format_table({{"device"}, {"result"}, {"time", Align::right}},
                                           {{"192.168.1.201", "ok", "12.4 s"}, {"10.0.0.7", "超时", "0.8 s"}, {"x"}});
    EXPECT_EQ(table, "device         result    time\n"
                     "192.168.1.201  ok      12.4 s\n"
                     "10.0.0.7       超时     0.8 s\n"
                     "x\n");
}

// Width means terminal columns, not bytes or code points: 远程PSAM is 2 + 2 + 4 = 8. Table padding
// depends on this count.
TEST(Table, displayWidthCountsWideCharactersTwiceAndMarksNone) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("远程PSAM"), 8u);
    EXPECT_EQ(display_width("e\xCC\x81"), 1u); // e and a combining acute
    EXPECT_EQ(display_width("\xB1\xE0"), 2u);  // not UTF-8: a column per byte
}

// Builds a result with before and after left unset, as for a run without verification. An empty
// rate means that none was measured.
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

// The longest failure text sets the width of the result column for all rows. A missing rate prints
// as "-", and a device that was not run also gets "-" for its time instead of "0.0 s". 21.5 KB/s
// is shown rounded as 22 KB/s.
TEST(UpgradeReport, tableHasAResultTimeAndRateForEveryDevice) {
    const std::vector<DeviceResult> results{
        result("192.168.1.201", UpgradeStatus::ok, "", 12400ms, 21.5 * 1024),
        result("192.168.1.202", UpgradeStatus::failed, "stalled at 37%: no acknowledgement for 15 s", 21000ms, {}),
        result("192.168.1.203", UpgradeStatus::not_run, "", 0ms, {})};
    // The false leaves out the before and after columns, which only a verified run has.
    EXPECT_EQ(results_table(results, false),
              "device         result                                                 time  average rate\n"
              "192.168.1.201  ok                                                   12.4 s       22 KB/s\n"
              "192.168.1.202  failed: stalled at 37%: no acknowledgement for 15 s  21.0 s             -\n"
              "192.168.1.203  not run                                                   -             -\n");
    // One failed device is enough to fail the run, although another one succeeded.
    EXPECT_EQ(upgrade_exit_status(results), kExitFailure);
}

// The same verified result goes through both outputs. The table is for reading: 150 s becomes
// 2:30, the rate becomes 3.0 MB/s, and the versions appear as platform / application without the
// compile time. The JSON keeps plain numbers (3 * 1024 * 1024 = 3145728) and all three version
// fields.
TEST(UpgradeReport, verifiedResultsShowTheVersionsBeforeAndAfter) {
    DeviceResult done = result("192.168.1.201", UpgradeStatus::ok, "", 150s, 3.0 * 1024 * 1024);
    done.before = DeviceVersions{"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"};
    done.after = DeviceVersions{"V0.1.0.2", "V0.4.0.5", "2024-05-06 07:08"};
    EXPECT_EQ(results_table({done}, true), "device         result  time  average rate  before               after\n"
                                           "192.168.1.201  ok      2:30      3.0 MB/s  V0.1.0.2 / V0.3.0.4  "
                                           "V0.1.0.2 / V0.4.0.5\n");
    const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    EXPECT_EQ(image_line("fw.bin", 262144, sha256), "fw.bin: 262144 bytes, SHA-256 " + sha256 + "\n");
    // The whole text is compared, so key order, indentation, whole numbers without a decimal point
    // and the final newline are all part of what scripts may rely on.
    EXPECT_EQ(results_json("fw.bin", 262144, sha256, {done}, true).dump(), R"({
  "file": "fw.bin",
  "size": 262144,
  "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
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

// An interruption has its own exit status, and the device that was not run after it does not turn
// that into a plain failure.
TEST(UpgradeReport, anInterruptedDeviceGivesTheInterruptStatus) {
    const std::vector<DeviceResult> results{result("192.168.1.201", UpgradeStatus::ok, "", 1s, {}),
                                            result("192.168.1.202", UpgradeStatus::interrupted, "at 40%", 1s, {}),
                                            result("192.168.1.203", UpgradeStatus::not_run, "", 0ms, {})};
    EXPECT_EQ(result_text(results[1]), "interrupted at 40%");
    EXPECT_EQ(upgrade_exit_status(results), kExitInterrupted);
    // An empty list is a failure: a run without any result must not look like a success.
    EXPECT_EQ(upgrade_exit_status({}), kExitFailure);
}

// A transfer that completed but could not be verified counts as a failure, even next to a device
// that is ok.
TEST(UpgradeReport, aDeviceNotVerifiedFailsTheRun) {
    const DeviceResult same = result("192.168.1.201", UpgradeStatus::not_verified, "it did not restart", 1s, {});
    EXPECT_EQ(result_text(same), "not verified: it did not restart");
    EXPECT_EQ(upgrade_exit_status({result("192.168.1.202", UpgradeStatus::ok, "", 1s, {}), same}), kExitFailure);
    const std::string json = results_json("fw.bin", 1, "", {same}, true).dump();
    // The search text includes the space after the colon and the trailing comma, so it depends on
    // the layout of the dump. The result is spelled with a space, unlike the enumerator.
    EXPECT_NE(json.find(R"("result": "not verified",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("ok": false,)"), std::string::npos) << json;
}

// A scan per second after the transfer: (seconds since its end, answered) and the state after it.
struct WatchCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<int, bool>> scans;
    // The state returned by the last scan; the states in between are not compared.
    RestartWatch::State last;
};

class RestartWatchCases : public ::testing::TestWithParam<WatchCase> {};

// Feeds the scans in time order to a single watch, since each answer is judged against what was
// seen before it. An answering device proves nothing until it has been quiet once.
TEST_P(RestartWatchCases, needsTheDeviceToGoQuietAndComeBack) {
    RestartWatch watch;
    RestartWatch::State state = RestartWatch::State::watching;
    for (const auto& [second, answered] : GetParam().scans)
        state = watch.scanned(answered, std::chrono::seconds(second));
    EXPECT_EQ(state, GetParam().last);
}

using State = RestartWatch::State;
// Both limits are inclusive. The 30 s for going quiet run from the end of the transfer: 30 is
// still watching, 31 is never_quiet. The 60 s for coming back run from the first unanswered scan:
// quiet since second 2, the device may still return at 62 (60 s), but at 63 (61 s) it is not_back.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartWatchCases,
    ::testing::Values(WatchCase{"quietThenBack", {{1, true}, {2, false}, {3, false}, {4, true}}, State::back},
                      WatchCase{"quietAtOnceThenBack", {{1, false}, {40, true}}, State::back},
                      WatchCase{"stillQuiet", {{2, false}, {62, false}}, State::watching},
                      WatchCase{"quietTooLong", {{2, false}, {63, false}}, State::not_back},
                      WatchCase{"answeringForTheQuietBound", {{1, true}, {30, true}}, State::watching},
                      WatchCase{"neverQuiet", {{1, true}, {30, true}, {31, true}}, State::never_quiet},
                      // Once decided, later scans change nothing.
                      WatchCase{"backStaysBack", {{1, false}, {2, true}, {90, false}}, State::back}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts name the limit that was passed, not the time of the deciding scan: 30 s although the
// scan came at 31, and 60 s although the silence lasted from 1 to 62.
TEST(RestartWatch, failureSaysWhatWasSeen) {
    RestartWatch never;
    never.scanned(true, 31s);
    EXPECT_EQ(never.failure(), "it answered every scan for 30 s after the transfer: it did not restart");
    RestartWatch gone;
    gone.scanned(false, 1s);
    gone.scanned(false, 62s);
    EXPECT_EQ(gone.failure(), "it went quiet and did not answer a scan again within 60 s");
}

struct VersionCase {
    const char* name;
    DeviceVersions after;
    // Accepts identical versions, but does not lift the check of expect.
    bool allow_same;
    // Text that must occur in the platform or the application version after the upgrade; empty
    // when nothing particular is expected.
    std::optional<std::string> expect;
    // The exact message, or empty when the versions are accepted.
    std::optional<std::string> problem;
};

class VersionProblem : public ::testing::TestWithParam<VersionCase> {};

// The versions before are the same for all cases, so each case differs only in what the device
// reports afterwards and in the two options.
TEST_P(VersionProblem, theVersionsAfterMustShowTheNewImage) {
    const DeviceVersions before{"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"};
    const VersionCase& c = GetParam();
    EXPECT_EQ(version_problem(before, c.after, c.allow_same, c.expect), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionProblem,
    ::testing::Values(
        VersionCase{"newApplication", {"V0.1.0.2", "V0.4.0.5", "2020-04-16 10:30"}, false, {}, {}},
        VersionCase{"newBuildOfTheSameVersions", {"V0.1.0.2", "V0.3.0.4", "2024-05-06 07:08"}, false, {}, {}},
        VersionCase{"same",
                    {"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"},
                    false,
                    {},
                    "the versions after are those before (V0.1.0.2 / V0.3.0.4, compiled 2020-04-16 10:30); "
                    "--allow-same-version accepts a re-flash of the same image"},
        VersionCase{"sameAllowed", {"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"}, true, {}, {}},
        VersionCase{"expectedInTheApplication", {"V0.1.0.2", "V0.4.0.5", ""}, false, "V0.4", {}},
        VersionCase{"expectedInThePlatform", {"V0.2.0.0", "V0.3.0.4", ""}, false, "0.2.0", {}},
        VersionCase{"expectedInNeither",
                    {"V0.1.0.2", "V0.4.0.5", ""},
                    false,
                    "V0.5",
                    "neither version after (V0.1.0.2 / V0.4.0.5) contains V0.5"},
        VersionCase{"sameAllowedButNotTheExpected",
                    {"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"},
                    true,
                    "V0.4.0.5",
                    "neither version after (V0.1.0.2 / V0.3.0.4) contains V0.4.0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// The order is that of first appearance, not sorted: 202 stays ahead of 201.
TEST(DistinctDevices, keepsTheFirstOfEachAddressInOrder) {
    EXPECT_EQ(distinct_devices({"192.168.1.202", "192.168.1.201", "192.168.1.202", "192.168.1.201"}),
              (std::vector<std::string>{"192.168.1.202", "192.168.1.201"}));
}

// The bar takes the columns left after the device, the percentage and a fixed room for rate and
// time. At 79 columns that is 32, and 37% of 32 is 11.84, cut to 11 marks. At 60 columns it is 13,
// giving 4 marks.
TEST(Progress, barFillsTheLineAndShowsRateAndTimeLeft) {
    ProgressState state{"192.168.1.201", "", 37, 412.0 * 1024, 3s};
    EXPECT_EQ(progress_line(state, 79), "192.168.1.201  [###########.....................]   37%  412 KB/s  0:03 left");
    // A narrow terminal: a shorter bar, then none.
    EXPECT_EQ(progress_line(state, 60), "192.168.1.201  [####.........]   37%  412 KB/s  0:03 left");
    // Only 3 columns would be left for a bar here, so it is dropped and the figures stay.
    EXPECT_EQ(progress_line(state, 50), "192.168.1.201   37%  412 KB/s  0:03 left");
    // Rate and time left go next; device and percentage take 19 of the 20 columns.
    EXPECT_EQ(progress_line(state, 20), "192.168.1.201   37%");
    // Before the first rate, the percentage alone; before the transfer, the phase.
    EXPECT_EQ(progress_line({"10.0.0.7", "", 100, {}, {}}, 79),
              "10.0.0.7  [#####################################]  100%");
    EXPECT_EQ(progress_line({"10.0.0.7", "", 100, {}, {}}, 30), "10.0.0.7  100%");
    // The bar keeps its length while the figures come and change.
    const std::string early = progress_line({"192.168.1.201", "", 3, {}, {}}, 79);
    // These figures use the whole reserved room, so the line is exactly 79 columns long. Without
    // that reserve the bar would shrink once the first rate arrived.
    const std::string later = progress_line({"192.168.1.201", "", 64, 9.5 * 1024 * 1024, 3723s}, 79);
    EXPECT_EQ(early.find(']'), later.find(']')) << early << "\n" << later;
    EXPECT_EQ(progress_line({"10.0.0.7", "connecting", 0, {}, {}}, 79), "10.0.0.7  connecting");
}

// The start is excluded and the end included: 15 to 42 gives 20, 30 and 40, and 40 to 40 gives
// nothing. Passing the previous percentage as the next start therefore logs each step once, even
// when an update jumps over several.
TEST(Progress, aLogGetsALineForEveryTenPercentCrossed) {
    EXPECT_EQ(ten_percent_steps(0, 9), (std::vector<int>{}));
    EXPECT_EQ(ten_percent_steps(0, 10), (std::vector<int>{10}));
    EXPECT_EQ(ten_percent_steps(15, 42), (std::vector<int>{20, 30, 40}));
    EXPECT_EQ(ten_percent_steps(40, 40), (std::vector<int>{}));
    EXPECT_EQ(ten_percent_steps(95, 100), (std::vector<int>{100}));
    EXPECT_EQ(ten_percent_steps(0, 100).size(), 10u);
}

// Rates use steps of 1024, with a decimal only for MB/s. A clock shows hours only when there are
// some: 3723 s is 1:02:03. An elapsed time keeps tenths of a second at 119.9 s but has switched to
// minutes and seconds by 125 s.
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
