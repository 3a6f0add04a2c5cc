#pragma once

#include "protocol/reply_parser.h"

#include <QHostAddress>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace marovex::net {
class UdpClient;
} // namespace marovex::net

namespace marovex::service {

// A framed reply taken from a control client: its decoded text and what the reply parser makes of
// it.
struct Reply {
    std::string decoded;
    protocol::ReplyEffects effects;
};

// A datagram that reads as a reply: the reply, and its code and status when its text reaches them.
struct PolledReply {
    Reply reply;
    std::optional<protocol::ReplyHead> head;
};

// What the device a reply is awaited from sent that is no reply (no whole frame, or a frame
// without a code and status), as hex text: its first 128 bytes (a frame's longest), then "..."
// when there were more.
struct UnreadableDatagram {
    std::string hex;
};

// One datagram of a control client, sorted: nothing to pass on (monostate), a discovery answer, a
// reply, or what the awaited device sent that is no reply.
using SortedDatagram = std::variant<std::monostate, protocol::DiscoveryAnswer, PolledReply, UnreadableDatagram>;

// Sorts one datagram. `from_awaited` tells that it came from the device a reply is awaited from;
// `set_ip_pending` is the reply parser's (a set-address command was sent).
SortedDatagram sort_datagram(std::span<const std::uint8_t> bytes, bool from_awaited, bool set_ip_pending);

// What a poll needs to know of the one that polls.
struct PollState {
    // The device a reply is awaited from; none when no reply is awaited from one device.
    std::optional<QHostAddress> awaited;
    bool set_ip_pending = false;
};

// The reply poll of a control client (the window's and the command line's tmr2 every 100 ms, a
// probe's reads): takes every datagram waiting, in arrival order, and hands each, sorted, to
// `react`, until `react` returns false (the datagrams taken after it are dropped). Throws
// net::SocketError where the client does.
void poll_replies(net::UdpClient& client, const PollState& state, const std::function<bool(SortedDatagram&)>& react);

} // namespace marovex::service
