#include "cli/upgrade_batch.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/device_probe.h"
#include "cli/device_query.h"
#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/target_check.h"
#include "cli/upgrade_report.h"
#include "cli/upgrade_verify.h"
#include "cli/utf8_path.h"
#include "net/tcp_link.h"
#include "net/udp_client.h"
#include "service/upgrade_history.h"
#include "service/upgrade_runner.h"
#include "upgrade/file_system.h"
#include "upgrade/transfer_rate.h"
#include "upgrade/upgrade_job.h"
#include "upgrade/xmodem_block.h"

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

// One device's upgrade: the window's job on endpoints of its own, driven as a technician drives
// the page (open, then download with the file), followed through the job's progress values,
// watched for the phases the job leaves unbounded, and shown as progress. It runs from the event
// loop beside any number of others; `ended` is called (from the event loop) once it has
// succeeded or failed. Destroying it closes the link and the file.
class DeviceUpgrade final : public service::UpgradeView {
public:
    DeviceUpgrade(std::string ip, std::string file, std::uint64_t size, Console& console, std::function<void()> ended)
        : m_ip(std::move(ip)), m_file(std::move(file)), m_size(size), m_console(console), m_ended(std::move(ended)) {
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

    // Opens the link; the rest follows from the event loop.
    void start() {
        m_runner = std::make_unique<service::UpgradeRunner>(
            service::UpgradeRunner::Endpoints{m_cst_tcp, m_idpclnt2, m_tmr_tcp, m_tmr_udp, m_tmr_timeout},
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
    }

    bool ended() const { return m_phase == Phase::done || m_phase == Phase::failed; }

    // The outcome once ended().
    void take(DeviceResult& result) const {
        if (m_phase == Phase::done) {
            result.status = UpgradeStatus::ok;
            const double seconds = std::chrono::duration<double>(m_transfer_end - m_transfer_start).count();
            if (seconds > 0)
                result.bytes_per_second = static_cast<double>(m_size) / seconds;
        } else {
            result.status = UpgradeStatus::failed;
            result.detail = m_detail;
        }
    }

    // Where Ctrl+C found it.
    std::string interrupted_detail() const {
        return m_phase == Phase::connecting ? "while connecting"
               : m_phase == Phase::starting ? "before the transfer started"
                                            : "at " + percent_text(percent());
    }

    // When the device took the end of the image and began to write it.
    Clock::time_point finished_at() const { return m_transfer_end; }

    // The terminal's line for it.
    const std::string& status_line() const { return m_status_line; }

    void show(const upgrade::Action& action) override {
        if (const auto* activity = std::get_if<upgrade::ActivityInfo>(&action))
            m_console.message(m_ip + ": " + utf8(activity->gbk));
        follow();
    }

    void choose_file(std::function<void(std::optional<std::string>)> done) override { done(m_file); }

private:
    enum class Phase { connecting, starting, transferring, finishing, done, failed };

    void post(upgrade::Event event) {
        QTimer::singleShot(0, &m_context, [this, event = std::move(event)] {
            if (m_runner && !ended())
                m_runner->feed(event);
        });
    }

    void enter(Phase phase) {
        m_phase = phase;
        m_phase_since = Clock::now();
        if (ended() && m_ended) {
            m_tick.stop();
            QTimer::singleShot(0, &m_context, m_ended);
        }
    }

    void fail(std::string detail) {
        if (ended())
            return;
        if (!m_console.err_is_terminal())
            show_progress(); // the steps it reached
        m_detail = std::move(detail);
        enter(Phase::failed);
    }

    // What the job's values say now, taken once for every change the job reports.
    void follow() {
        if (!m_runner || ended())
            return;
        const upgrade::JobProgress now = m_runner->progress();
        m_progress = now;
        if (now.connects > m_connects_seen) {
            m_connects_seen = now.connects;
            if (m_phase == Phase::connecting) {
                enter(Phase::starting);
                phase_line(m_ip + ": connected, sending " + m_file + " (" + std::to_string(m_size) + " bytes)");
                post(upgrade::Clicked{upgrade::Button::Update});
            }
        }
        if (now.connect_failures > m_failures_seen) {
            m_failures_seen = now.connect_failures;
            if (m_phase == Phase::connecting)
                retry_connect();
        }
        if (m_phase == Phase::starting &&
            (now.phase == upgrade::JobPhase::transferring || now.phase == upgrade::JobPhase::finishing)) {
            m_transfer_start = Clock::now();
            m_last_block_at = m_transfer_start;
            enter(Phase::transferring);
        }
        if (m_phase == Phase::transferring &&
            (now.phase == upgrade::JobPhase::finishing || now.end == upgrade::JobEnd::written)) {
            m_transfer_end = Clock::now();
            enter(Phase::finishing);
            show_progress();
            phase_line(m_ip + ": sent; the device writes it (about 10 s)");
        }
        switch (now.end) {
        case upgrade::JobEnd::none:
            break;
        case upgrade::JobEnd::written:
            if (m_phase == Phase::finishing)
                enter(Phase::done);
            break;
        case upgrade::JobEnd::closed:
            fail("the link was closed before the transfer");
            break;
        case upgrade::JobEnd::start_timeout:
            fail("timed out: the device did not start the transfer within 15 s");
            break;
        case upgrade::JobEnd::block_timeout:
            fail("timed out at " + percent_text(percent()) + ": no acknowledgement for 15 s");
            break;
        case upgrade::JobEnd::link_lost:
        case upgrade::JobEnd::send_failed:
            fail("the link was lost at " + percent_text(percent()));
            break;
        case upgrade::JobEnd::file_failed:
            fail("cannot read " + m_file);
            break;
        case upgrade::JobEnd::not_connected:
            fail("the link was lost before the transfer");
            break;
        }
    }

    void retry_connect() {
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
    }

    std::uint64_t bytes_sent() const {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(m_progress.bytes_sent, 0)),
                                       m_size);
    }

