/*
 * Turns the raw datagrams waiting at a control client into sorted results for a callback. Each one
 * is checked against the awaited device's address, then classified by the protocol code. Content
 * that is no reply is reported only when the awaited device sent it; from another sender it may
 * come out as nothing to pass on.
 */
#include "service/reply_poll.h"

#include "base/hex.h"
#include "net/udp_client.h"
#include "protocol/frame_codec.h"

#include <algorithm>

namespace marovex::service {

namespace {

UnreadableDatagram unreadable(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kShownBytes = 128; // a frame's longest; more is noise
    // With 130 bytes the text holds the first 128 and then "..."; with exactly 128 nothing is
    // added. The min is required because first() must not be asked for more bytes than there are.
    return {base::hex_from_bytes(bytes.first(std::min(bytes.size(), kShownBytes))) +
            (bytes.size() > kShownBytes ? "..." : "")};
}

} // namespace

SortedDatagram sort_datagram(std::span<const std::uint8_t> bytes, bool from_awaited, bool set_ip_pending) {
    constexpr std::size_t kDiscoveryAnswerBytes = 4;
    // A discovery answer of the awaited device is its answer to a scan, not a failed reply.
    from_awaited = from_awaited && bytes.size() != kDiscoveryAnswerBytes;
    if (from_awaited && !protocol::is_whole_device_frame(bytes))
        return unreadable(bytes);
    protocol::PolledDatagram polled = protocol::classify_datagram(bytes, set_ip_pending);
    if (auto* answer = std::get_if<protocol::DiscoveryAnswer>(&polled))
        return std::move(*answer);
    auto* effects = std::get_if<protocol::ReplyEffects>(&polled);
    if (!effects)
        return std::monostate{};
    // Braced initialisers run left to right, so the first log line is copied before the effects
    // are moved from. At least one log line must be present.
    PolledReply polled_reply{Reply{effects->log_lines.front(), std::move(*effects)}, std::nullopt};
    polled_reply.head = protocol::reply_head(polled_reply.reply.decoded);
    if (from_awaited && !polled_reply.head)
        return unreadable(bytes);
    return polled_reply;
}

void poll_replies(net::UdpClient& client, const PollState& state, const std::function<bool(SortedDatagram&)>& react) {
    // The whole batch is taken before the first callback, so datagrams arriving during a callback
    // wait for the next poll.
    for (const net::UdpClient::Received& datagram : client.receive_all_from()) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(datagram.bytes.constData()),
                                     static_cast<std::size_t>(datagram.bytes.size()));
        // With no awaited device this is false for every sender, and nothing is reported as
        // unreadable.
        const bool from_awaited = state.awaited && datagram.sender.isEqual(*state.awaited);
        SortedDatagram sorted = sort_datagram(bytes, from_awaited, state.set_ip_pending);
        if (!react(sorted))
            return;
    }
}

} // namespace marovex::service
