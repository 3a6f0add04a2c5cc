#include "cli/upgrade_batch.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/device_query.h"
#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/target_check.h"
#include "cli/upgrade_report.h"
#include "cli/upgrade_verify.h"
#include "cli/utf8_path.h"
#include "control/upgrade_runner.h"
#include "net/tcp_link.h"
#include "net/udp_client.h"
#include "upgrade/file_system.h"
#include "upgrade/transfer_rate.h"
#include "upgrade/upgrade_job.h"
#include "upgrade/xmodem_block.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>

namespace marovex::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace memo = upgrade::memo;

// The page's edits as the window's design has them: the upgrade and reset ports.
constexpr std::string_view kUpgradePortText = "1234";
constexpr std::string_view kResetPortText = "21003";

// "如打开设备不成功，请重试几次.": the link is opened up to three times, half a second apart.
constexpr int kConnectTries = 3;
constexpr auto kRetryPause = 500ms;
// Bounds of the phases that the job itself leaves open: a connect wait is 4.2 s; the job's start
// window is 15 s; after a regular start no timer watches the blocks, so a transfer without an
// acknowledgement for 15 s (the job's own gap between blocks) has stalled; the finish step waits
// 2 s and closes.
constexpr auto kConnectBound = kConnectTries * (4200ms + kRetryPause) + 5s;
constexpr auto kStartBound = 25s;
constexpr auto kStallBound = 15s;
constexpr auto kFinishBound = 10s;
// After the transfer a scan every second, so that a short restart is seen as well: a device on
// the LAN answers within milliseconds.
constexpr auto kRestartScanEvery = 1s;
constexpr auto kTick = 250ms;

std::string utf8(std::string_view gbk) { return base::utf8_from_gbk(gbk); }

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

// The firmware file before anything goes out: it must open, have a size the job can count in
// blocks, and be readable.
std::variant<std::uint64_t, std::string> check_file(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path_from_utf8(path), error))
        return path + " is a directory";
    upgrade::StdFileSystem files;
    const auto file = files.open_for_reading(path);
    if (!file)
        return "cannot open " + path;
    const auto size = file->size();
    if (!size)
        return "cannot tell the size of " + path;
    if (*size == 0)
        return path + " is empty";
    if (*size > std::numeric_limits<std::int32_t>::max())
        return path + " is too large for the upgrade (" + std::to_string(*size) + " bytes)";
    std::array<std::uint8_t, upgrade::kXmodemDataBytes> block{};
    if (!file->seek(0) || file->read(block) == 0)
        return "cannot read " + path;
    return static_cast<std::uint64_t>(*size);
}

// The image's SHA-256 as 64 lower-case hex digits, or nothing when it cannot be read whole.
std::optional<std::string> file_sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || !file.atEnd())
        return std::nullopt;
    return hash.result().toHex().toStdString();
}

// One device's upgrade: the window's job on endpoints of its own, driven as a technician drives
// the page (open, then download with the file), watched for the phases the job leaves unbounded,
// and shown as progress. Destroying it closes the link and the file.
class DeviceUpgrade final : public control::UpgradeView {
public:
    DeviceUpgrade(std::string ip, std::string file, std::uint64_t size, Session& session, Console& console)
        : m_ip(std::move(ip)), m_file(std::move(file)), m_size(size), m_session(session), m_console(console) {
        auto name = [](QTimer& timer, const char* object_name, int interval) {
            timer.setObjectName(QString::fromLatin1(object_name));
            timer.setInterval(interval);
        };
        name(m_tmr_udp, "tmr_udp", 600);
        name(m_tmr_tcp, "tmr_tcp", 4200);
        name(m_tmr_timeout, "tmr_timeout", 2000);
        m_tick.setInterval(static_cast<int>(std::chrono::milliseconds(kTick).count()));
        QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
    }

    ~DeviceUpgrade() override {
        m_tick.stop();
        m_runner.reset(); // the job and its open file
        m_cst_tcp.close();
        for (QTimer* timer : {&m_tmr_tcp, &m_tmr_udp, &m_tmr_timeout})
            timer->stop();
    }

    DeviceUpgrade(const DeviceUpgrade&) = delete;
    DeviceUpgrade& operator=(const DeviceUpgrade&) = delete;

