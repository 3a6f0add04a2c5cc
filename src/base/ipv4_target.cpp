/*
 * Classifies IPv4 addresses by mask arithmetic and writes them as text. classify_target and
 * check_new_address both ask fixed_kind about the address before they look at a subnet, and both
 * use has_edges to decide whether host bits of all zeros or all ones have a special meaning. No
 * state is kept between calls.
 */
#include "base/ipv4_target.h"

namespace marovex::base {
namespace {

constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
constexpr std::uint32_t kMulticastMask = 0xF0000000u;
constexpr std::uint32_t kMulticastNet = 0xE0000000u;

// A subnet with a network and a broadcast address of its own: 30 bits of prefix at most.
bool has_edges(std::uint32_t mask) { return prefix_length(mask) <= 30; }

std::optional<TargetKind> fixed_kind(std::uint32_t address) {
    if (address == 0)
        return TargetKind::zero;
    if (address == kLimitedBroadcast)
        return TargetKind::limited_broadcast;
    if ((address & kMulticastMask) == kMulticastNet)
        return TargetKind::multicast;
    return std::nullopt;
}

} // namespace

int prefix_length(std::uint32_t mask) {
    int bits = 0;
    // For a /32 no zero bit stops the loop; it ends when the shift has pushed `bit` out to 0.
    for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1)
        ++bits;
    return bits;
}

std::string dotted_ipv4(std::uint32_t address) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!text.empty())
            text += '.';
        text += std::to_string((address >> shift) & 0xFFu);
    }
    return text;
}

std::string subnet_text(std::uint32_t address, std::uint32_t mask) {
    return dotted_ipv4(address & mask) + "/" + std::to_string(prefix_length(mask));
}

TargetClass classify_target(std::uint32_t address, std::span<const Ipv4Subnet> cards) {
    if (const auto kind = fixed_kind(address))
        return {*kind, std::nullopt};
    std::optional<std::size_t> holder;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Ipv4Subnet& card = cards[i];
        if ((address & card.mask) != (card.address & card.mask))
            continue;
        if (has_edges(card.mask)) {
            if ((address & ~card.mask) == 0)
                return {TargetKind::network_address, i};
            if ((address & ~card.mask) == ~card.mask)
                return {TargetKind::broadcast_address, i};
        }
        if (!holder)
            holder = i;
    }
    return {TargetKind::host, holder};
}

NewAddressProblem check_new_address(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) {
    if (fixed_kind(address))
        return NewAddressProblem::address_not_host;
    // This must precede the host-bit tests: with a /32, host_bits is 0 and every address would
    // count as a network address.
    if (!has_edges(mask))
        return NewAddressProblem::mask_too_long;
    const std::uint32_t host_bits = ~mask;
    if ((address & host_bits) == 0)
        return NewAddressProblem::address_network;
    if ((address & host_bits) == host_bits)
        return NewAddressProblem::address_broadcast;
    if (fixed_kind(gateway))
        return NewAddressProblem::gateway_not_host;
    // Past this test the gateway shares the address's subnet, so the same host_bits apply to it
    // below.
    if ((gateway & mask) != (address & mask))
        return NewAddressProblem::gateway_outside;
    if ((gateway & host_bits) == 0)
        return NewAddressProblem::gateway_network;
    if ((gateway & host_bits) == host_bits)
        return NewAddressProblem::gateway_broadcast;
    return NewAddressProblem::none;
}

} // namespace marovex::base
