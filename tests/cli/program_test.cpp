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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
CliRun run_cli(const std::vector<std::string>& args, std::chrono::seconds bound = 30s,
               const std::function<void(pid_t)>& after_start = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv{const_cast<char*>(MAROVEX_CLI)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(MAROVEX_CLI, argv.data());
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

TEST_F(Program, ctrlCEndsTheLogsWithTheirSummary) {
    const fs::path log_dir = m_dir / "log";
    const CliRun run = run_cli({"logs", "--log-dir", log_dir.string()}, 30s, [](pid_t pid) {
        std::this_thread::sleep_for(1s);
        kill(pid, SIGINT);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" lines, "), std::string::npos) << run.err;
}

} // namespace
