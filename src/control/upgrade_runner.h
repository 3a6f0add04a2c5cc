#pragma once

#include "control/handler.h"
#include "upgrade/file_system.h"
#include "upgrade/upgrade_job.h"

#include <QObject>

#include <deque>
#include <functional>
#include <optional>
#include <string>

class QTimer;

namespace marovex::net {
class TcpLink;
class UdpClient;
} // namespace marovex::net

namespace marovex::control {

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
class UpgradeRunner : public QObject {
    Q_OBJECT
public:
    // The endpoints are the job's own: the link cst_tcp, the reset client idpclnt2, and the timers
    // tmr_tcp (the connect wait), tmr_udp (the reset pulses) and tmr_timeout (the start sequence
    // and the time-outs).
    struct Endpoints {
        net::TcpLink& cst_tcp;
        net::UdpClient& idpclnt2;
        QTimer& tmr_tcp;
        QTimer& tmr_udp;
        QTimer& tmr_timeout;
    };

    UpgradeRunner(Endpoints endpoints, upgrade::PageReader page, UpgradeView& view, RunHandler run_handler);

    // Hands one event to the job. An event raised while the actions of another run waits for them.
    void feed(upgrade::Event event);

    const upgrade::UpgradeJob& job() const { return m_job; }

private:
    void run(const upgrade::Action& action);
    QTimer& timer(upgrade::Timer which) const;

    Endpoints m_endpoints;
    UpgradeView& m_view;
    RunHandler m_run_handler;
    upgrade::StdFileSystem m_files;
    upgrade::UpgradeJob m_job;
    bool m_running = false;
    std::deque<upgrade::Event> m_queued; // events raised while actions run, fed right after
};

} // namespace marovex::control
