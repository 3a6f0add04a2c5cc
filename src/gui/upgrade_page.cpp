#include "gui/upgrade_page.h"

#include "gui/activity_log.h"
#include "gui/dialogs.h"
#include "gui/handler_guard.h"
#include "net/tcp_link.h"
#include "net/udp_client.h"
#include "ui_frm_main.h"

#include <QProgressBar>
#include <QTimer>

#include <chrono>

namespace marovex::gui {

namespace {

// The system's millisecond tick, 32 bits wide like the counter the page's time-outs are made for.
std::uint32_t tick_now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

QByteArray bytes_of(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// pb_update is redrawn at most this often.
constexpr int kProgressPaintMs = 50;

} // namespace

using namespace upgrade;

UpgradePage::UpgradePage(const PageContext& context, net::TcpLink& cst_tcp, net::UdpClient& idpclnt2, Timers timers)
    : m_context(context), m_cst_tcp(cst_tcp), m_idpclnt2(idpclnt2), m_timers(timers),
      m_job(
          tick_now,
          [&ui = context.ui] {
              return PageInputs{ui.edt_ip2->text().toStdString(), ui.edt_updatePort->text().toStdString(),
                                ui.edt_resetPort->text().toStdString()};
          },
          m_files) {
    auto& ui = m_context.ui;
    auto& guard = m_context.guard;
    auto on_click = [&](QPushButton* button, Button which) {
        guard.connect(button, &QPushButton::clicked, this, [this, which] { feed(Clicked{which}); });
    };
    on_click(ui.btn_open, Button::Open);
    on_click(ui.btn_update, Button::Update);
    on_click(ui.btn_update_begin, Button::UpdateBegin);
    on_click(ui.btn_1, Button::Xmodem);
    on_click(ui.btn_send_header, Button::SendHeader);
    on_click(ui.btn_sendfile, Button::SendFile);
    on_click(ui.btn_tail, Button::Tail);
    guard.connect(ui.chk_auto, &QCheckBox::clicked, this,
                  [this] { feed(AutoClicked{m_context.ui.chk_auto->isChecked()}); });

    for (Timer which : {Timer::Tcp, Timer::Udp, Timer::Timeout})
        guard.connect(&timer(which), &QTimer::timeout, this, [this, which] { feed(TimerFired{which}); });

    net::TcpLink* link = &m_cst_tcp;
    guard.connect(link, &net::TcpLink::link_connected, this, [this] { feed(LinkConnected{}); });
    guard.connect(link, &net::TcpLink::data_ready, this, [this, link] {
        const QByteArray data = link->read_all();
        if (!data.isEmpty())
            feed(LinkData{std::vector<std::uint8_t>(data.begin(), data.end())});
    });
    guard.connect(link, &net::TcpLink::link_closed, this, [this] { feed(LinkClosed{}); });

    m_progress_paint.setSingleShot(true);
    m_progress_paint.setInterval(kProgressPaintMs);
    connect(&m_progress_paint, &QTimer::timeout, this, [this] {
        // Redraws the value taken meanwhile (setUpdatesEnabled(true) schedules the paint).
        m_context.ui.pb_update->setUpdatesEnabled(true);
    });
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

QTimer& UpgradePage::timer(Timer which) const {
    switch (which) {
    case Timer::Tcp:
        return m_timers.tmr_tcp;
    case Timer::Udp:
        return m_timers.tmr_udp;
    case Timer::Timeout:
        break;
    }
    return m_timers.tmr_timeout;
}

void UpgradePage::feed(Event event) {
    // An event raised while actions run (a dialog answered at once, say) waits for them.
    m_queued.push_back(std::move(event));
    if (m_running)
        return;
    m_running = true;
    while (!m_queued.empty()) {
        const Event next = std::move(m_queued.front());
        m_queued.pop_front();
        try {
            for (const Action& action : m_job.handle(next))
                run(action);
        } catch (...) {
            m_running = false;
            throw; // shown by the handler guard; the job keeps its state
        }
    }
    m_running = false;
}

void UpgradePage::run(const Action& action) {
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
            } else if constexpr (std::is_same_v<A, StartTimer>) {
                timer(a.timer).start(static_cast<int>(timer_interval_ms(a.timer)));
            } else if constexpr (std::is_same_v<A, StopTimer>) {
                timer(a.timer).stop();
            } else if constexpr (std::is_same_v<A, OpenLink>) {
                m_cst_tcp.open(qs(a.host), a.port);
            } else if constexpr (std::is_same_v<A, CloseLink>) {
                m_cst_tcp.close();
            } else if constexpr (std::is_same_v<A, SendLink>) {
                m_cst_tcp.send(bytes_of(a.bytes));
            } else if constexpr (std::is_same_v<A, SendDatagram>) {
                try {
                    m_idpclnt2.send_to(qs(a.host), a.port, bytes_of(a.bytes));
                } catch (const net::SocketError&) {
                    // An address that cannot be reached: the connect wait reports it as a link
                    // that does not come up; a box every 600 ms would bury the window.
                }
            } else if constexpr (std::is_same_v<A, ShowFileDialog>) {
                m_context.dialogs.choose_bin_file([this](std::optional<QString> path) {
                    m_context.guard.run([&] {
                        feed(FileChosen{path ? std::optional<std::string>(path->toStdString()) : std::nullopt});
                    });
                });
            } else if constexpr (std::is_same_v<A, ShowBox>) {
                m_context.dialogs.notice_box(qs(a.text));
            } else if constexpr (std::is_same_v<A, Wait>) {
                QTimer::singleShot(static_cast<int>(a.ms), Qt::PreciseTimer, this,
                                   [this] { m_context.guard.run([this] { feed(WaitDone{}); }); });
            }
        },
        action);
}

} // namespace marovex::gui
