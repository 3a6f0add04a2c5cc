#pragma once

#include "discovery/registration.h"

#include <string>
#include <vector>

namespace marovex::shell {
class Tfrm_main;
struct ReceivedDatagram;
} // namespace marovex::shell
namespace marovex::protocol {
class DeviceCommands;
}

namespace marovex::discovery {

class OnlineListPage;

// The device log servers' read handler and the receiver registration every 3 s.
class DeviceLogsPage {
public:
    DeviceLogsPage(shell::Tfrm_main& window, OnlineListPage& online_list, protocol::DeviceCommands& commands);

    void IdUDPServer1UDPRead(const shell::ReceivedDatagram& datagram);
    void TimerLogReceiverTimer();
    bool send_receiver_registration();
    // This PC's IPv4 addresses, from its interfaces that are up (loopback left out: no device
    // can send to it), in the registration's stable order.
    bool get_local_ipv4_list(std::vector<std::string>& addresses);

private:
    shell::Tfrm_main& window_;
    OnlineListPage& online_list_;
    protocol::DeviceCommands& commands_;
    RegistrationSendReport send_report_;
};

} // namespace marovex::discovery
