/*
 * Drives the command line program as a child process against devices that live in network
 * namespaces of their own. SetUp reads the device addresses and output directory from the
 * environment and finds a process for each device; the tests then run the program, signal devices
 * or send datagrams from their side. Output gathers in RunningCli each time it is asked for, and
 * what a device did is read from its files in the output directory. Devices are numbered from 1,
 * as in dev1, while the vectors start at 0.
 */
#include "cli_lane.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace marovex::testing {

namespace fs = std::filesystem;

namespace {

// Where the datagrams sent from a device's namespace go.
constexpr const char* kPc = "192.168.1.10";

} // namespace

void CliLane::SetUp() {
    std::istringstream devices(environment("TESTLAN_DEVICES"));
    for (std::string address; devices >> address;)
        m_devices.push_back(address);
    m_out = environment("TESTLAN_OUT");
    for (std::size_t k = 1; k <= m_devices.size(); ++k) {
        m_pids.push_back(static_cast<pid_t>(process_in_namespace(static_cast<int>(k))));
        ASSERT_GT(m_pids.back(), 0) << "no process in the namespace dev" << k;
    }
}

void CliLane::TearDown() {
    // A device that a test stopped with SIGSTOP would stay stopped otherwise; for a running one
    // SIGCONT changes nothing.
    for (const pid_t pid : m_pids)
        if (pid > 0)
            kill(pid, SIGCONT);
    if (HasFailure())
        for (std::size_t k = 1; k <= m_devices.size(); ++k)
            std::fprintf(stderr, "== events of device %zu (%s)\n%s", k, m_devices[k - 1].c_str(),
                         device_events(static_cast<int>(k)).c_str());
}

namespace {

// The program under test: this build's, or the one MAROVEX_CLI names (the Windows build's
// marovex-cli.exe under wine, through a runner of scripts/test-windows).
QString cli_program() {
    const char* other = std::getenv("MAROVEX_CLI");
    return other && *other ? QString::fromLocal8Bit(other) : QStringLiteral(MAROVEX_CLI);
}

} // namespace

RunningCli::RunningCli(const QStringList& args) {
    m_process.setProgram(cli_program());
    m_process.setArguments(args);
    m_process.start();
    EXPECT_TRUE(m_process.waitForStarted(10000)) << "marovex-cli did not start";
}

// Ends a program that a test left running, for example after a fatal assertion, and waits so that
// no child outlives the object.
RunningCli::~RunningCli() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

namespace {

// A Windows program writes its console lines with CR LF (the C runtime's text mode).
void take_lines(std::string& into, std::string& raw, const QByteArray& more) {
    // The raw bytes are kept and converted anew each time, because a CR may come at the end of one
    // read and its LF only with the next.
    raw += more.toStdString();
    if (!std::getenv("MAROVEX_CLI_CRLF")) {
        into = raw;
        return;
    }
    into.clear();
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            into += raw[i];
}

} // namespace

void RunningCli::take_output() {
    take_lines(m_out, m_raw_out, m_process.readAllStandardOutput());
    take_lines(m_err, m_raw_err, m_process.readAllStandardError());
}

// Returns what has arrived so far. The reference is to a member that later calls rewrite, so copy
// it to compare two moments.
const std::string& RunningCli::out() {
    take_output();
    return m_out;
}

const std::string& RunningCli::err() {
    take_output();
    return m_err;
}

void RunningCli::interrupt(int signal_number) {
    const qint64 pid = m_process.processId();
    // processId is 0 once the program has ended, and kill with 0 would signal the test's own
    // process group.
    ASSERT_GT(pid, 0);
    kill(static_cast<pid_t>(pid), signal_number);
}

// A program that overruns the bound is killed and fails the test, but its output is still
// returned. The code is -1 when it did not exit normally.
CliRun RunningCli::finish(std::chrono::seconds bound) {
    QElapsedTimer timer;
    timer.start();
    while (m_process.state() != QProcess::NotRunning && timer.elapsed() < bound.count() * 1000)
        m_process.waitForFinished(100);
    if (m_process.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "marovex-cli did not end within " << bound.count() << " s";
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // After the end, so that the last lines are included.
    take_output();
    return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1, m_out, m_err};
}

CliRun CliLane::run_cli(const QStringList& args, std::chrono::seconds bound) {
    RunningCli cli(args);
    return cli.finish(bound);
}

// Tests the condition before the clock, so one that already holds succeeds at once. done runs
// again about every 20 ms and has to bear repeated calls.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds bound) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > bound.count() * 1000)
            return false;
        // An event loop instead of a sleep, so that Qt objects in this thread keep getting their
        // events while the test waits.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void CliLane::send_from_device(int k, std::uint16_t port, const std::string& bytes) {
    send_burst_from_device(k, port, {bytes});
}

// Forks so that only the child enters the device's namespace; the test process stays in its own.
// The datagrams leave in order from one socket, hence one source port.
void CliLane::send_burst_from_device(int k, std::uint16_t port, const std::vector<std::string>& datagrams) {
    // Built before the fork, as the child must not allocate memory.
    const std::string ns = "/run/netns/dev" + std::to_string(k);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls here: the child of a process with threads.
        const int ns_fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns_fd < 0 || setns(ns_fd, CLONE_NEWNET) != 0)
            _exit(2);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, kPc, &to.sin_addr);
        for (const std::string& bytes : datagrams)
            if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
                static_cast<ssize_t>(bytes.size()))
                _exit(3);
        _exit(0);
    }
    // Exit status 2 means that the namespace could not be entered, 3 that a datagram was not sent
    // whole.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a datagram of device " << k << " was refused";
}

bool udp_port_taken(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The address is left at zero, meaning any local address, so a socket on the port at one
    // address is enough to make bind fail.
    const bool taken = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return taken;
}

std::string CliLane::device_events(int k) const { return read_file(m_out / ("dev" + std::to_string(k) + ".log")); }

void CliLane::signal_device(int k, int signal) {
    const pid_t pid = m_pids.at(static_cast<std::size_t>(k - 1));
    ASSERT_GT(pid, 0); // never 0 or below: that would signal the whole LAN
    ASSERT_EQ(kill(pid, signal), 0);
}

// The summary file appearing is the sign that the device has ended its work. A missing one is
// recorded as a failure without leaving the function.
Summary CliLane::stop_device(int k) {
    const fs::path path = m_out / ("dev" + std::to_string(k) + ".summary");
    signal_device(k, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return fs::exists(path); })) << "no summary of device " << k;
    return read_summary(path);
}

} // namespace marovex::testing
