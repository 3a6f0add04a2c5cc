#pragma once

// The test LAN around a case of marovex-cli: the devices scripts/testlan made (their processes,
// namespaces, event logs and summaries), datagrams sent from a device's network, and the program
// run as a child with its output and exit status.
#include "lan_devices.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace marovex::testing {

struct CliRun {
    int status = -1; // the exit status; -1 when it crashed or was killed
    std::string out;
    std::string err;
};

// Waits (running the event loop) until `done` holds; false after `bound`.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds{20});

// True while some program holds UDP `port` on this PC (marovex-cli logs, once it has bound).
bool udp_port_taken(std::uint16_t port);

// marovex-cli running as a child of the test.
class RunningCli {
public:
    explicit RunningCli(const QStringList& args);
    ~RunningCli();

    // What it has written so far.
    const std::string& out();
    const std::string& err();
    qint64 pid() const { return m_process.processId(); }
    // Ctrl+C, or another signal.
    void interrupt(int signal_number = 2);
    // Waits for its end (killing it after `bound`, a failure).
    CliRun finish(std::chrono::seconds bound = std::chrono::seconds{120});

private:
    void take_output();

    QProcess m_process;
    std::string m_out; // as the lines would be on Linux
    std::string m_err;
    std::string m_raw_out; // as the program wrote them
    std::string m_raw_err;
};

class CliLane : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string device(int k) const { return m_devices.at(static_cast<std::size_t>(k - 1)); }
    std::size_t device_count() const { return m_devices.size(); }
    const std::filesystem::path& out_dir() const { return m_out; }

    // Runs marovex-cli to its end (at most `bound`).
    static CliRun run_cli(const QStringList& args, std::chrono::seconds bound = std::chrono::seconds{120});

    // One UDP datagram from device k's network to this PC's `port`, sent from a fresh socket.
    void send_from_device(int k, std::uint16_t port, const std::string& bytes);
    // The datagrams from device k's network to this PC's `port`, back to back from one socket.
    void send_burst_from_device(int k, std::uint16_t port, const std::vector<std::string>& datagrams);

    std::string device_events(int k) const;
    // Ends device k and returns its summary, written as it exits.
    Summary stop_device(int k);
    void signal_device(int k, int signal);

private:
    std::vector<std::string> m_devices;
    std::vector<pid_t> m_pids;
    std::filesystem::path m_out;
};

} // namespace marovex::testing
