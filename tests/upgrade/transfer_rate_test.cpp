/*
 * Checks how a transfer's rate is derived from its records and how rate, percent and remaining
 * bytes become the bar's text. The first group feeds TransferRate a series of (ms, total bytes)
 * pairs and reads the rate once at the end; the second calls progress_text alone with a rate given
 * by the case. An absent rate belongs to both: the first returns it until the records span a
 * second, the second then shows the percent alone.
 */
#include "upgrade/transfer_rate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marovex::upgrade {
namespace {

// ---- The rate over the last second ------------------------------------------------------------

struct RateCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> records; // (ms, bytes sent so far)
    std::optional<double> bytes_per_second;
};

class RateOfRecords : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateOfRecords, isTakenOverTheLastSecondOnceThereIsOne) {
    TransferRate rate;
    for (const auto& [at, bytes] : GetParam().records)
        rate.record(at, bytes);
    const std::optional<double> got = rate.bytes_per_second();
    // Presence is compared before the value, and ASSERT leaves the test on a mismatch, so both
    // optionals hold a value when they are dereferenced below.
    ASSERT_EQ(got.has_value(), GetParam().bytes_per_second.has_value());
    if (got) {
        EXPECT_DOUBLE_EQ(*got, *GetParam().bytes_per_second);
    }
}

// The 32-bit millisecond count passes its maximum between the second and third record: kNearWrap +
// 1000 comes out as 399, and the unsigned difference to kNearWrap is still 1000 ms, which gives
// 2000 bytes per second.
constexpr std::uint32_t kNearWrap = 0xFFFFFFFFu - 600;

INSTANTIATE_TEST_SUITE_P(
    Records, RateOfRecords,
    ::testing::Values(
        RateCase{"none", {}, std::nullopt}, RateCase{"one", {{0, 0}}, std::nullopt},
        RateCase{"underASecond", {{0, 0}, {250, 1000}, {500, 2000}, {750, 3000}}, std::nullopt},
        RateCase{"aSecond", {{0, 0}, {250, 1000}, {500, 2000}, {750, 3000}, {1000, 4000}}, 4000.0},
        // The base is the newest record at least a second old: the first, faster second is gone.
        RateCase{"slidesWithTheTransfer",
                 {{0, 0},
                  {250, 10000},
                  {500, 20000},
                  {750, 30000},
                  {1000, 40000},
                  {1250, 41000},
                  {1500, 42000},
                  {1750, 43000},
                  {2000, 44000}},
                 4000.0},
        RateCase{"stalled", {{0, 0}, {500, 5000}, {1000, 8000}, {1500, 8000}, {2000, 8000}}, 0.0},
        RateCase{"unevenTicks", {{0, 0}, {300, 900}, {1300, 3900}}, 3000.0},
        RateCase{"acrossTheTickWrap", {{kNearWrap, 0}, {kNearWrap + 500, 1000}, {kNearWrap + 1000, 2000}}, 2000.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferRate, resetStartsOver) {
    TransferRate rate;
    rate.record(0, 0);
    rate.record(1000, 5000);
    ASSERT_TRUE(rate.bytes_per_second());
    rate.reset();
    rate.record(5000, 0);
    EXPECT_FALSE(rate.bytes_per_second());
}

// ---- The text of the bar ----------------------------------------------------------------------

struct TextCase {
    const char* name;
    int percent;
    std::optional<double> bytes_per_second;
    std::uint64_t bytes_left;
    const char* text; // UTF-8
};

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, showsPercentRateAndTimeLeft) {
    const TextCase& c = GetParam();
    EXPECT_EQ(progress_text(c.percent, c.bytes_per_second, c.bytes_left), c.text);
}

// Time left is bytes over rate, rounded up: 2.5 s shows as 0:03 in "example", 0.001 s as 0:01 in
// the last case. The rate has one decimal at 1.0 and 6.5 KB/s and is a whole number at 10 and 412.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressText,
    ::testing::Values(TextCase{"example", 37, 412 * 1024.0, 412 * 1024 * 5 / 2, "37%  412 KB/s  剩余 0:03"},
                      TextCase{"noRateYet", 3, std::nullopt, 100000, "3%"}, TextCase{"stalled", 50, 0.0, 100000, "50%"},
                      TextCase{"minutes", 1, 1024.0 * 10, 1024 * 10 * 125, "1%  10 KB/s  剩余 2:05"},
                      TextCase{"slowWithADecimal", 8, 6.5 * 1024, 6656 * 61, "8%  6.5 KB/s  剩余 1:01"},
                      TextCase{"roundedRate", 20, 411.6 * 1024, 0, "20%  412 KB/s  剩余 0:00"},
                      TextCase{"partSecondsRoundUp", 99, 1000.0, 1, "99%  1.0 KB/s  剩余 0:01"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace marovex::upgrade
