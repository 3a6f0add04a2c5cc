#pragma once

#include "gui/page_context.h"
#include "service/upgrade_runner.h"
#include "upgrade/transfer_rate.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marovex::gui {

// The program upgrade page: its clicks go to the upgrade runner, and what the job shows goes to
// the page's widgets, its memo and the activity log; the file dialog and the "超时" box are the
// window's.
class UpgradePage : public QObject, private service::UpgradeView {
    Q_OBJECT
public:
    UpgradePage(const PageContext& context, service::UpgradeRunner::Endpoints endpoints);

    // Where each finished upgrade is recorded (the upgrade history); none: nowhere.
    void record_upgrades_in(std::vector<std::filesystem::path> log_dirs) { m_history_dirs = std::move(log_dirs); }

private:
    void show(const upgrade::Action& action) override;
    void choose_file(std::function<void(std::optional<std::string>)> done) override;
    void set_progress(int value);
    void follow_transfer();
    void show_rate();
    void follow_run();

    PageContext m_context;
    service::UpgradeRunner m_runner;
    QTimer m_progress_paint;      // the quiet time after a redraw of pb_update
    upgrade::TransferRate m_rate; // of the blocks' data while they go out
    QTimer m_rate_text;           // pb_update's rate and time left, every 250 ms meanwhile

    // The run under way, for its line in the upgrade history.
    std::vector<std::filesystem::path> m_history_dirs;
    std::optional<std::string> m_chosen_file;
    struct Run {
        std::string device;
        std::string file;
        std::uint64_t size = 0;
        std::chrono::steady_clock::time_point start;
    };
    std::optional<Run> m_run;
};

} // namespace marovex::gui
