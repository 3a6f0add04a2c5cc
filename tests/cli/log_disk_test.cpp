// marovex-cli logs on a disk that fills up: the log directory is a small tmpfs of the test's own
// (in a private mount namespace), a real rsyslog on the loopback takes the lines over TCP. When
// the tmpfs is full the program says so once, every line still reaches the collector, and once
// space is freed the file is written again within the minute of its retry; the lines it missed
// make the run's status 1. Runs in a private network namespace, like every test that starts the
// program.
#include "rsyslog_collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace marovex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void send_line(const std::string& text) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6085);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

// Bytes into `path` until the file system refuses them.
void fill(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (write(fd, block.data(), size) > 0) {
        }
    }
    close(fd);
}

class LogDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // A mount namespace of this process: the tmpfs is seen by it and its children only.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        m_dir = fs::temp_directory_path() / ("marovex-log-disk-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "disk");
        ASSERT_EQ(mount("tmpfs", (m_dir / "disk").c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
        m_collector = std::make_unique<RsyslogCollector>(
            RsyslogCollector::Options{m_dir / "rsyslog", "127.0.0.1", 10514, 10601, {}, 30s});
        ASSERT_NO_THROW(m_collector->start());
    }
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (HasFailure() && !m_dir.empty())
            std::fprintf(stderr, "marovex-cli's standard error:\n%s\n", err().c_str());
        m_collector.reset();
        if (!m_dir.empty()) {
            umount2((m_dir / "disk").c_str(), MNT_DETACH);
            fs::remove_all(m_dir);
        }
    }

    void start_cli(const std::vector<std::string>& args) {
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open((m_dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((m_dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(MAROVEX_CLI)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(MAROVEX_CLI, argv.data());
            _exit(127);
        }
    }
    int stop_cli() {
        kill(m_pid, SIGINT);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const { return read_all(m_dir / "err.txt"); }
    std::string log_file() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(m_dir / "disk" / "log"))
            all += read_all(entry.path());
        return all;
    }
    // Every text of `sent` reached the collector (some more than once: see the first line).
    bool collected_all(const std::set<std::string>& sent) const {
        std::set<std::string> got;
        for (const CollectedMessage& m : m_collector->messages())
            got.insert(m.text());
        for (const std::string& text : sent)
            if (!got.count(text))
                return false;
        return true;
    }

    fs::path m_dir;
    std::unique_ptr<RsyslogCollector> m_collector;
    pid_t m_pid = -1;
};

TEST_F(LogDisk, aFullDiskIsReportedOnceTheLinesGoOnAndTheFileIsWrittenAgainOnceThereIsRoom) {
    start_cli({"logs", "--log-dir", (m_dir / "disk" / "log").string(), "--syslog", "tcp://127.0.0.1:10601"});
    ASSERT_TRUE(wait_until([&] { return err().find("connected to tcp://127.0.0.1:10601") != std::string::npos; }, 30s));
    std::set<std::string> sent;
    auto line = [&](const std::string& text) {
        send_line(text);
        sent.insert(text);
    };
    // A datagram sent before the log port is bound is lost: the first line is sent until it is in.
    ASSERT_TRUE(wait_until(
        [&] {
            send_line("before");
            return fs::exists(m_dir / "disk" / "log") && log_file().find("before") != std::string::npos;
        },
        30s));
    sent.insert("before");

    fill(m_dir / "disk" / "filler");
    // The log file's last page may still take a few lines: lines until the write fails.
    int i = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            for (int k = 0; k < 20; ++k)
                line("while full " + std::to_string(i++));
            std::this_thread::sleep_for(100ms);
            return err().find("cannot write the log file") != std::string::npos;
        },
        30s))
        << err();
    const std::string first_missed = "while full " + std::to_string(i - 1);
    EXPECT_NE(err().find("No space left on device"), std::string::npos) << err();
    EXPECT_TRUE(wait_until([&] { return collected_all(sent); }, 60s));

    fs::remove(m_dir / "disk" / "filler");
    // The retry comes within a minute of the failure; a line a second until one reaches the file.
    int n = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            line("after " + std::to_string(n++));
            std::this_thread::sleep_for(1s);
            return log_file().find("after ") != std::string::npos;
        },
        120s))
        << err();
    EXPECT_EQ(count_of(err(), "cannot write the log file"), 1u) << err();
    EXPECT_EQ(count_of(err(), "written again;"), 1u) << err();
    const std::string file = log_file();
    EXPECT_EQ(file.find(first_missed + "\r\n"), std::string::npos);
    EXPECT_NE(file.find("before\r\n"), std::string::npos);
    // Every line reached the collector, the ones while the disk was full too.
    EXPECT_TRUE(wait_until([&] { return collected_all(sent); }, 60s));
    // The lines the file missed make the run a failure, said in its summary.
    EXPECT_EQ(stop_cli(), 1) << err();
    EXPECT_NE(err().find(" lines did not reach the log file\n"), std::string::npos) << err();
}

} // namespace
} // namespace marovex::testing
