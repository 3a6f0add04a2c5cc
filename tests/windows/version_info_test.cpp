#include "shell/caption.h"

#include <gtest/gtest.h>

namespace {

using marovex::shell::build_suffix;
using marovex::shell::executable_build_number;

#ifdef MAROVEX_TEST_BUILD

// Built with a version resource of file version 1.0.9.MAROVEX_TEST_BUILD; the caption then ends
// in MAROVEX_TEST_SUFFIX.
TEST(VersionResource, buildNumberIsTheFourthNumberOfTheFileVersion) {
    const auto build = executable_build_number();
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(*build, unsigned{MAROVEX_TEST_BUILD});
    EXPECT_EQ(build_suffix(*build), MAROVEX_TEST_SUFFIX);
}

#else

// Built without a version resource: no build number, so the caption keeps its text.
TEST(VersionResource, executableWithoutOneHasNoBuildNumber) {
    EXPECT_FALSE(executable_build_number().has_value());
}

#endif

} // namespace
