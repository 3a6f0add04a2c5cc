#pragma once

#include "gui/page_context.h"
#include "upgrade/file_system.h"
#include "upgrade/upgrade_job.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>

namespace marovex::net {
class TcpLink;
class UdpClient;
} // namespace marovex::net

namespace marovex::gui {

// The program upgrade page: feeds the page's clicks, timer ticks, dialog answers and link events
// to the upgrade job, one at a time, and runs the actions it returns on the widgets, the timers,
// the TCP link and the reset client. Waits are single-shot timers, so the window never freezes.
class UpgradePage : public QObject {
    Q_OBJECT
public:
    // The timers are the page's own: tmr_tcp (the connect wait), tmr_udp (the reset pulses) and
    // tmr_timeout (the start sequence and the time-outs).
    struct Timers {
        QTimer& tmr_tcp;
        QTimer& tmr_udp;
        QTimer& tmr_timeout;
    };

    UpgradePage(const PageContext& context, net::TcpLink& cst_tcp, net::UdpClient& idpclnt2, Timers timers);

    const upgrade::UpgradeJob& job() const { return m_job; }

private:
    void feed(upgrade::Event event);
    void run(const upgrade::Action& action);
    QTimer& timer(upgrade::Timer which) const;
    void set_progress(int value);

    PageContext m_context;
    net::TcpLink& m_cst_tcp;
    net::UdpClient& m_idpclnt2;
    Timers m_timers;
    upgrade::StdFileSystem m_files;
    upgrade::UpgradeJob m_job;
    bool m_running = false;
    std::deque<upgrade::Event> m_queued; // events raised while actions run, fed right after
    QTimer m_progress_paint;             // the quiet time after a redraw of pb_update
};

} // namespace marovex::gui
