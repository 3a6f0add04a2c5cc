/*
 * Drives one device's upgrade by feeding button clicks to the job and reading its progress values
 * back as phases. start() queues the first click; after that, each action the job shows and each
 * tick lead to follow(), which compares the job's counters and state with what was seen before and
 * moves the phase on. tick() adds the time limits and the display. done and failed are final:
 * follow(), fail() and queued clicks do nothing once either is reached. Queued work hangs on
 * m_context, so it is dropped with the object.
 */
#include "cli/device_upgrade.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/progress.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;

// The page's edits as the window's design has them: the upgrade and reset ports.
constexpr std::string_view kUpgradePortText = "1234";
constexpr std::string_view kResetPortText = "21003";

// "如打开设备不成功，请重试几次.": the link is opened up to three times, half a second apart.
constexpr int kConnectTries = 3;
// It counts in the connect bound as well: 3 x (4.2 s + 0.5 s) + 5 s = 19.1 s, so three full waits
// fit before tick() gives up.
constexpr auto kRetryPause = 500ms;
// Bounds of the phases that the job itself leaves open: a connect wait is 4.2 s; the job's start
// window is 15 s; after a regular start no timer watches the blocks, so a transfer without an
// acknowledgement for 15 s (the job's own gap between blocks) has stalled; the finish step waits
// 2 s and closes.
constexpr auto kConnectBound = kConnectTries * (4200ms + kRetryPause) + 5s;
// Longer than the job's own 15 s window, so that the job's start_timeout normally comes first and
// this bound is the fallback.
constexpr auto kStartBound = 25s;
constexpr auto kStallBound = 15s;
constexpr auto kFinishBound = 10s;

std::string utf8(std::string_view gbk) { return base::utf8_from_gbk(gbk); }

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

} // namespace

DeviceUpgrade::DeviceUpgrade(std::string ip, std::string file, std::uint64_t size, Console& console,
                             std::function<void()> ended)
    : m_ip(std::move(ip)), m_file(std::move(file)), m_size(size), m_console(console), m_ended(std::move(ended)) {
    m_tick.setInterval(static_cast<int>(kTick.count()));
    QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
}

DeviceUpgrade::~DeviceUpgrade() {
    m_tick.stop();
    // The runner works on m_endpoints, so it goes before they are closed and stopped. With
    // m_runner null, follow() returns at once if it is still called.
    m_runner.reset(); // the job and its open file
    m_endpoints.cst_tcp.close();
    for (QTimer* timer : {&m_endpoints.tmr_tcp, &m_endpoints.tmr_udp, &m_endpoints.tmr_timeout})
        timer->stop();
}

void DeviceUpgrade::start() {
    m_runner = std::make_unique<service::UpgradeRunner>(
        m_endpoints.endpoints(),
        [this] {
            return upgrade::PageInputs{m_ip, std::string(kUpgradePortText), std::string(kResetPortText)};
        },
        *this,
        [this](const std::function<void()>& handler) {
            // An exception from a handler run through this wrapper becomes this device's failure
            // and does not travel on into the event loop, where other upgrades run as well.
            try {
                handler();
            } catch (const std::exception& error) {
                fail(std::string("error: ") + error.what());
            }
        });
    // Entered before the click is queued: follow() acts on a connect or a connect failure only in
    // this phase, and the connect bound counts from here.
    enter(Phase::connecting);
    post(upgrade::Clicked{upgrade::Button::Open});
    m_tick.start();
}

