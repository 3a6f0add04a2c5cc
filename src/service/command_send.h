#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace marovex::net {
class UdpClient;
}

namespace marovex::service {

// How a frame to 255.255.255.255 leaves: through the interface that the routing table picks, or
// through every interface (the receiver registration, so that the devices on every network card
// hear it). A frame to a single device goes by the routing table either way.
enum class BroadcastReach { Routed, EveryInterface };

// The one path by which a control command leaves the tool: the frame of `payload_hex`, sent from
// the control client to `host`, port 21003, when a host is given (the client keeps it as its
// destination, broadcast allowed), and to the client's unchanged destination otherwise. Throws
// the socket's error (net::SocketError) when the send is refused (with EveryInterface: when no
// interface took it), and base::ConversionError or protocol::FrameTooLong for a payload that
// makes no frame.
void send_device_command(net::UdpClient& client, std::string_view payload_hex, const std::optional<QString>& host,
                         BroadcastReach reach = BroadcastReach::Routed);

} // namespace marovex::service
