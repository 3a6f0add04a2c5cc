#include "netns.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <filesystem>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// The window writes its log file into the "log" directory beside the executable, which every test
// process of this executable shares; files named in the same millisecond would mix two processes'
// lines. Each process gets a private, empty tmpfs there instead, in a mount namespace of its own.
void private_log_directory() {
    std::error_code error;
    const std::filesystem::path log = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "log";
    if (error)
        return;
    std::filesystem::create_directories(log, error);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    mount("marovex-test-log", log.c_str(), "tmpfs", 0, "size=256m");
}
#else
// Under wine, tests/support/wine-private-net mounts the private log directory (--private-log).
void private_log_directory() {}
#endif

} // namespace

// Widget tests run on the offscreen platform inside a private network namespace, with the
// window's event loop driven by QTest/QTRY_* helpers.
int main(int argc, char** argv) {
    marovex::testing::enter_private_network_or_skip(argc, argv);
    private_log_directory();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(__linux__)
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime directory; CI and root shells often have none.
        const std::string dir = "/tmp/marovex-test-runtime-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
