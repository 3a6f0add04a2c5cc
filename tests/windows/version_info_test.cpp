#include "base/caption.h"

#include <gtest/gtest.h>

// Each test executable of this source is built with its own version resource, or none
// (MAROVEX_TEST_BUILD: the fourth number of the file version 1.0.9.x it carries).

namespace {

using marovex::base::build_suffix;
using marovex::base::executable_build_number;

#ifndef MAROVEX_TEST_BUILD

TEST(VersionResource, absent_noBuildNumberSoTheCaptionStaysAsItIs) {
    EXPECT_FALSE(executable_build_number().has_value());
}

#else

void expect_caption_suffix(unsigned build, const char* suffix) {
    const auto read = executable_build_number();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, build);
    EXPECT_EQ(build_suffix(*read), suffix);
}

#if MAROVEX_TEST_BUILD == 7
TEST(VersionResource, fileVersion1_0_9_7_givesBuild0007) { expect_caption_suffix(7, "(build:0007)"); }
#elif MAROVEX_TEST_BUILD == 65535
TEST(VersionResource, fileVersion1_0_9_65535_givesBuild65535) { expect_caption_suffix(65535, "(build:65535)"); }
#else
#error "a version resource test without its expected caption suffix"
#endif

#endif

} // namespace
