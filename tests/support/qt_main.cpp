#include "netns.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Widget tests run on the offscreen platform inside a private network namespace, with the
// window's event loop driven by QTest/QTRY_* helpers.
int main(int argc, char** argv) {
    marovex::testing::enter_private_network_or_skip(argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime directory; CI and root shells often have none.
        const std::string dir = "/tmp/marovex-test-runtime-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
