/*
 * Joins the log receiver to the window. Each datagram it reports puts its sender on the online
 * list, and one that carried a log line also puts that line in the activity log. A separate timer
 * looks once a second for news of drops on the same servers.
 */
#include "gui/device_logs_page.h"

#include "gui/activity_log.h"
#include "gui/handler_guard.h"
#include "gui/online_list_page.h"
#include "net/udp_server.h"

namespace marovex::gui {

DeviceLogsPage::DeviceLogsPage(const PageContext& context, std::span<net::UdpServer* const> servers,
                               net::UdpClient& idpclnt1, QTimer& TimerLogReceiver, OnlineListPage& online_list)
    : m_receiver(servers, idpclnt1, TimerLogReceiver,
                 service::LogReceiver::Sink{
                     [this, &log = context.log, &online_list](const net::ReceivedDatagram&, std::string_view sender,
                                                              const std::optional<discovery::DeviceLogLine>& line) {
                         if (line) {
                             log.add_mmo_info(line->text());
                             // Looked up at each call, so it may be set after construction or not
                             // at all; the line is already in the log by then.
                             if (m_line)
                                 m_line(sender);
                         }
                         online_list.add_sender(sender);
                     },
                     [&log = context.log](std::string_view gbk_line) { log.add_mmo_info(gbk_line); }},
                 [&guard = context.guard](const std::function<void()>& handler) { guard.run(handler); }),
      m_drops(servers) {
    m_drop_check.setObjectName(QStringLiteral("TimerLogDrops"));
    m_drop_check.setInterval(1000);
    QObject::connect(&m_drop_check, &QTimer::timeout, [this, &log = context.log] {
        // A check without news gives nothing, so quiet seconds add no line.
        if (const auto news = m_drops.check())
            log.add_mmo_info(service::drop_line(*news));
    });
    m_drop_check.start();
}

} // namespace marovex::gui
