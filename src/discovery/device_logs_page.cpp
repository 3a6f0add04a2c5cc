/*
 * Ties the device log servers and the registration timer to the window. An incoming datagram may
 * add an activity line and passes its sender to the online list. Each timer tick gathers this PC's
 * IPv4 addresses, builds the registration payload from them and sends it through the device
 * commands. send_report_ is kept between ticks and decides which send outcomes get a line.
 */
#include "discovery/device_logs_page.h"

#include "discovery/device_log.h"
#include "discovery/online_list_page.h"
#include "protocol/device_commands_page.h"
#include "shell/main_window.h"

#include <QNetworkInterface>

namespace marovex::discovery {

DeviceLogsPage::DeviceLogsPage(shell::Tfrm_main& window, OnlineListPage& online_list,
                               protocol::DeviceCommands& commands)
    : window_(window), online_list_(online_list), commands_(commands) {
    // All servers share one handler; the datagram's local_port tells them apart later.
    for (shell::UdpServer* server : window_.components().servers)
        server->set_handler([this](const shell::ReceivedDatagram& datagram) { IdUDPServer1UDPRead(datagram); });
    window_.guard().connect(window_.components().TimerLogReceiver, &QTimer::timeout, &window_,
                            [this] { TimerLogReceiverTimer(); });
}

void DeviceLogsPage::IdUDPServer1UDPRead(const shell::ReceivedDatagram& datagram) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(datagram.bytes.constData()),
                                 static_cast<std::size_t>(datagram.bytes.size()));
    // Kept in a named variable because sender_text is only a view into it and is used until the
    // end of the function.
    const QByteArray sender = datagram.sender.toLatin1();
    const std::string_view sender_text(sender.constData(), static_cast<std::size_t>(sender.size()));
    if (const auto line = device_log_line(datagram.local_port, sender_text, bytes))
        window_.add_mmo_info(*line);
    // Outside the condition on purpose of order: a sender is passed on even when its port gives no
    // line, as with kSilentLogPort.
    online_list_.add_sender(sender_text);
}

void DeviceLogsPage::TimerLogReceiverTimer() { send_receiver_registration(); }

bool DeviceLogsPage::get_local_ipv4_list(std::vector<std::string>& addresses) {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Skips an interface that is down, and loopback even when it is up.
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses.push_back(entry.ip().toString().toStdString());
    }
    // Sorts the whole vector, including anything the caller had already put in it.
    addresses = registration_address_order(std::move(addresses));
    return true;
}

bool DeviceLogsPage::send_receiver_registration() {
    std::vector<std::string> addresses;
    if (!get_local_ipv4_list(addresses)) {
        window_.add_mmo_info(local_address_failure_line(LocalAddressFailure::AddressList));
        return false;
    }
    // The addresses are read anew at each call, so a changed network shows in the next
    // registration.
    const RegistrationPayload payload = receiver_registration_payload(addresses);
    try {
        commands_.send_device_command(payload.payload_hex, QString::fromLatin1(kRegistrationHost.data(),
                                                                               kRegistrationHost.size()));
    } catch (const shell::SocketError& error) {
        // No network yet, or a cable unplugged: one line when it starts, a silent retry every tick.
        if (const auto line = send_report_.send_failed(error.what()))
            window_.add_mmo_info(*line);
        // Nothing is rescheduled here; the next timer tick is the retry.
        return false;
    }
    // The report is told of successes too, since it needs both outcomes to know when a run of
    // failures has ended.
    if (const auto line = send_report_.send_succeeded())
        window_.add_mmo_info(*line);
    return true;
}

} // namespace marovex::discovery
