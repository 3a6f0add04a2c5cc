#include "cli/upgrade_batch.h"

#include "cli/console.h"
#include "cli/device_probe.h"
#include "cli/device_query.h"
#include "cli/device_upgrade.h"
#include "cli/exit_status.h"
#include "cli/session.h"
#include "cli/target_check.h"
#include "cli/upgrade_report.h"
#include "cli/upgrade_verify.h"
#include "cli/utf8_path.h"
#include "service/upgrade_history.h"
#include "upgrade/file_system.h"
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

// After the transfer a scan every second, so that a short restart is seen as well: a device on
// the LAN answers within milliseconds.
constexpr auto kRestartScanEvery = 1s;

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
    board.setInterval(static_cast<int>(DeviceUpgrade::kTick.count()));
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
