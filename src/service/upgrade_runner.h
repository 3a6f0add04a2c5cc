#pragma once

#include "net/link.h"
#include "net/tcp_link.h"
#include "service/handler.h"
#include "upgrade/file_system.h"
#include "upgrade/upgrade_job.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

class QTimer;

namespace marovex::net {
class UdpClient;
} // namespace marovex::net

namespace marovex::service {

// The shortest time between two progress values handed to the view.
inline constexpr int kProgressHandOverMs = 50;

// The system's millisecond tick, 32 bits wide like the counter the job's time-outs are made for;
// the job's clock, and the times of the transfer rate's records.
std::uint32_t upgrade_tick_now();

// What an upgrade shows: the window's program upgrade page, or the command line's progress.
class UpgradeView {
public:
    virtual ~UpgradeView() = default;
    // An action about what the page shows: UpgradeInfo, ActivityInfo, SetOpenCaption,
    // SetOpenEnabled, SetUpdateEnabled, SetProgress or ShowBox.
    virtual void show(const upgrade::Action& action) = 0;
    // The firmware file dialog; `done` gets the chosen path (UTF-8), or nothing when cancelled.
    virtual void choose_file(std::function<void(std::optional<std::string>)> done) = 0;
};

// Runs the upgrade job on its endpoints: feeds it the clicks, timer ticks, dialog answers and link
// events, one at a time, and carries out the actions it returns on the timers, the TCP link and
// the reset client, handing what is shown to the view. Waits are single-shot timers, so the event
// loop never stops.
//
// The block phase runs on the link's thread: the job's handling of an acknowledgement sends the
// next block from there, so the UI thread's load (a log flood, a repaint) does not stretch the
// round trip of a block. The job is still handled one event at a time, under one lock, whichever
// thread an event comes from; the link's actions (open, close, send) are carried out under that
// lock, so the wire follows the job's order; every other action (memo lines, buttons, progress,
// timers, waits, boxes, reset datagrams) goes to the UI thread and is carried out there in the
// job's order. The link's thread handles link data itself only while the job says that such
// handling reads nothing of the page; every other link event, and all that follow it until it is
// handled, are handled on the UI thread, in order.
//
// The progress is handed over at most once per kProgressHandOverMs: after the UI thread showed a
// value, the values that follow meanwhile replace one another in the queue, and the UI thread
// takes the newest at the end of that interval, or with the next other step, whichever comes
// first (so the order of what is shown stays the job's). During a transfer the UI thread is then
// woken a few times a second, not once for every percent.
class UpgradeRunner : public QObject, private net::Link::Listener {
    Q_OBJECT
public:
    // The endpoints are the job's own: the link cst_tcp (a TcpLink in the front ends), the reset
    // client idpclnt2, and the timers tmr_tcp (the connect wait), tmr_udp (the reset pulses) and
    // tmr_timeout (the start sequence and the time-outs). Nothing is shared between runners: each
    // runs its job on endpoints of its own, beside any number of others.
    struct Endpoints {
        net::Link& cst_tcp;
        net::UdpClient& idpclnt2;
        QTimer& tmr_tcp;
        QTimer& tmr_udp;
        QTimer& tmr_timeout;
    };

    UpgradeRunner(Endpoints endpoints, upgrade::PageReader page, UpgradeView& view, RunHandler run_handler);
    ~UpgradeRunner() override;

    // Hands one event to the job (on the UI thread). An event raised while the actions of another
    // run waits for them.
    void feed(upgrade::Event event);

    // Calls `inspect` with the job, while no other event is being handled.
    template <class Inspect> auto inspect_job(Inspect&& inspect) const {
        const std::lock_guard lock(m_mutex);
        return inspect(m_job);
    }
    // The job's phase, bytes and ending, read under the lock (the link's thread moves it on).
    upgrade::JobProgress progress() const {
        return inspect_job([](const upgrade::UpgradeJob& job) { return job.run_state(); });
    }
    // The job without the lock: only for reading on the UI thread while no link is up.
    const upgrade::UpgradeJob& job() const { return m_job; }

private:
    struct LinkEvent {
        unsigned link;
        upgrade::Event event;
    };
    // What the UI thread carries out, in the job's order: an action, or an error that escaped the
    // job's handling on the link's thread (shown as any handler's error).
    using Step = std::variant<upgrade::Action, std::exception_ptr>;

    // On the link's thread.
    void link_connected(unsigned link) override;
    void link_data(unsigned link, std::span<const std::uint8_t> bytes) override;
    void link_closed(unsigned link) override;
    void from_link(unsigned link, upgrade::Event event);

    void handle_locked(const upgrade::Event& event); // under m_mutex, on either thread
    void run_link(const upgrade::Action& action);    // under m_mutex
    void post_locked();                              // under m_mutex

    // On the UI thread.
    // feed() for the runner's own events, each made in place in the queue (GCC 12 warns, wrongly,
    // that moving a variant made just before reads uninitialized storage).
    template <class E> void feed_new(E event) {
        m_queued.emplace_back(std::in_place_type<E>, std::move(event));
        pump(false);
    }
    void pump(bool with_link_events);
    void progress_interval_over();
    void carry_out();
    bool feed_link_event();
    void run(const upgrade::Action& action);
    QTimer& timer(upgrade::Timer which) const;

    Endpoints m_endpoints;
    UpgradeView& m_view;
    RunHandler m_run_handler;
    upgrade::StdFileSystem m_files;

    mutable std::mutex m_mutex; // guards the job and the fields down to m_posted
    upgrade::UpgradeJob m_job;
    std::deque<Step> m_steps;            // the job's actions for the UI thread
    std::deque<LinkEvent> m_link_events; // link events for the UI thread to feed, in arrival order
    bool m_posted = false;               // a pump for them is on its way to the UI thread
    bool m_progress_held = false;        // a progress value alone waits for m_progress_interval

    bool m_running = false;              // UI thread: a pump is under way
    std::deque<upgrade::Event> m_queued; // UI thread: events raised while actions run, fed right after
    QTimer m_progress_interval;          // UI thread: runs for kProgressHandOverMs after a value shown
};

} // namespace marovex::service
