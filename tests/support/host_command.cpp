/*
 * Runs a shell command and hands back its exit status and merged output, in one of two builds. The
 * Windows build starts the shell, then polls for a status file under /tmp and collects the output
 * from a second file. The other build reads a pipe to its end and then collects the child's
 * status.
 */
#include "host_command.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace marovex::testing {

#if defined(_WIN32)

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int run_on_host(const std::string& command, std::string* output, int timeout_ms) {
    // The command is placed inside the double-quoted argument of sh -c, where another quote would
    // end it early.
    if (command.find('"') != std::string::npos)
        return -1;
    // The same file seen from both sides: /tmp/... on the host is Z:\tmp\... to wine. A random
    // name: process ids are per wine server, and each test runs with a server of its own.
    static std::mt19937_64 random{std::random_device{}()};
    const std::string name = "/tmp/marovex-host-" + std::to_string(random());
    const std::string windows_name = "Z:" + name;
    std::remove((windows_name + ".rc").c_str());
    // The parentheses put all of the command's output into one file and keep an exit inside it
    // from skipping the echo. The rename comes last, so once the .rc file appears, its status is
    // complete.
    std::string line = "/bin/sh -c \"( " + command + " ) >" + name + ".out 2>&1; echo $? >" + name + ".tmp; mv " +
                       name + ".tmp " + name + ".rc\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1; // no wine, or no /bin/sh: not on a Linux host
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (process.hThread)
        CloseHandle(process.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string status;
    // A missing file reads as an empty string, which here means not finished yet.
    while ((status = read_all(windows_name + ".rc")).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (output)
        *output = read_all(windows_name + ".out");
    std::remove((windows_name + ".rc").c_str());
    std::remove((windows_name + ".out").c_str());
    try {
        // Parsing stops at the newline that echo adds, so "3\n" gives 3.
        return std::stoi(status);
    } catch (const std::exception&) {
        return -1;
    }
}

#else

int run_on_host(const std::string& command, std::string* output, int /*timeout_ms*/) {
    FILE* pipe = popen(("( " + command + " ) 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    // Draining the pipe before pclose keeps a command with much output from blocking on a full
    // pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    // pclose returns a wait status, not the exit code: on Linux, exit 3 arrives as 768 and is
    // unpacked to 3. A shell ended by a signal gives -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

} // namespace marovex::testing
