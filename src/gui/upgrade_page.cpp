#include "gui/upgrade_page.h"

#include "gui/activity_log.h"
#include "gui/dialogs.h"
#include "gui/handler_guard.h"
#include "service/upgrade_history.h"
#include "ui_frm_main.h"

#include <QProgressBar>

namespace marovex::gui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// pb_update is redrawn at most this often.
constexpr int kProgressPaintMs = 50;
// Its rate and time left change at most this often.
constexpr int kRateTextMs = 250;
// pb_update's text without a rate: the percentage.
const QString kPercentFormat = QStringLiteral("%p%");

} // namespace

using namespace upgrade;

UpgradePage::UpgradePage(const PageContext& context, service::UpgradeRunner::Endpoints endpoints)
    : m_context(context),
      m_runner(
          endpoints,
          [&ui = context.ui] {
              return PageInputs{ui.edt_ip2->text().toStdString(), ui.edt_updatePort->text().toStdString(),
                                ui.edt_resetPort->text().toStdString()};
          },
          *this, [&guard = context.guard](const std::function<void()>& handler) { guard.run(handler); }) {
    auto& ui = m_context.ui;
    auto& guard = m_context.guard;
    auto on_click = [&](QPushButton* button, Button which) {
        guard.connect(button, &QPushButton::clicked, this, [this, which] { m_runner.feed(Clicked{which}); });
    };
    on_click(ui.btn_open, Button::Open);
    on_click(ui.btn_update, Button::Update);
    on_click(ui.btn_update_begin, Button::UpdateBegin);
    on_click(ui.btn_1, Button::Xmodem);
    on_click(ui.btn_send_header, Button::SendHeader);
    on_click(ui.btn_sendfile, Button::SendFile);
    on_click(ui.btn_tail, Button::Tail);
    guard.connect(ui.chk_auto, &QCheckBox::clicked, this,
                  [this] { m_runner.feed(AutoClicked{m_context.ui.chk_auto->isChecked()}); });

    m_progress_paint.setSingleShot(true);
    m_progress_paint.setInterval(kProgressPaintMs);
    connect(&m_progress_paint, &QTimer::timeout, this, [this] {
        // Redraws the value taken meanwhile (setUpdatesEnabled(true) schedules the paint).
        m_context.ui.pb_update->setUpdatesEnabled(true);
    });
    m_rate_text.setInterval(kRateTextMs);
    m_rate_text.setTimerType(Qt::PreciseTimer);
    connect(&m_rate_text, &QTimer::timeout, this, &UpgradePage::show_rate);
}

// While the blocks of a job go out, pb_update shows a text: the percentage, and once there is a
// rate over the last second, the rate and the time left ("37%  412 KB/s  剩余 0:03"). Before and
// after, it shows no text, as designed. The job starts and ends its transfer in steps that show
// something (the first block's memo line, the completion line, a time-out, a closed link).
void UpgradePage::follow_transfer() {
    // The link's thread moves the job on meanwhile: the progress is read under the job's lock.
    const JobProgress now = m_runner.progress();
    if (now.sending == m_rate_text.isActive())
        return;
    QProgressBar* bar = m_context.ui.pb_update;
    bar->setFormat(kPercentFormat);
    bar->setTextVisible(now.sending);
    if (now.sending) {
        m_rate.reset();
        m_rate.record(service::upgrade_tick_now(), static_cast<std::uint64_t>(now.bytes_sent));
        m_rate_text.start();
    } else {
        m_rate_text.stop();
    }
}

void UpgradePage::show_rate() {
    const JobProgress now = m_runner.progress();
    m_rate.record(service::upgrade_tick_now(), static_cast<std::uint64_t>(now.bytes_sent));
    m_context.ui.pb_update->setFormat(
        kPercentFormat + qs(upgrade::rate_text(m_rate.bytes_per_second(), static_cast<std::uint64_t>(now.bytes_left))));
}

// The bar takes every value at once, but is redrawn at most every 50 ms. QProgressBar repaints
// inside setValue, which takes about a millisecond; during a transfer that is a millisecond
// before the next block goes out, for every percent.
void UpgradePage::set_progress(int value) {
    QProgressBar* bar = m_context.ui.pb_update;
    if (m_progress_paint.isActive()) {
        bar->setUpdatesEnabled(false);
    } else {
        m_progress_paint.start();
    }
    bar->setValue(value);
}

void UpgradePage::show(const Action& action) {
    auto& ui = m_context.ui;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, UpgradeInfo>) {
                m_context.log.add_upgrade_info(qs(a.text));
            } else if constexpr (std::is_same_v<A, ActivityInfo>) {
                m_context.log.add_mmo_info(a.gbk);
            } else if constexpr (std::is_same_v<A, SetOpenCaption>) {
                ui.btn_open->setText(qs(a.text));
            } else if constexpr (std::is_same_v<A, SetOpenEnabled>) {
                ui.btn_open->setEnabled(a.enabled);
            } else if constexpr (std::is_same_v<A, SetUpdateEnabled>) {
                ui.btn_update->setEnabled(a.enabled);
            } else if constexpr (std::is_same_v<A, SetProgress>) {
                set_progress(a.value);
            } else if constexpr (std::is_same_v<A, ShowBox>) {
                m_context.dialogs.notice_box(qs(a.text));
            }
        },
        action);
    follow_transfer();
    follow_run();
}

// A run starts when the chosen file is open and ends with the job's ending; each run that
// started gives one line of the upgrade history. The page reads no versions.
void UpgradePage::follow_run() {
    if (m_history_dirs.empty())
        return;
    const JobProgress now = m_runner.progress();
    if (!m_run && (now.phase == JobPhase::starting || now.phase == JobPhase::transferring) && now.end == JobEnd::none) {
        m_run = Run{m_context.ui.edt_ip2->text().toStdString(), m_chosen_file.value_or(""),
                    static_cast<std::uint64_t>(now.bytes_sent + now.bytes_left), std::chrono::steady_clock::now()};
        return;
    }
    if (!m_run || now.end == JobEnd::none)
        return;
    service::UpgradeRecord record;
    record.time = service::history_time_now();
    record.front_end = "window";
    record.device = m_run->device;
    record.file = m_run->file;
    record.size = m_run->size;
    record.sha256 =
        service::sha256_of_file(std::filesystem::path(std::u8string(m_run->file.begin(), m_run->file.end())))
            .value_or("");
    record.result = service::job_end_result(now.end);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_run->start).count();
    m_run.reset();
    service::append_history_line(m_history_dirs, service::history_line(record));
}

void UpgradePage::choose_file(std::function<void(std::optional<std::string>)> done) {
    m_context.dialogs.choose_bin_file([this, done = std::move(done)](std::optional<QString> path) {
        m_chosen_file = path ? std::optional<std::string>(path->toStdString()) : std::nullopt;
        done(m_chosen_file);
    });
}

} // namespace marovex::gui
