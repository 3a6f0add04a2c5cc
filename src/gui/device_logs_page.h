#pragma once

#include "discovery/registration.h"
#include "gui/page_context.h"

#include <span>
#include <string>
#include <vector>

class QTimer;

namespace marovex::net {
class UdpClient;
class UdpServer;
struct ReceivedDatagram;
} // namespace marovex::net

namespace marovex::gui {

class OnlineListPage;

// The device log servers' read handler and the receiver registration every 3 s.
class DeviceLogsPage {
public:
    // `servers` are the four log servers (IdUDPServer1..4), bound already.
    DeviceLogsPage(const PageContext& context, std::span<net::UdpServer* const> servers, net::UdpClient& idpclnt1,
                   QTimer& TimerLogReceiver, OnlineListPage& online_list);

    void IdUDPServer1UDPRead(const net::ReceivedDatagram& datagram);
    void TimerLogReceiverTimer();
    bool send_receiver_registration();
    // This PC's IPv4 addresses, from its interfaces that are up (loopback left out: no device
    // can send to it), in the registration's stable order.
    bool get_local_ipv4_list(std::vector<std::string>& addresses);

private:
    PageContext m_context;
    net::UdpClient& m_idpclnt1;
    OnlineListPage& m_online_list;
    discovery::RegistrationSendReport m_send_report;
};

} // namespace marovex::gui
