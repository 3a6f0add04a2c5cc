#include "lan_harness.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The main of the reliability tests: the program moves itself onto a private test LAN of its own
// (scripts/testlan with MAROVEX_TEST_LAN_ARGS, the devices built from MAROVEX_DEVSIM), then runs
// the real window offscreen in the LAN's PC namespace.
int main(int argc, char** argv) {
    std::vector<std::string> lan_args{"--devsim", MAROVEX_DEVSIM};
    std::istringstream words(MAROVEX_TEST_LAN_ARGS);
    for (std::string word; words >> word;)
        lan_args.push_back(word);
    marovex::testing::enter_test_lan_or_skip(argc, argv, MAROVEX_TESTLAN, lan_args);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
