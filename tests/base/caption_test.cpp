/*
 * Pins down the caption helpers: the build suffix, the title taken from a file name, and the full
 * stop added to messages. The first two are checked with direct calls, the last with a table of
 * named cases.
 */
#include "base/caption.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using marovex::base::application_title;
using marovex::base::build_suffix;
using marovex::base::with_full_stop;

TEST(BuildSuffix, isTheBuildNumberZeroPaddedToFourDigits) {
    EXPECT_EQ(build_suffix(0), "(build:0000)");
    EXPECT_EQ(build_suffix(7), "(build:0007)");
    EXPECT_EQ(build_suffix(12345), "(build:12345)");
    EXPECT_EQ(build_suffix(65535), "(build:65535)");
}

// The cut is at the first dot, not the last, so "Marovex.v2.exe" loses "v2" too. The first letter
// keeps its case.
TEST(ApplicationTitle, isTheFileNameUpToItsFirstDot_laterLettersLowered) {
    EXPECT_EQ(application_title("marovex"), "marovex");
    EXPECT_EQ(application_title("MAROVEX.EXE"), "Marovex");
    EXPECT_EQ(application_title("Marovex.v2.exe"), "Marovex");
    EXPECT_EQ(application_title("MV2_Tool.exe"), "Mv2_tool");
    EXPECT_EQ(application_title(""), "");
}

struct FullStopCase {
    const char* name;
    std::string message;
    std::string shown;
};

class FullStop : public testing::TestWithParam<FullStopCase> {};

// The test is by byte value against '.' (2E): '/' is 2F and gets a stop, ')' is 29 and a blank 20,
// so they get none. The Chinese text ends in A5, which sorts after the dot only when read as
// unsigned.
TEST_P(FullStop, isAppendedWhenTheLastCharacterSortsAfterDot) {
    EXPECT_EQ(with_full_stop(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullStop,
    testing::Values(FullStopCase{"letter", "Host unreachable", "Host unreachable."},
                    FullStopCase{"digit", "error 10065", "error 10065."}, FullStopCase{"slash", "a/", "a/."},
                    FullStopCase{"chinese", "\xE5\xA4\xB1\xE8\xB4\xA5", "\xE5\xA4\xB1\xE8\xB4\xA5."},
                    FullStopCase{"full_stop", "Done.", "Done."},
                    FullStopCase{"parenthesis", "bad value (x)", "bad value (x)"},
                    FullStopCase{"blank", "trailing ", "trailing "}, FullStopCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
