// marovex-cli as a program, for what it does before it talks to any device: help, the version,
// usage errors, a firmware file it cannot use, a log port in use, a collector it cannot resolve,
// a device that does not answer, and Ctrl+C. Runs in a private network namespace, like every test
// that starts the program.
#include "base/version.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CliRun {
    int status = -1; // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// Runs marovex-cli with `args`; `after_start` (if any) runs once it has started, with its pid.
// With a `prefix`, that command runs marovex-cli (found in PATH): {"unshare", "-n"}.
CliRun run_cli(const std::vector<std::string>& args, std::chrono::seconds bound = 30s,
               const std::function<void(pid_t)>& after_start = {}, const std::vector<std::string>& prefix = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv;
        for (const std::string& word : prefix)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(const_cast<char*>(MAROVEX_CLI));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (after_start)
        after_start(pid);
    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_pipes = 2;
    while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    if (open_pipes > 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "marovex-cli did not end within " << bound.count() << " s";
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// True once a UDP socket of this network namespace is bound to `port` (within `bound`).
bool udp_port_bound(std::uint16_t port, std::chrono::seconds bound) {
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        std::ifstream table("/proc/net/udp");
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            // "  sl  local_address rem_address ...": the local address is the second field.
            std::istringstream fields(line);
            std::string slot, address;
            fields >> slot >> address;
            if ((address + " ").find(local) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("marovex-cli-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

TEST_F(Program, helpAndVersionGoToStandardOutputWithStatus0) {
    const CliRun help = run_cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: marovex-cli COMMAND")) << help.out;
    EXPECT_EQ(help.err, "");
    for (const char* command : {"scan", "locate", "version", "box-state", "set-ip", "upgrade", "logs"}) {
        const CliRun run = run_cli({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_TRUE(run.out.starts_with(std::string("Usage: marovex-cli ") + command)) << run.out;
    }
    const CliRun version = run_cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "marovex-cli " + std::string(marovex::base::kFullVersion) + "\n");
}

TEST_F(Program, usageErrorsExit2WithTheProblemAndTheUsage) {
    const CliRun run = run_cli({"version", "192.168.1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("marovex-cli: not an IPv4 address: 192.168.1\n"
                                    "Usage: marovex-cli version IP [--json]\n"))
        << run.err;
    const CliRun unknown = run_cli({"upgrade", "fw.bin", "192.168.1.201", "--fast"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("marovex-cli: unknown option: --fast\nUsage: marovex-cli upgrade"))
        << unknown.err;
}

TEST_F(Program, aFirmwareFileThatCannotBeUsedFailsBeforeAnyDevice) {
    const fs::path missing = m_dir / "missing.bin";
    const fs::path empty = m_dir / "empty.bin";
    std::ofstream{empty};
    for (const auto& [file, problem] :
         {std::pair{missing, "cannot open " + missing.string()}, std::pair{empty, empty.string() + " is empty"},
          std::pair{m_dir, m_dir.string() + " is a directory"}}) {
        const CliRun run = run_cli({"upgrade", file.string(), "127.0.0.1"});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.err, "marovex-cli: " + problem + "\n");
        EXPECT_EQ(run.out, "") << "no table: nothing ran";
    }
}

TEST_F(Program, aLogPortInUseSaysTheWindowMayBeRunning) {
    const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6085);
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const fs::path log_dir = m_dir / "log";
    const CliRun run = run_cli({"logs", "--log-dir", log_dir.string(), "--for", "5"});
    close(taken);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "marovex-cli: UDP port 6085: Could not bind socket. Address and port are already in use. "
                       "The window (or another 'marovex-cli logs') may be running.\n");
    EXPECT_FALSE(fs::exists(log_dir)) << "nothing half done";
}

TEST_F(Program, aCollectorThatCannotBeResolvedFailsBeforeTheLogPorts) {
    const CliRun run = run_cli({"logs", "--syslog", "tcp://collector.invalid:6514", "--for", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("marovex-cli: cannot resolve the collector collector.invalid")) << run.err;
}

// The TLS files are read before anything goes out; a bad one is a failure that names it, and the
// text of a key file never reaches the output.
TEST_F(Program, tlsFilesThatCannotBeUsedFailAtStart) {
    const fs::path not_pem = m_dir / "not.pem";
    std::ofstream(not_pem) << "SECRET-KEY-MATERIAL 0123456789\n";
    const std::string missing = (m_dir / "missing.pem").string();
    const struct {
        std::vector<std::string> options;
        std::string err_starts;
    } cases[] = {
        {{"--ca", missing}, "marovex-cli: cannot read the CA file " + missing + ": "},
        {{"--ca", not_pem.string()}, "marovex-cli: no PEM certificate in the CA file " + not_pem.string() + "\n"},
        {{"--cert", not_pem.string(), "--key", not_pem.string()},
         "marovex-cli: no PEM certificate in the client certificate " + not_pem.string() + "\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{
            "logs", "--log-dir", (m_dir / "log").string(), "--syslog", "tls://127.0.0.1:10999", "--for", "5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.err_starts)) << run.err;
        EXPECT_EQ(run.err.find("SECRET-KEY-MATERIAL"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("connect"), std::string::npos) << run.err;
    }
}

TEST_F(Program, aDeviceThatDoesNotAnswerFailsAfter3Seconds) {
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = run_cli({"version", "127.0.0.1"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "marovex-cli: 127.0.0.1 did not answer the version query within 3 s\n");
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 20s);
}

// SIGINT, SIGTERM and SIGHUP each end a run as Ctrl+C does: the summary, then 128 + the signal.
TEST_F(Program, aSignalEndsTheLogsWithTheirSummaryAndItsOwnStatus) {
    for (const auto& [signal_number, status] :
         {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(signal_number));
        const fs::path log_dir = m_dir / ("log" + std::to_string(signal_number));
        const CliRun run = run_cli({"logs", "--log-dir", log_dir.string()}, 30s, [&](pid_t pid) {
            std::this_thread::sleep_for(1s);
            kill(pid, signal_number);
        });
        EXPECT_EQ(run.status, status) << run.err;
        EXPECT_NE(run.err.find("marovex-cli: recording in " + log_dir.string() + "/"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" lines, in " + log_dir.string() + "/"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no device, no device line";

        // The same status for any command that a signal ends.
        const CliRun scan = run_cli({"scan", "--wait", "20"}, 30s, [&](pid_t pid) {
            std::this_thread::sleep_for(1s);
            kill(pid, signal_number);
        });
        EXPECT_EQ(scan.status, status) << scan.err;
    }
}

// A directory that takes no file: nothing is received, each place tried is named, status 1.
TEST_F(Program, aLogDirectoryThatTakesNoFileFailsBeforeRecording) {
    std::ofstream(m_dir / "plain-file") << "x";
    const fs::path log_dir = m_dir / "plain-file" / "log";
    const CliRun run = run_cli({"logs", "--log-dir", log_dir.string(), "--for", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "marovex-cli: cannot write a log file in " + log_dir.string() +
                           ": Not a directory\nmarovex-cli: nothing recorded: no place takes the log file\n");
    EXPECT_EQ(run.out, "");
}

// Without a connected network card no device can be told to send here: the reason goes to
// standard error and the file, and the run fails.
TEST_F(Program, logsWithoutANetworkCardFail) {
    const fs::path log_dir = m_dir / "log";
    const CliRun run = run_cli({"logs", "--log-dir", log_dir.string(), "--for", "1"}, 30s, {}, {"unshare", "-n"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "") << "diagnostics are no device lines";
    EXPECT_NE(run.err.find("marovex-cli: 日志接收注册发送失败: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("marovex-cli: no network card took the log receiver registration"), std::string::npos)
        << run.err;
}

// The system's range for automatic ports narrowed to the log ports (in this test's private
// network): logs binds its fixed ports before the control client takes a free one.
TEST_F(Program, logsStartWhateverPortsTheSystemWouldGiveTheControlClient) {
    const fs::path range_file = "/proc/sys/net/ipv4/ip_local_port_range";
    std::string original;
    std::getline(std::ifstream(range_file), original);
    ASSERT_FALSE(original.empty());
    for (const char* range : {"32776 32777", "32776 32776", "1234 1234", "6085 6085", "58888 58888"}) {
        SCOPED_TRACE(range);
        std::ofstream(range_file) << range << "\n";
        const fs::path log_dir = m_dir / "log";
        const CliRun run = run_cli({"logs", "--log-dir", log_dir.string(), "--for", "1"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    std::ofstream(range_file) << original << "\n";
}

// One table of exit statuses: --help shows it, and the manual page and the README list the same.
TEST_F(Program, theExitStatusesAreTheSameInTheHelpTheManualAndTheReadme) {
    const CliRun help = run_cli({"--help"});
    const auto text_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string manual = text_of(fs::path(MAROVEX_SOURCE_DIR) / "packaging" / "marovex-cli.1.in");
    const std::string readme = text_of(fs::path(MAROVEX_SOURCE_DIR) / "README.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    const std::pair<std::string, std::string> rows[] = {
        {"0", "success"},
        {"1", "a failure (a device that does not answer, a file that fails, a port in use, lost lines)"},
        {"2", "a usage error"},
        {"128+N", "ended by signal N: 130 SIGINT (Ctrl+C), 143 SIGTERM, 129 SIGHUP"},
    };
    for (const auto& [status, meaning] : rows) {
        std::string padded = status;
        padded.resize(7, ' ');
        EXPECT_NE(help.out.find("\n  " + padded + meaning + "\n"), std::string::npos) << status << "\n" << help.out;
        EXPECT_NE(manual.find(".TP\n" + status + "\n" + meaning + "\n"), std::string::npos) << status;
        EXPECT_NE(readme.find("| " + status + " | " + meaning + " |\n"), std::string::npos) << status;
    }
}

// A log file that fills its disk: the lines that did not reach it are counted and the run fails.
// The disk is a tmpfs of 16 KiB in a private mount namespace; the lines come over loopback.
TEST_F(Program, logsFailWhenTheFileStopsTakingLines) {
    const fs::path disk = m_dir / "disk";
    fs::create_directories(disk);
    const std::string script = "mount -t tmpfs -o size=16k marovex-test " + disk.string() + " && exec \"$0\" \"$@\"";
    const CliRun run =
        run_cli({"logs", "--log-dir", (disk / "log").string()}, 30s,
                [](pid_t pid) {
                    // A datagram sent before the log port is bound is lost, and the file would
                    // never fill.
                    EXPECT_TRUE(udp_port_bound(6085, 20s));
                    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(6085);
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    const std::string line(200, 'f');
                    for (int i = 0; i < 500; ++i) {
                        sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                        if (i % 50 == 49)
                            std::this_thread::sleep_for(20ms);
                    }
                    close(fd);
                    std::this_thread::sleep_for(500ms);
                    kill(pid, SIGINT);
                },
                {"unshare", "-m", "--propagation", "private", "sh", "-c", script});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("marovex-cli: cannot write the log file " + (disk / "log").string() + "/"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" lines did not reach the log file\n"), std::string::npos) << run.err;
}

} // namespace
