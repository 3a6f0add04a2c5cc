#include "netns.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// Widget tests run on the offscreen platform inside a private network namespace, with the
// window's event loop driven by QTest/QTRY_* helpers.
int main(int argc, char** argv) {
    marovex::testing::enter_private_network_or_skip(argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