    int percent() const {
        if (m_phase == Phase::finishing || m_phase == Phase::done)
            return 100;
        return m_size > 0 ? static_cast<int>(bytes_sent() * 100 / m_size) : 0;
    }

    // Progress, and the bounds of the phases.
    void tick() {
        follow();
        if (ended())
            return;
        const auto now = Clock::now();
        const std::uint64_t bytes = bytes_sent();
        if (bytes != m_last_bytes) {
            m_last_bytes = bytes;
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
        m_rate.record(service::upgrade_tick_now(), bytes);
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
                if (state.bytes_per_second && *state.bytes_per_second > 0)
                    state.left = std::chrono::seconds(static_cast<long long>(
                        static_cast<double>(m_size - bytes_sent()) / *state.bytes_per_second + 0.5));
            }
            m_status_line = cli::progress_line(state, m_console.err_columns() - 1);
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
    Console& m_console;
    std::function<void()> m_ended;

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

// The check of --verify once the device is back: the versions it reports now are the result's
// "after", and they must show the new image (other than those before, unless
// --allow-same-version; containing --expect-version's text).
void check_verified(const UpgradeArgs& args, const DeviceVersions& after, DeviceResult& result) {
    result.after = after;
    if (!result.before)
        return;
    if (auto problem = version_problem(*result.before, after, args.allow_same_version, args.expect_version)) {
        result.status = UpgradeStatus::not_verified;
        result.detail = std::move(*problem);
    }
}

// One device from start to result: the version before (with --verify), the upgrade, and with
// --verify the restart (the device writes the image, must answer a scan again and tell its
// version). Each step is started from the event loop and ends there, so that devices run side by
// side without holding each other up.
// The file of a batch, as every device's upgrade and record takes it.
struct BatchFile {
    const UpgradeArgs& args;
    std::uint64_t size;
    std::string sha256;
    const std::vector<std::filesystem::path>& log_dirs;
};

std::optional<service::RecordedVersions> recorded(const std::optional<DeviceVersions>& versions) {
    if (!versions)
        return std::nullopt;
    return service::RecordedVersions{versions->platform, versions->application, versions->compile_time};
}

// The device's line of the upgrade history; a history that cannot be written is reported, and
// the upgrade's own result stands.
void record_upgrade(const BatchFile& file, const DeviceResult& result, Console& console) {
    service::UpgradeRecord record;
    record.time = service::history_time_now();
    record.front_end = "cli";
    record.device = result.device;
    record.file = file.args.file;
    record.size = file.size;
    record.sha256 = file.sha256;
    record.result = result_text(result);
    record.seconds = std::chrono::duration<double>(result.elapsed).count();
    record.before = recorded(result.before);
    record.after = recorded(result.after);
    if (!service::append_history_line(file.log_dirs, service::history_line(record)))
        console.message(result.device + ": the upgrade history could not be written");
}

class DeviceFlow {
public:
    DeviceFlow(const BatchFile& file, DeviceResult& result, Console& console, std::function<void(DeviceFlow&)> done)
        : m_file(file), m_args(file.args), m_size(file.size), m_result(result), m_console(console),
          m_done(std::move(done)), m_probe(result.device) {}

    DeviceFlow(const DeviceFlow&) = delete;
    DeviceFlow& operator=(const DeviceFlow&) = delete;

    const DeviceResult& result() const { return m_result; }
    bool done() const { return m_step == Step::done; }

    void start() {
        m_start = Clock::now();
        if (!m_args.verify) {
            begin_upgrade();
            return;
        }
        m_step = Step::before;
        m_probe.query_version([this](std::variant<VersionAnswer, QueryFailure> answer) {
            if (const auto* failure = std::get_if<QueryFailure>(&answer)) {
                m_result.status = UpgradeStatus::failed;
                m_result.detail = "no version before the upgrade: " + failure->message;
                finish();
                return;
            }
            m_result.before = std::get<VersionAnswer>(answer).versions;
            begin_upgrade();
        });
    }

    // Ctrl+C: the step under way ends here and the result says where.
    void interrupt() {
        if (m_step == Step::done || m_step == Step::idle)
            return;
        m_result.status = UpgradeStatus::interrupted;
        switch (m_step) {
        case Step::before:
        case Step::after:
            m_result.detail = "while reading the version";
            break;
        case Step::upgrade:
            m_result.detail = m_upgrade ? m_upgrade->interrupted_detail() : "while connecting";
            break;
        case Step::restart:
            m_result.detail = "while waiting for the restart";
            break;
        case Step::idle:
        case Step::done:
            break;
        }
        m_upgrade.reset();
        m_probe.cancel();
        finish();
    }

    // Its line in the terminal's block, while it runs.
    std::string status_line() const {
        if (m_step == Step::upgrade && m_upgrade)
            return m_upgrade->status_line();
        if (m_step == Step::before)
            return m_result.device + "  reading the version";
        if (m_step == Step::restart)
            return m_result.device + "  waiting for the restart";
        if (m_step == Step::after)
            return m_result.device + "  reading the version after the restart";
        return {};
    }

private:
    enum class Step { idle, before, upgrade, restart, after, done };

    void begin_upgrade() {
        m_step = Step::upgrade;
        // Taken up from this flow's own turn of the event loop: the upgrade ends there, not inside
        // one of its own handlers.
        m_upgrade = std::make_unique<DeviceUpgrade>(m_result.device, m_args.file, m_size, m_console, [this] {
            QTimer::singleShot(0, &m_context, [this] { upgrade_ended(); });
        });
        m_upgrade->start();
    }

    void upgrade_ended() {
        if (!m_upgrade || !m_upgrade->ended())
            return;
        m_upgrade->take(m_result);
        const Clock::time_point finished = m_upgrade->finished_at();
        m_upgrade.reset();
        if (m_result.status == UpgradeStatus::ok && m_args.verify)
            verify_restart(finished);
        else
            finish();
    }

    // After the transfer: the device writes the image and restarts. A scan every second from the
    // transfer's end: the device must go quiet and answer a scan again, each within its bound,
    // and then tell versions that show the new image. The scans are this flow's own, from the
    // event loop, so that devices restarting side by side never wait for each other.
    void verify_restart(Clock::time_point finished) {
        m_step = Step::restart;
        m_finished = finished;
        m_watch = RestartWatch{};
        if (!m_console.err_is_terminal())
            m_console.err(m_result.device + ": waiting for the device to restart (quiet within " +
                          std::to_string(RestartWatch::kQuietBound.count()) + " s, back within " +
                          std::to_string(RestartWatch::kBackBound.count()) + " s)\n");
        m_probe.scan_rounds(kRestartScanEvery, [this](bool answered) {
            const auto since_end = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_finished);
            const RestartWatch::State state = m_watch.scanned(answered, since_end);
            if (state == RestartWatch::State::watching)
                return true;
            // Taken up from this flow's own turn of the event loop, outside the probe's handler.
            QTimer::singleShot(0, &m_context, [this, state] { restart_seen(state); });
            return false;
        });
    }

    void restart_seen(RestartWatch::State state) {
        if (m_step != Step::restart)
            return;
        if (state != RestartWatch::State::back) {
            m_result.status = UpgradeStatus::not_verified;
            m_result.detail = m_watch.failure();
            finish();
            return;
        }
        m_step = Step::after;
        m_probe.query_version([this](std::variant<VersionAnswer, QueryFailure> answer) {
            if (const auto* failure = std::get_if<QueryFailure>(&answer)) {
                m_result.status = UpgradeStatus::not_verified;
                m_result.detail = "no version after the restart: " + failure->message;
            } else {
                check_verified(m_args, std::get<VersionAnswer>(answer).versions, m_result);
            }
            finish();
        });
    }

    void finish() {
        m_step = Step::done;
        m_result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
        m_console.clear_status(); // the result line takes the place of the progress
        m_console.err(m_result.device + ": " + result_text(m_result) + "\n");
        record_upgrade(m_file, m_result, m_console);
        // Told from the event loop: the one told may end this flow.
        QTimer::singleShot(0, &m_context, [this] { m_done(*this); });
    }

    const BatchFile& m_file;
    const UpgradeArgs& m_args;
    std::uint64_t m_size;
    DeviceResult& m_result;
    Console& m_console;
    std::function<void(DeviceFlow&)> m_done;

    QObject m_context; // what is queued for this flow ends with it
    Step m_step = Step::idle;
    Clock::time_point m_start{};
    Clock::time_point m_finished{};
    DeviceProbe m_probe;
    RestartWatch m_watch;
    std::unique_ptr<DeviceUpgrade> m_upgrade;
};

} // namespace

