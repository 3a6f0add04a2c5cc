#pragma once

#include "base/log_writer.h"
#include "gui/activity_log.h"
#include "gui/dialogs.h"
#include "gui/handler_guard.h"
#include "gui/page_context.h"
#include "net/tcp_link.h"
#include "net/udp_client.h"
#include "net/udp_server.h"
#include "protocol/device_commands.h"
#include "service/lane_endpoints.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <string_view>

namespace Ui {
class frm_main;
}
namespace marovex::service {
class ActivityRecord;
}
namespace marovex::gui {
class DeviceCommandsPage;
class DeviceLogsPage;
class OnlineListPage;
class ReplyPoller;
class UpgradePage;
class OverviewPage;
} // namespace marovex::gui

namespace marovex::app {

// The run's first activity line: this text, then the log file's full path.
using base::kLogFileLine;

// What the window holds besides its controls: the lane's endpoints and timers, as the window's
// set (service::LaneEndpoints) owns them. Each page adapter is handed the ones it uses.
struct Components {
    explicit Components(service::LaneEndpoints& lane);

    // The control client (commands, replies, scan, registration) and the reset datagrams of the
    // upgrade page, on free ports taken once the servers hold their fixed ones.
    net::UdpClient& idpclnt1;
    net::UdpClient& idpclnt2;
    std::array<net::UdpServer*, 4> servers{}; // IdUDPServer1..4: ports 32776, 1234, 6085, 58888
    net::TcpLink* cst_tcp = nullptr;
    QTimer* tmr2 = nullptr;
    QTimer* TimerLogReceiver = nullptr;
    QTimer* Timer_enable = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* tmr_udp = nullptr;
    QTimer* tmr_tcp = nullptr;
    QTimer* tmr_timeout = nullptr;
};

// The main window. Construction binds the four log servers (throwing when a port is taken), then
// opens the clients on free ports and arms the timers; the handlers of each page are wired by the page adapters
// it creates.
class Tfrm_main : public QWidget {
    Q_OBJECT
public:
    // `dialogs` answers the boxes and the file dialog (tests pass their own).
    explicit Tfrm_main(std::unique_ptr<gui::Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~Tfrm_main() override;

    Ui::frm_main& ui() { return *m_ui; }
    gui::ActivityLog& activity_log() { return *m_log; }
    Components& components() { return *m_components; }
    gui::HandlerGuard& guard() { return m_guard; }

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
    void make_endpoints();

    std::unique_ptr<Ui::frm_main> m_ui;
    std::unique_ptr<gui::Dialogs> m_dialogs;
    gui::HandlerGuard m_guard;
    std::unique_ptr<service::ActivityRecord> m_record;
    std::unique_ptr<gui::ActivityLog> m_log;
    std::unique_ptr<service::LaneEndpoints> m_endpoints;
    std::unique_ptr<Components> m_components;
    protocol::SetAddressState m_set_address;
    std::unique_ptr<gui::OnlineListPage> m_online_list;
    std::unique_ptr<gui::DeviceCommandsPage> m_commands;
    std::unique_ptr<gui::ReplyPoller> m_poller;
    std::unique_ptr<gui::DeviceLogsPage> m_device_logs;
    std::unique_ptr<gui::UpgradePage> m_upgrade_page;
    std::unique_ptr<gui::OverviewPage> m_overview;
    bool m_shown_once = false;
};

} // namespace marovex::app
