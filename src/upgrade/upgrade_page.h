#pragma once

#include "upgrade/file_system.h"
#include "upgrade/upgrade_job.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>

namespace marovex::shell {
class Tfrm_main;
}

namespace marovex::upgrade {

// The program upgrade page: feeds the page's clicks, timer ticks, dialog answers and link events
// to the upgrade job, one at a time, and runs the actions it returns on the widgets, the timers,
// the TCP link and the reset client. Waits are single-shot timers, so the window never freezes.
class UpgradePage : public QObject {
    Q_OBJECT
public:
    explicit UpgradePage(shell::Tfrm_main& window);

    const UpgradeJob& job() const { return job_; }

private:
    void feed(Event event);
    void run(const Action& action);
    QTimer* timer(Timer which) const;
    void set_progress(int value);

    shell::Tfrm_main& window_;
    StdFileSystem files_;
    UpgradeJob job_;
    bool running_ = false;
    std::deque<Event> queued_; // events raised while actions run, fed right after
    QTimer progress_paint_;    // the quiet time after a redraw of pb_update
};

} // namespace marovex::upgrade