int run_upgrade(const UpgradeArgs& args, Session& session, Console& console,
                const std::vector<std::filesystem::path>& log_dirs) {
    if (const auto status = check_targets(args.ips, session, console))
        return *status;
    const auto checked = check_file(args.file);
    if (const auto* problem = std::get_if<std::string>(&checked)) {
        console.message(*problem);
        return kExitFailure;
    }
    const std::uint64_t size = std::get<std::uint64_t>(checked);
    const auto sha256 = service::sha256_of_file(path_from_utf8(args.file));
    if (!sha256) {
        console.message("cannot read " + args.file);
        return kExitFailure;
    }
    const BatchFile file{args, size, *sha256, log_dirs};

    // Each device once, before any flow starts: two flows on one device would fight over it.
    std::vector<DeviceResult> results;
    const std::vector<std::string> devices = distinct_devices(args.ips);
    if (devices.size() < args.ips.size())
        console.message("an address given more than once is upgraded once");
    for (const std::string& ip : devices) {
        results.emplace_back();
        results.back().device = ip;
    }
    // The devices start in the order given, up to --parallel at once; each one that ends lets the
    // next one start.
    std::vector<std::unique_ptr<DeviceFlow>> flows(results.size());
    std::size_t next = 0;
    std::size_t running = 0;
    std::function<void()> start_more = [&] {
        while (running < static_cast<std::size_t>(args.parallel) && next < results.size() && !session.interrupted()) {
            const std::size_t index = next++;
            ++running;
            flows[index] = std::make_unique<DeviceFlow>(file, results[index], console, [&](DeviceFlow&) {
                --running;
                start_more();
            });
            flows[index]->start();
        }
    };

    // The terminal's lines of the devices under way.
    QTimer board;
    board.setInterval(static_cast<int>(std::chrono::milliseconds(kTick).count()));
    QObject::connect(&board, &QTimer::timeout, [&] {
        std::vector<std::string> lines;
        for (const auto& flow : flows)
            if (flow && !flow->done())
                if (std::string line = flow->status_line(); !line.empty())
                    lines.push_back(std::move(line));
        if (args.parallel == 1)
            lines.empty() ? console.clear_status() : console.status(lines.front());
        else
            console.status_lines(lines);
    });
    if (console.err_is_terminal())
        board.start();

    start_more();
    const Waited waited =
        session.wait_until([&] { return running == 0 && next == results.size(); }, std::chrono::hours(24 * 365));
    board.stop();
    console.clear_status();
    if (waited == Waited::interrupted)
        for (const auto& flow : flows)
            if (flow)
                flow->interrupt();
    flows.clear(); // every link and file closed

    console.out(args.json ? results_json(args.file, size, *sha256, results, args.verify).dump()
                          : image_line(args.file, size, *sha256) + results_table(results, args.verify));
    return upgrade_exit_status(results);
}

} // namespace marovex::cli