    // Runs until the device has the image, the upgrade failed, or Ctrl+C.
    void run(DeviceResult& result) {
        m_runner = std::make_unique<control::UpgradeRunner>(
            control::UpgradeRunner::Endpoints{m_cst_tcp, m_idpclnt2, m_tmr_tcp, m_tmr_udp, m_tmr_timeout},
            [this] {
                return upgrade::PageInputs{m_ip, std::string(kUpgradePortText), std::string(kResetPortText)};
            },
            *this,
            [this](const std::function<void()>& handler) {
                try {
                    handler();
                } catch (const std::exception& error) {
                    fail(std::string("error: ") + error.what());
                }
            });
        enter(Phase::connecting);
        post(upgrade::Clicked{upgrade::Button::Open});
        m_tick.start();
        // Each phase is bounded by the job or by tick(); the day is only the wait's formal bound.
        const Waited waited =
            m_session.wait_until([this] { return m_phase == Phase::done || m_phase == Phase::failed; }, 24h);
        m_tick.stop();
        if (waited == Waited::interrupted) {
            result.status = UpgradeStatus::interrupted;
            result.detail = m_phase == Phase::connecting ? "while connecting"
                            : m_phase == Phase::starting ? "before the transfer started"
                                                         : "at " + percent_text(percent());
        } else if (m_phase == Phase::done) {
            result.status = UpgradeStatus::ok;
            const double seconds = std::chrono::duration<double>(m_transfer_end - m_transfer_start).count();
            if (seconds > 0)
                result.bytes_per_second = static_cast<double>(m_size) / seconds;
        } else {
            result.status = UpgradeStatus::failed;
            result.detail = m_detail;
        }
        m_console.clear_status();
    }

    // When the device took the end of the image and began to write it.
    Clock::time_point finished_at() const { return m_transfer_end; }

    void show(const upgrade::Action& action) override {
        if (const auto* line = std::get_if<upgrade::UpgradeInfo>(&action)) {
            info(line->text);
        } else if (const auto* box = std::get_if<upgrade::ShowBox>(&action)) {
            if (box->text == memo::kTimeout)
                fail(m_phase == Phase::transferring
                         ? "timed out at " + percent_text(percent()) + ": no acknowledgement for 15 s"
                         : "timed out: the device did not start the transfer within 15 s");
        } else if (const auto* activity = std::get_if<upgrade::ActivityInfo>(&action)) {
            m_console.message(m_ip + ": " + utf8(activity->gbk));
        }
    }

    void choose_file(std::function<void(std::optional<std::string>)> done) override { done(m_file); }

private:
    enum class Phase { connecting, starting, transferring, finishing, done, failed };

    void post(upgrade::Event event) {
        QTimer::singleShot(0, &m_context, [this, event = std::move(event)] {
            if (m_runner && m_phase != Phase::failed)
                m_runner->feed(event);
        });
    }

    void enter(Phase phase) {
        m_phase = phase;
        m_phase_since = Clock::now();
    }

    void fail(std::string detail) {
        if (m_phase == Phase::done || m_phase == Phase::failed)
            return;
        m_detail = std::move(detail);
        enter(Phase::failed);
    }

    void info(std::string_view text) {
        if (text == memo::kConnected) {
            enter(Phase::starting);
            phase_line(m_ip + ": connected, sending " + m_file + " (" + std::to_string(m_size) + " bytes)");
            post(upgrade::Clicked{upgrade::Button::Update});
        } else if (text == memo::kConnectFailed) {
            if (m_tries >= kConnectTries) {
                fail("could not open the link to port " + std::string(kUpgradePortText) + " (" +
                     std::to_string(kConnectTries) + " tries)");
                return;
            }
            ++m_tries;
            phase_line(m_ip + ": no link yet, trying again (" + std::to_string(m_tries) + " of " +
                       std::to_string(kConnectTries) + ")");
            QTimer::singleShot(std::chrono::milliseconds(kRetryPause), &m_context,
                               [this] { post(upgrade::Clicked{upgrade::Button::Open}); });
        } else if (text == memo::kTransferStarts) {
            m_transfer_start = Clock::now();
            m_last_block_at = m_transfer_start;
            enter(Phase::transferring);
        } else if (text == memo::kTransferDone) {
            m_transfer_end = Clock::now();
            enter(Phase::finishing);
            show_progress();
            phase_line(m_ip + ": sent; the device writes it (about 10 s)");
        } else if (text == memo::kClosed) {
            if (m_phase == Phase::finishing)
                enter(Phase::done);
        } else if (text == memo::kLinkLost || text == memo::kSendError) {
            fail("the link was lost at " + percent_text(percent()));
        } else if (text == memo::kOpenFileFailed) {
            fail("cannot read " + m_file);
        } else if (text == memo::kOpenFirst) {
            fail("the link was lost before the transfer");
        }
    }

