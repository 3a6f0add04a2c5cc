#pragma once

// Whether an IPv4 address can stand for one device: the addresses that every host of a LAN hears
// (a broadcast, a multicast group) or that name no host (0.0.0.0, a subnet's own address), told
// apart from the host addresses, against this PC's network cards. A command that gives a device a
// new address, sent to one of the former, gives it to every device that hears it.
//
// Addresses and masks are in host byte order (first octet in the high byte).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace marovex::base {

// One address of a network card and its subnet mask.
struct Ipv4Subnet {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

enum class TargetKind {
    host,              // an address one device can hold
    zero,              // 0.0.0.0
    limited_broadcast, // 255.255.255.255
    multicast,         // 224.0.0.0/4
    network_address,   // the subnet's own address (host bits all zero)
    broadcast_address, // the subnet's broadcast address (host bits all one)
};

struct TargetClass {
    TargetKind kind = TargetKind::host;
    // network_address, broadcast_address: the card whose subnet it is. host: the first card whose
    // subnet holds it; none when it lies in no card's subnet (it goes by the routing table).
    std::optional<std::size_t> card;
};

// Classifies `address` against the cards' subnets, in the order above: the fixed kinds first,
// then the network and broadcast addresses of each card's subnet in the cards' order. Subnets of
// 31 and 32 bits have no network or broadcast address: both addresses of a /31 are hosts.
TargetClass classify_target(std::uint32_t address, std::span<const Ipv4Subnet> cards);

// The number of leading one bits of a mask ("255.255.255.0" is 24); the mask must be contiguous.
int prefix_length(std::uint32_t mask);

// "192.168.1.10".
std::string dotted_ipv4(std::uint32_t address);

// "192.168.1.0/24": the subnet that `address` and `mask` name.
std::string subnet_text(std::uint32_t address, std::uint32_t mask);

// What is wrong with a new address, mask and gateway for one device, checked in this order.
enum class NewAddressProblem {
    none,
    address_not_host,  // the new address is zero, a broadcast or multicast address
    mask_too_long,     // a /31 or /32 leaves no room for the device and its gateway
    address_network,   // the new address is the network address of its subnet
    address_broadcast, // the new address is the broadcast address of its subnet
    gateway_not_host,  // the gateway is zero, a broadcast or multicast address
    gateway_outside,   // the gateway lies outside the new address's subnet
    gateway_network,   // the gateway is the network address of that subnet
    gateway_broadcast, // the gateway is the broadcast address of that subnet
};

// `mask` must be contiguous (ones, then zeros).
NewAddressProblem check_new_address(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway);

} // namespace marovex::base
