/*
 * Runs the tests once the private network check lets the process continue.
 */
#include "netns.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    marovex::testing::enter_private_network_or_skip(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