    // The link's thread moves the job on meanwhile: its fields are read under the job's lock.
    int blocks_sent() const {
        return m_runner
                   ? m_runner->inspect_job([](const upgrade::UpgradeJob& job) { return job.fields().m_iblocks_sent; })
                   : 0;
    }

    int percent() const {
        if (m_phase == Phase::finishing || m_phase == Phase::done)
            return 100;
        const int total =
            m_runner
                ? m_runner->inspect_job([](const upgrade::UpgradeJob& job) { return job.fields().m_iblocks_total; })
                : 0;
        return total > 0 ? static_cast<int>(static_cast<long long>(blocks_sent()) * 100 / total) : 0;
    }

    // Progress, and the bounds of the phases.
    void tick() {
        const auto now = Clock::now();
        const int blocks = blocks_sent();
        if (blocks != m_last_blocks) {
            m_last_blocks = blocks;
            m_last_block_at = now;
        }
        const auto in_phase = now - m_phase_since;
        switch (m_phase) {
        case Phase::connecting:
            if (in_phase > kConnectBound)
                fail("could not open the link to port " + std::string(kUpgradePortText));
            break;
        case Phase::starting:
            if (in_phase > kStartBound)
                fail("the transfer did not start within " + std::to_string(kStartBound.count()) + " s");
            break;
        case Phase::transferring:
            if (now - m_last_block_at > kStallBound)
                fail("stalled at " + percent_text(percent()) + ": no acknowledgement for " +
                     std::to_string(kStallBound.count()) + " s");
            break;
        case Phase::finishing:
            if (in_phase > kFinishBound)
                enter(Phase::done); // the image is in; the link is closed when this ends
            break;
        case Phase::done:
        case Phase::failed:
            break;
        }
        const std::uint64_t bytes =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(blocks) * upgrade::kXmodemDataBytes, m_size);
        m_rate.record(control::upgrade_tick_now(), bytes);
        show_progress();
    }

    void show_progress() {
        const int now_percent = percent();
        if (m_console.err_is_terminal()) {
            ProgressState state;
            state.device = m_ip;
            state.percent = now_percent;
            if (m_phase == Phase::connecting)
                state.phase = m_tries > 1 ? "connecting (try " + std::to_string(m_tries) + ")" : "connecting";
            else if (m_phase == Phase::starting)
                state.phase = "starting";
            else if (m_phase == Phase::finishing || m_phase == Phase::done)
                state.phase = "sent; the device writes it";
            if (m_phase == Phase::transferring) {
                state.bytes_per_second = m_rate.bytes_per_second();
                const std::uint64_t bytes = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(blocks_sent()) * upgrade::kXmodemDataBytes, m_size);
                if (state.bytes_per_second && *state.bytes_per_second > 0)
                    state.left = std::chrono::seconds(
                        static_cast<long long>(static_cast<double>(m_size - bytes) / *state.bytes_per_second + 0.5));
            }
            m_console.status(cli::progress_line(state, m_console.err_columns() - 1));
            return;
        }
        for (const int step : ten_percent_steps(m_reported_percent, now_percent))
            m_console.err(m_ip + ": " + percent_text(step) + "\n");
        m_reported_percent = std::max(m_reported_percent, now_percent);
    }

    // A line about the phases, where the log shows them (a terminal has its status line).
    void phase_line(const std::string& text) {
        if (!m_console.err_is_terminal())
            m_console.err(text + "\n");
    }

    std::string m_ip;
    std::string m_file;
    std::uint64_t m_size;
    Session& m_session;
    Console& m_console;

    QObject m_context; // the queued events and retries end with it
    net::TcpLink m_cst_tcp;
    net::UdpClient m_idpclnt2{QStringLiteral("idpclnt2")};
    QTimer m_tmr_tcp;
    QTimer m_tmr_udp;
    QTimer m_tmr_timeout;
    QTimer m_tick;

    Phase m_phase = Phase::connecting;
    Clock::time_point m_phase_since{};
    Clock::time_point m_transfer_start{};
    Clock::time_point m_transfer_end{};
    Clock::time_point m_last_block_at{};
    int m_last_blocks = 0;
    int m_tries = 1;
    int m_reported_percent = 0;
    std::string m_detail;
    upgrade::TransferRate m_rate;

    std::unique_ptr<control::UpgradeRunner> m_runner; // last: it goes first
};

