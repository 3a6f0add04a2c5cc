#pragma once

#include "control/upgrade_runner.h"
#include "gui/page_context.h"
#include "upgrade/transfer_rate.h"

#include <QObject>
#include <QTimer>

namespace marovex::gui {

// The program upgrade page: its clicks go to the upgrade runner, and what the job shows goes to
// the page's widgets, its memo and the activity log; the file dialog and the "超时" box are the
// window's.
class UpgradePage : public QObject, private control::UpgradeView {
    Q_OBJECT
public:
    UpgradePage(const PageContext& context, control::UpgradeRunner::Endpoints endpoints);

    const upgrade::UpgradeJob& job() const { return m_runner.job(); }

private:
    void show(const upgrade::Action& action) override;
    void choose_file(std::function<void(std::optional<std::string>)> done) override;
    void set_progress(int value);
    void follow_transfer();
    void show_rate();

    PageContext m_context;
    control::UpgradeRunner m_runner;
    QTimer m_progress_paint;      // the quiet time after a redraw of pb_update
    upgrade::TransferRate m_rate; // of the blocks' data while they go out
    QTimer m_rate_text;           // pb_update's rate and time left, every 250 ms meanwhile
};

} // namespace marovex::gui
