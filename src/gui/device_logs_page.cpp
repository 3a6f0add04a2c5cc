#include "gui/device_logs_page.h"

#include "discovery/device_log.h"
#include "gui/activity_log.h"
#include "gui/device_command.h"
#include "gui/handler_guard.h"
#include "gui/online_list_page.h"
#include "net/udp_client.h"
#include "net/udp_server.h"

#include <QNetworkInterface>
#include <QTimer>

namespace marovex::gui {

DeviceLogsPage::DeviceLogsPage(const PageContext& context, std::span<net::UdpServer* const> servers,
                               net::UdpClient& idpclnt1, QTimer& TimerLogReceiver, OnlineListPage& online_list)
    : m_context(context), m_idpclnt1(idpclnt1), m_online_list(online_list) {
    for (net::UdpServer* server : servers)
        server->set_handler([this](const net::ReceivedDatagram& datagram) { IdUDPServer1UDPRead(datagram); });
    m_context.guard.connect(&TimerLogReceiver, &QTimer::timeout, &m_context.window,
                            [this] { TimerLogReceiverTimer(); });
}

void DeviceLogsPage::IdUDPServer1UDPRead(const net::ReceivedDatagram& datagram) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(datagram.bytes.constData()),
                                 static_cast<std::size_t>(datagram.bytes.size()));
    const QByteArray sender = datagram.sender.toLatin1();
    const std::string_view sender_text(sender.constData(), static_cast<std::size_t>(sender.size()));
    if (const auto line = discovery::device_log_line(datagram.local_port, sender_text, bytes))
        m_context.log.add_mmo_info(*line);
    m_online_list.add_sender(sender_text);
}

void DeviceLogsPage::TimerLogReceiverTimer() { send_receiver_registration(); }

bool DeviceLogsPage::get_local_ipv4_list(std::vector<std::string>& addresses) {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses.push_back(entry.ip().toString().toStdString());
    }
    addresses = discovery::registration_address_order(std::move(addresses));
    return true;
}

bool DeviceLogsPage::send_receiver_registration() {
    std::vector<std::string> addresses;
    if (!get_local_ipv4_list(addresses)) {
        m_context.log.add_mmo_info(discovery::local_address_failure_line(discovery::LocalAddressFailure::AddressList));
        return false;
    }
    const discovery::RegistrationPayload payload = discovery::receiver_registration_payload(addresses);
    try {
        const auto host = discovery::kRegistrationHost;
        send_device_command(m_idpclnt1, payload.payload_hex,
                            QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())));
    } catch (const net::SocketError& error) {
        // No network yet, or a cable unplugged: one line when it starts, a silent retry every tick.
        if (const auto line = m_send_report.send_failed(error.what()))
            m_context.log.add_mmo_info(*line);
        return false;
    }
    if (const auto line = m_send_report.send_succeeded())
        m_context.log.add_mmo_info(*line);
    return true;
}

} // namespace marovex::gui