// After the transfer: the device writes the image and restarts. It must go quiet and answer a
// scan again, and then tell versions that show the new image.
void verify_restart(Session& session, Console& console, const std::string& ip, Clock::time_point finished,
                    const UpgradeArgs& args, DeviceResult& result) {
    const auto not_verified = [&](std::string detail) {
        result.status = UpgradeStatus::not_verified;
        result.detail = std::move(detail);
    };
    if (!console.err_is_terminal())
        console.err(ip + ": waiting for the device to restart (quiet within " +
                    std::to_string(RestartWatch::kQuietBound.count()) + " s, back within " +
                    std::to_string(RestartWatch::kBackBound.count()) + " s)\n");
    else
        console.status(ip + "  waiting for the restart");
    RestartWatch watch;
    RestartWatch::State state = RestartWatch::State::watching;
    while (state == RestartWatch::State::watching) {
        const std::vector<std::string> devices = session.scan(kRestartScanEvery);
        if (session.interrupted())
            break;
        const bool answered = std::find(devices.begin(), devices.end(), ip) != devices.end();
        state = watch.scanned(answered, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - finished));
    }
    console.clear_status();
    if (session.interrupted()) {
        result.status = UpgradeStatus::interrupted;
        result.detail = "while waiting for the restart";
        return;
    }
    if (state != RestartWatch::State::back)
        return not_verified(watch.failure());
    auto answer = query_version(session, ip);
    if (const auto* failure = std::get_if<QueryFailure>(&answer)) {
        if (failure->interrupted) {
            result.status = UpgradeStatus::interrupted;
            result.detail = "while reading the version";
            return;
        }
        return not_verified("no version after the restart: " + failure->message);
    }
    result.after = std::get<VersionAnswer>(answer).versions;
    if (auto problem = version_problem(*result.before, *result.after, args.allow_same_version, args.expect_version))
        not_verified(std::move(*problem));
}

} // namespace

int run_upgrade(const UpgradeArgs& args, Session& session, Console& console) {
    if (const auto status = check_targets(args.ips, session, console))
        return *status;
    const auto checked = check_file(args.file);
    if (const auto* problem = std::get_if<std::string>(&checked)) {
        console.message(*problem);
        return kExitFailure;
    }
    const std::uint64_t size = std::get<std::uint64_t>(checked);
    const std::optional<std::string> sha256 = file_sha256(args.file);
    if (!sha256) {
        console.message("cannot read " + args.file);
        return kExitFailure;
    }

    std::vector<DeviceResult> results;
    const std::vector<std::string> devices = distinct_devices(args.ips);
    if (devices.size() < args.ips.size())
        console.message("an address given more than once is upgraded once");
    for (const std::string& ip : devices) {
        results.emplace_back();
        results.back().device = ip;
    }
    for (DeviceResult& result : results) {
        if (session.interrupted())
            break;
        const std::string& ip = result.device;
        const auto start = Clock::now();
        if (args.verify) {
            auto answer = query_version(session, ip);
            if (const auto* failure = std::get_if<QueryFailure>(&answer)) {
                result.status = failure->interrupted ? UpgradeStatus::interrupted : UpgradeStatus::failed;
                result.detail = failure->interrupted ? "while reading the version"
                                                     : "no version before the upgrade: " + failure->message;
            } else {
                result.before = std::get<VersionAnswer>(answer).versions;
            }
        }
        if (result.status == UpgradeStatus::not_run) {
            Clock::time_point finished;
            {
                DeviceUpgrade device(ip, args.file, size, session, console);
                device.run(result);
                finished = device.finished_at();
            }
            if (result.status == UpgradeStatus::ok && args.verify)
                verify_restart(session, console, ip, finished, args, result);
        }
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        console.err(ip + ": " + result_text(result) + "\n");
    }

    console.out(args.json ? results_json(args.file, size, *sha256, results, args.verify).dump()
                          : image_line(args.file, size, *sha256) + results_table(results, args.verify));
    return upgrade_exit_status(results);
}

} // namespace marovex::cli
