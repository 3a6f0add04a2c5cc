#pragma once

#include "gui/activity_log.h"
#include "gui/dialogs.h"
#include "gui/handler_guard.h"
#include "gui/page_context.h"
#include "net/tcp_link.h"
#include "net/udp_client.h"
#include "net/udp_server.h"
#include "protocol/device_commands.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class frm_main;
}
namespace marovex::base {
class LogWriter;
}
namespace marovex::gui {
class DeviceCommandsPage;
class DeviceLogsPage;
class OnlineListPage;
class ReplyPoller;
class UpgradePage;
} // namespace marovex::gui

namespace marovex::app {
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

namespace marovex::app {

// What the window owns besides its controls: the network endpoints and the timers. Each page
// adapter is handed the ones it uses.
struct Components {
    net::UdpClient idpclnt1{QStringLiteral("idpclnt1")}; // control client: commands, replies, scan, registration
    net::UdpClient idpclnt2{QStringLiteral("idpclnt2")}; // reset datagrams of the upgrade page
    std::array<net::UdpServer*, 4> servers{};        // IdUDPServer1..4: ports 32776, 1234, 6085, 58888
    net::TcpLink* cst_tcp = nullptr;
    QTimer* tmr2 = nullptr;
    QTimer* TimerLogReceiver = nullptr;
    QTimer* Timer_enable = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* tmr_udp = nullptr;
    QTimer* tmr_tcp = nullptr;
    QTimer* tmr_timeout = nullptr;
};

// The main window. Construction opens the clients, binds the four log servers (throwing when a
// port is taken) and arms the timers; the handlers of each page are wired by the page adapters
// it creates.
class Tfrm_main : public QWidget {
    Q_OBJECT
public:
    // `dialogs` answers the boxes and the file dialog (tests pass their own).
    explicit Tfrm_main(std::unique_ptr<gui::Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~Tfrm_main() override;

    Ui::frm_main& ui() { return *ui_; }
    gui::ActivityLog& activity_log() { return *log_; }
    Components& components() { return components_; }
    gui::HandlerGuard& guard() { return guard_; }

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
    std::unique_ptr<gui::Dialogs> dialogs_;
    gui::HandlerGuard guard_;
    std::unique_ptr<base::LogWriter> log_writer_;
    std::unique_ptr<gui::ActivityLog> log_;
    Components components_;
    protocol::SetAddressState set_address_;
    std::unique_ptr<gui::OnlineListPage> online_list_;
    std::unique_ptr<gui::DeviceCommandsPage> commands_;
    std::unique_ptr<gui::ReplyPoller> poller_;
    std::unique_ptr<gui::DeviceLogsPage> device_logs_;
    std::unique_ptr<gui::UpgradePage> upgrade_page_;
    bool shown_once_ = false;
};

} // namespace marovex::app
