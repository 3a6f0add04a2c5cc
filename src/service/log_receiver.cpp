/*
 * Feeds device log datagrams to a sink and keeps announcing this PC's addresses to the devices.
 * Datagrams go straight from the servers' handlers to the sink, while each timer tick, passed
 * through the run handler, builds a fresh registration from the current interfaces and sends it
 * from the control client. Send failures and successes both go through one report object, which
 * decides whether a line is logged.
 */
#include "service/log_receiver.h"

#include "discovery/device_log.h"
#include "net/ipv4_interfaces.h"
#include "net/udp_client.h"
#include "net/udp_server.h"
#include "service/command_send.h"

#include <QHostAddress>
#include <QTimer>

namespace marovex::service {

LogReceiver::LogReceiver(std::span<net::UdpServer* const> servers, net::UdpClient& idpclnt1, QTimer& TimerLogReceiver,
                         Sink sink, RunHandler run_handler)
    : m_idpclnt1(idpclnt1), m_sink(std::move(sink)) {
    // All servers share one handler, and the datagram's local port tells them apart. The handlers
    // and the timer's connection hold this object's address, so it must stay in place while they
    // can fire.
    for (net::UdpServer* server : servers)
        server->set_handler([this](const net::ReceivedDatagram& datagram) { IdUDPServer1UDPRead(datagram); });
    QObject::connect(&TimerLogReceiver, &QTimer::timeout, &TimerLogReceiver,
                     [this, run_handler] { run_handler([this] { TimerLogReceiverTimer(); }); });
}

void LogReceiver::IdUDPServer1UDPRead(const net::ReceivedDatagram& datagram) {
    // A view into the datagram's own buffer, valid only during this call.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(datagram.bytes.constData()),
                                 static_cast<std::size_t>(datagram.bytes.size()));
    const QByteArray sender = datagram.sender.toLatin1();
    const std::string_view sender_text(sender.constData(), static_cast<std::size_t>(sender.size()));
    m_sink.datagram(datagram, sender_text, discovery::device_log_line(datagram.local_port, sender_text, bytes));
}

void LogReceiver::TimerLogReceiverTimer() { send_receiver_registration(); }

bool LogReceiver::get_local_ipv4_list(std::vector<std::string>& addresses) {
    const auto cards = net::up_ipv4_interfaces();
    if (!cards)
        return false;
    for (const net::Ipv4Interface& card : *cards)
        for (const std::uint32_t address : card.addresses)
            addresses.push_back(QHostAddress(address).toString().toStdString());
    // Sorted only after every card's addresses are gathered, so the order does not depend on how
    // the system lists the cards.
    addresses = discovery::registration_address_order(std::move(addresses));
    return true;
}

bool LogReceiver::send_receiver_registration() {
    std::vector<std::string> addresses;
    // Only a failed listing ends here; a PC with no usable address still goes on with an empty
    // list.
    if (!get_local_ipv4_list(addresses)) {
        m_sink.activity(discovery::local_address_failure_line());
        return false;
    }
    const discovery::RegistrationPayload payload = discovery::receiver_registration_payload(addresses);
    try {
        const auto host = discovery::kRegistrationHost;
        send_device_command(m_idpclnt1, payload.payload_hex,
                            QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())),
                            BroadcastReach::EveryInterface);
    } catch (const net::SocketError& error) {
        // No network yet, or every cable unplugged: one line when it starts, a silent retry every
        // tick. A card that refuses while another takes the frame is no outage.
        if (const auto line = m_send_report.send_failed(error.what()))
            m_sink.activity(*line);
        return false;
    }
    // Reached only when the send did not throw, so failed ticks are not counted.
    ++m_registrations_sent;
    if (const auto line = m_send_report.send_succeeded())
        m_sink.activity(*line);
    return true;
}

} // namespace marovex::service
