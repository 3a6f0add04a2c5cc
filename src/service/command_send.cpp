/*
 * Encodes a hex payload as a device frame and sends it through the caller's UDP client, which is
 * first pointed at a new host when one is given.
 */
#include "service/command_send.h"

#include "net/udp_client.h"
#include "protocol/device_commands.h"
#include "protocol/frame_codec.h"

namespace marovex::service {

void send_device_command(net::UdpClient& client, std::string_view payload_hex, const std::optional<QString>& host,
                         BroadcastReach reach) {
    // Encoding comes first, so a payload that throws leaves the client's destination unchanged.
    const std::vector<std::uint8_t> frame = protocol::encode_device_frame(payload_hex);
    if (host) {
        client.set_destination(*host, protocol::kDeviceControlPort);
        client.set_broadcast(true);
    }
    if (reach == BroadcastReach::EveryInterface)
        client.send_through_every_interface(frame);
    else
        client.send(frame);
}

} // namespace marovex::service
