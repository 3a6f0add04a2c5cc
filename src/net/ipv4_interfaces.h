#pragma once

// This PC's IPv4 interfaces, and the send of one datagram to 255.255.255.255 out through a chosen
// one of them. A limited broadcast sent the ordinary way leaves through the one interface that
// the routing table picks (the default route's, often the Wi-Fi); the discovery request and the
// receiver registration go out through each interface instead, so that the devices on every
// card hear them.
//
// One implementation per platform: ipv4_interfaces_unix.cpp and ipv4_interfaces_win.cpp. Plain
// C++ over the system's socket API, no Qt.

#include "base/ipv4_target.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marovex::net {

struct Ipv4Interface {
    std::string name;                     // the system's name for it (UTF-8), for messages
    std::uint32_t index = 0;              // the system's interface index
    bool connected = false;               // its link is up: a cable in, a Wi-Fi associated
    std::vector<std::uint32_t> addresses; // its IPv4 addresses, host byte order, in the system's order
    std::vector<std::uint32_t> masks;     // the subnet mask of each address, in the same order
};

// The interfaces that are up, are not loopback and hold at least one IPv4 address, in the
// system's order. Every call asks the system anew, so that a card plugged in or out counts from
// the next call on. Nothing when the system cannot list its interfaces.
std::optional<std::vector<Ipv4Interface>> up_ipv4_interfaces();

// Every address of `cards` with its mask, in the cards' order.
inline std::vector<base::Ipv4Subnet> ipv4_subnets(const std::vector<Ipv4Interface>& cards) {
    std::vector<base::Ipv4Subnet> subnets;
    for (const Ipv4Interface& card : cards)
        for (std::size_t i = 0; i < card.addresses.size(); ++i)
            subnets.push_back({card.addresses[i], i < card.masks.size() ? card.masks[i] : 0xFFFFFFFFu});
    return subnets;
}

#if defined(_WIN32)
// The same from the IPv4 address table alone: what up_ipv4_interfaces answers on Windows when
// the adapter list cannot be read or names no IPv4 address (ipv4_interfaces_win.cpp says why).
std::optional<std::vector<Ipv4Interface>> address_table_ipv4_interfaces();
#endif

// Sends `bytes` as one datagram from the UDP socket `socket` (its native descriptor, broadcast
// allowed) to 255.255.255.255:`port` out through `card`, whatever the routing table says;
// the datagram leaves from the socket's own port. One system call. Returns the empty text when
// the system took the datagram, else its description of the error (UTF-8).
std::string send_broadcast_through(std::intptr_t socket, const Ipv4Interface& card, std::span<const std::uint8_t> bytes,
                                   std::uint16_t port);

} // namespace marovex::net
