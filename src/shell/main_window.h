#pragma once

#include "shell/activity_log.h"
#include "shell/dialogs.h"
#include "shell/handler_guard.h"
#include "shell/tcp_link.h"
#include "shell/udp_client.h"
#include "shell/udp_server.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class frm_main;
}
namespace marovex::shell {
class LogWriter;
}
namespace marovex::protocol {
class DeviceCommands;
class ReplyPoller;
} // namespace marovex::protocol
namespace marovex::discovery {
class OnlineListPage;
class DeviceLogsPage;
} // namespace marovex::discovery
namespace marovex::upgrade {
class UpgradePage;
}

namespace marovex::shell {

// What the window owns besides its controls: the network endpoints and the timers, shared by the
// subsystems' handlers (which live in their own folders and get this by reference).
struct Components {
    UdpClient idpclnt1{QStringLiteral("idpclnt1")}; // control client: commands, replies, scan, registration
    UdpClient idpclnt2{QStringLiteral("idpclnt2")}; // reset datagrams of the upgrade page
    std::array<UdpServer*, 4> servers{};            // IdUDPServer1..4: ports 32776, 1234, 6085, 58888
    TcpLink* cst_tcp = nullptr;
    QTimer* tmr2 = nullptr;
    QTimer* TimerLogReceiver = nullptr;
    QTimer* Timer_enable = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* tmr_udp = nullptr;
    QTimer* tmr_tcp = nullptr;
    QTimer* tmr_timeout = nullptr;
};

// The main window. Construction opens the clients, binds the four log servers (throwing when a
// port is taken) and arms the timers; the handlers of each page are wired by the subsystem
// objects it creates.
class Tfrm_main : public QWidget {
    Q_OBJECT
public:
    // `dialogs` answers the boxes and the file dialog (tests pass their own); `exe_dir` is where
    // the "log" directory goes.
    explicit Tfrm_main(std::unique_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~Tfrm_main() override;

    Ui::frm_main& ui() { return *ui_; }
    ActivityLog& activity_log() { return *log_; }
    Components& components() { return components_; }
    HandlerGuard& guard() { return guard_; }
    Dialogs& dialogs() { return *dialogs_; }

    void add_mmo_info(std::string_view gbk_text) noexcept { log_->add_mmo_info(gbk_text); }
    void add_upgrade_info(const QString& text) { log_->add_upgrade_info(text); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void Button4Click();
    void btn_formatClick();
    void Button5Click();
    void apply_fonts();
    void make_timers();
    void bind_servers();

    std::unique_ptr<Ui::frm_main> ui_;
    std::unique_ptr<Dialogs> dialogs_;
    HandlerGuard guard_;
    std::unique_ptr<LogWriter> log_writer_;
    std::unique_ptr<ActivityLog> log_;
    Components components_;
    std::unique_ptr<protocol::DeviceCommands> commands_;
    std::unique_ptr<protocol::ReplyPoller> poller_;
    std::unique_ptr<discovery::OnlineListPage> online_list_;
    std::unique_ptr<discovery::DeviceLogsPage> device_logs_;
    std::unique_ptr<upgrade::UpgradePage> upgrade_page_;
    bool shown_once_ = false;
};

} // namespace marovex::shell
