#pragma once

#include "gui/page_context.h"
#include "service/drop_watch.h"
#include "service/log_receiver.h"

#include <QTimer>

#include <functional>
#include <span>
#include <string_view>

namespace marovex::net {
class UdpClient;
class UdpServer;
} // namespace marovex::net

namespace marovex::gui {

class OnlineListPage;

// The device logs of pages 1 and 3: each log datagram's line goes to the activity log and its
// sender joins the online list; the registration's own lines go to the activity log. While the log
// servers drop datagrams (a flood past what the window takes), one line a second says how many.
class DeviceLogsPage {
public:
    DeviceLogsPage(const PageContext& context, std::span<net::UdpServer* const> servers, net::UdpClient& idpclnt1,
                   QTimer& TimerLogReceiver, OnlineListPage& online_list);

    // Told of every device log line's sender (the device overview's counts).
    void on_line(std::function<void(std::string_view sender)> observer) { m_line = std::move(observer); }

private:
    std::function<void(std::string_view sender)> m_line; // before the receiver, which calls it
    service::LogReceiver m_receiver;
    service::DropWatch m_drops;
    QTimer m_drop_check;
};

} // namespace marovex::gui
