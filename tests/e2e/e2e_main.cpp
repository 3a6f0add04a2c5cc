#include "netns.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// The end-to-end cases run as the PC of a test LAN that scripts/testlan built around them, with
// the simulated devices beside it. Anywhere else they would broadcast on the host's network or
// find no devices, so they skip (77) with the reason.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (!listing) {
        if (!std::getenv("TESTLAN_DEVICES") || !std::getenv("TESTLAN_OUT")) {
            std::fprintf(stderr, "SKIPPED: the end-to-end tests run inside scripts/testlan "
                                 "(no TESTLAN_DEVICES or TESTLAN_OUT here)\n");
            return 77;
        }
        if (!marovex::testing::in_private_network()) {
            std::fprintf(stderr, "SKIPPED: not inside a private network namespace (MAROVEX_PRIVATE_NET "
                                 "does not name this one)\n");
            return 77;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!listing && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter: a case name in tests/e2e/CMakeLists.txt is wrong\n");
        return 1;
    }
    return result;
}
