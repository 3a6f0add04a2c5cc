#pragma once

#include "discovery/device_log.h"
#include "discovery/registration.h"
#include "service/handler.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace marovex::net {
class UdpClient;
class UdpServer;
struct ReceivedDatagram;
} // namespace marovex::net

namespace marovex::service {

// The device log servers' read handler and the receiver registration every 3 s: each datagram on
// the four log ports becomes its activity line (by port: text, hex or none) and names its sender;
// the registration tells every device this PC's addresses.
class LogReceiver {
public:
    struct Sink {
        // A datagram on a log port, with its sender's address as text and its activity line (code
        // page 936, and its parts) when its port has one.
        std::function<void(const net::ReceivedDatagram& datagram, std::string_view sender,
                           const std::optional<discovery::DeviceLogLine>& line)>
            datagram;
        // A line of the activity log about the registration (code page 936).
        std::function<void(std::string_view gbk_line)> activity;
    };

    // `servers` are the four log servers, bound already; `TimerLogReceiver` drives the
    // registration, sent from the control client `idpclnt1`.
    LogReceiver(std::span<net::UdpServer* const> servers, net::UdpClient& idpclnt1, QTimer& TimerLogReceiver, Sink sink,
                RunHandler run_handler);

    void IdUDPServer1UDPRead(const net::ReceivedDatagram& datagram);
    void TimerLogReceiverTimer();
    bool send_receiver_registration();
    // Registrations that some network card took, in this run.
    std::uint64_t registrations_sent() const { return m_registrations_sent; }
    // This PC's IPv4 addresses, from its interfaces that are up (loopback left out: no device
    // can send to it), in the registration's stable order; false when the system cannot list
    // its interfaces.
    bool get_local_ipv4_list(std::vector<std::string>& addresses);

private:
    net::UdpClient& m_idpclnt1;
    Sink m_sink;
    discovery::RegistrationSendReport m_send_report;
    std::uint64_t m_registrations_sent = 0;
};

} // namespace marovex::service