// Call it only once ended(), since a phase other than done is reported as failed. The rate is the
// average over the whole transfer, not the display's current one: 3,000,000 bytes in 60 s give
// 50,000 bytes per second. A transfer with no measurable duration leaves it unset.
void DeviceUpgrade::take(DeviceResult& result) const {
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

std::string DeviceUpgrade::interrupted_detail() const {
    return m_phase == Phase::connecting ? "while connecting"
           : m_phase == Phase::starting ? "before the transfer started"
                                        : "at " + percent_text(percent());
}

void DeviceUpgrade::show(const upgrade::Action& action) {
    if (const auto* activity = std::get_if<upgrade::ActivityInfo>(&action))
        m_console.message(m_ip + ": " + utf8(activity->gbk));
    follow();
}

// Queued, not fed directly, because follow() posts clicks and can itself be running inside show(),
// where feeding would re-enter the runner. The phase is checked on delivery, as the upgrade may
// have ended in between.
void DeviceUpgrade::post(upgrade::Event event) {
    QTimer::singleShot(0, &m_context, [this, event = std::move(event)] {
        if (m_runner && !ended())
            m_runner->feed(event);
    });
}

void DeviceUpgrade::enter(Phase phase) {
    m_phase = phase;
    m_phase_since = Clock::now();
    // The callback is queued so that an owner may destroy this object in it without pulling it
    // from under a method that is still running.
    if (ended() && m_ended) {
        m_tick.stop();
        QTimer::singleShot(0, &m_context, m_ended);
    }
}

void DeviceUpgrade::fail(std::string detail) {
    // The first outcome stands; a later failure neither replaces the detail nor calls `ended`
    // again.
    if (ended())
        return;
    // Done before the phase changes, because percent() depends on the phase.
    if (!m_console.err_is_terminal())
        show_progress(); // the steps it reached
    m_detail = std::move(detail);
    enter(Phase::failed);
}

// What the job's values say now, taken once for every change the job reports.
void DeviceUpgrade::follow() {
    if (!m_runner || ended())
        return;
    const upgrade::JobProgress now = m_runner->progress();
    m_progress = now;
    // Counters show a connect even if it came and went between two looks. A connect after the
    // connecting phase is noted but starts nothing.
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
    // These checks follow one another without else, so a single look can pass several phases: a
    // small file whose job is already finishing goes from starting through transferring to
    // finishing here, and on to done if the end is written.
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

void DeviceUpgrade::retry_connect() {
    // m_tries starts at 1 for the click in start(). The first two failures raise it to 2 and 3 and
    // open again; the third finds it at the limit and ends the upgrade.
    if (m_tries >= kConnectTries) {
        fail("could not open the link to port " + std::string(kUpgradePortText) + " (" + std::to_string(kConnectTries) +
             " tries)");
        return;
    }
    ++m_tries;
    phase_line(m_ip + ": no link yet, trying again (" + std::to_string(m_tries) + " of " +
               std::to_string(kConnectTries) + ")");
    QTimer::singleShot(std::chrono::milliseconds(kRetryPause), &m_context,
                       [this] { post(upgrade::Clicked{upgrade::Button::Open}); });
}

// The job's signed count is clamped to 0..m_size, so percent() stays within 100 and the
// subtraction for the time left cannot wrap.
std::uint64_t DeviceUpgrade::bytes_sent() const {
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(m_progress.bytes_sent, 0)),
                                   m_size);
}

int DeviceUpgrade::percent() const {
    if (m_phase == Phase::finishing || m_phase == Phase::done)
        return 100;
    // Rounded down: 999 of 1000 bytes give 99. An empty file gives 0 and avoids the division.
    return m_size > 0 ? static_cast<int>(bytes_sent() * 100 / m_size) : 0;
}

// Progress, and the bounds of the phases.
void DeviceUpgrade::tick() {
    // Taken first, so that the bounds below judge the newest phase and not one the job has already
    // left.
    follow();
    if (ended())
        return;
    const auto now = Clock::now();
    const std::uint64_t bytes = bytes_sent();
    // Any change in the count restarts the stall clock, so a slow transfer may run for as long as
    // it keeps moving.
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
        // Unlike the other bounds, this one ends in success.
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

void DeviceUpgrade::show_progress() {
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
            // Without a rate above zero there is no estimate and no division. Adding 0.5 rounds to
            // the nearest second: 580,000 bytes left at 50,000 per second are 11.6 s, shown as 12.
            if (state.bytes_per_second && *state.bytes_per_second > 0)
                state.left = std::chrono::seconds(
                    static_cast<long long>(static_cast<double>(m_size - bytes_sent()) / *state.bytes_per_second + 0.5));
        }
        // One column narrower than the terminal, so that a full line does not wrap.
        m_status_line = cli::progress_line(state, m_console.err_columns() - 1);
        return;
    }
    for (const int step : ten_percent_steps(m_reported_percent, now_percent))
        m_console.err(m_ip + ": " + percent_text(step) + "\n");
    // The mark only rises, so a step already printed is not printed again if the percentage falls.
    m_reported_percent = std::max(m_reported_percent, now_percent);
}

// A line about the phases, where the log shows them (a terminal has its status line).
void DeviceUpgrade::phase_line(const std::string& text) {
    if (!m_console.err_is_terminal())
        m_console.err(text + "\n");
}

} // namespace marovex::cli
