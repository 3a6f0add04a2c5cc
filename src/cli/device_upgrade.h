#pragma once

#include "cli/upgrade_report.h"
#include "service/lane_endpoints.h"
#include "service/upgrade_runner.h"
#include "upgrade/transfer_rate.h"
#include "upgrade/upgrade_job.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marovex::cli {

class Console;

// One device's upgrade: the window's job on endpoints of its own, driven as a technician drives
// the page (open, then download with the file), followed through the job's progress values,
// watched for the phases the job leaves unbounded, and shown as progress. It runs from the event
// loop beside any number of others; `ended` is called (from the event loop) once it has
// succeeded or failed. Destroying it closes the link and the file.
class DeviceUpgrade final : public service::UpgradeView {
public:
    using Clock = std::chrono::steady_clock;

    // How often the progress is taken and shown.
    static constexpr std::chrono::milliseconds kTick{250};

    DeviceUpgrade(std::string ip, std::string file, std::uint64_t size, Console& console, std::function<void()> ended);
    ~DeviceUpgrade() override;
    DeviceUpgrade(const DeviceUpgrade&) = delete;
    DeviceUpgrade& operator=(const DeviceUpgrade&) = delete;

    // Opens the link; the rest follows from the event loop.
    void start();

    bool ended() const { return m_phase == Phase::done || m_phase == Phase::failed; }

    // The outcome once ended().
    void take(DeviceResult& result) const;

    // Where Ctrl+C found it.
    std::string interrupted_detail() const;

    // When the device took the end of the image and began to write it.
    Clock::time_point finished_at() const { return m_transfer_end; }

    // The terminal's line for it.
    const std::string& status_line() const { return m_status_line; }

    void show(const upgrade::Action& action) override;
    void choose_file(std::function<void(std::optional<std::string>)> done) override { done(m_file); }

private:
    enum class Phase { connecting, starting, transferring, finishing, done, failed };

    void post(upgrade::Event event);
    void enter(Phase phase);
    void fail(std::string detail);
    void follow();
    void retry_connect();
    std::uint64_t bytes_sent() const;
    int percent() const;
    void tick();
    void show_progress();
    void phase_line(const std::string& text);

    std::string m_ip;
    std::string m_file;
    std::uint64_t m_size;
    Console& m_console;
    std::function<void()> m_ended;

    QObject m_context; // the queued events and retries end with it
    service::UpgradeEndpoints m_endpoints;
    QTimer m_tick;

    Phase m_phase = Phase::connecting;
    Clock::time_point m_phase_since{};
    Clock::time_point m_transfer_start{};
    Clock::time_point m_transfer_end{};
    Clock::time_point m_last_block_at{};
    upgrade::JobProgress m_progress;
    int m_connects_seen = 0;
    int m_failures_seen = 0;
    std::uint64_t m_last_bytes = 0;
    int m_tries = 1;
    int m_reported_percent = 0;
    std::string m_detail;
    std::string m_status_line;
    upgrade::TransferRate m_rate;

    std::unique_ptr<service::UpgradeRunner> m_runner; // last: it goes first
};

} // namespace marovex::cli
