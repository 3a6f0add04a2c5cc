/*
 * Decides whether the addresses of a command may be used, and words the reason when not. The local
 * cards are read once per check and serve both the refusal of addresses that are not one device's
 * and the hint for those outside the cards' subnets. A refusal ends the command, while a hint is
 * only printed and left with the session. The new address settings are judged apart from the
 * cards, by their own mask.
 */
#include "cli/target_check.h"

#include "base/ipv4_text.h"
#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/session.h"
#include "net/ipv4_interfaces.h"

namespace marovex::cli {
namespace {

using base::NewAddressProblem;
using base::TargetKind;

// The operands were checked as dotted addresses; anything else reads as no address at all.
std::uint32_t address_of(const std::string& text) { return base::parse_ipv4(text).value_or(0); }

// `i` indexes both vectors, so names and subnets must stay in step.
std::string card_subnet(const LocalCards& cards, std::size_t i) {
    return cards.names[i] + "'s subnet " + base::subnet_text(cards.subnets[i].address, cards.subnets[i].mask);
}

} // namespace

LocalCards local_cards() {
    LocalCards cards;
    const auto interfaces = net::up_ipv4_interfaces();
    // When the interfaces cannot be read, both lists stay empty and the checks go on without any
    // card.
    if (!interfaces)
        return cards;
    cards.subnets = net::ipv4_subnets(*interfaces);
    // Repeats the card's name for each of its addresses, to match one subnet entry per address: a
    // card with two addresses takes two places.
    for (const net::Ipv4Interface& card : *interfaces)
        cards.names.insert(cards.names.end(), card.addresses.size(), card.name);
    return cards;
}

// An unparsable `ip` becomes 0 through address_of.
std::optional<std::string> target_refusal(const std::string& ip, const LocalCards& cards) {
    const base::TargetClass target = base::classify_target(address_of(ip), cards.subnets);
    switch (target.kind) {
    case TargetKind::host:
        return std::nullopt;
    case TargetKind::zero:
        return ip + " is no device's address";
    case TargetKind::limited_broadcast:
        return ip + " is the broadcast address: every device on the LAN would take the command";
    case TargetKind::multicast:
        return ip + " is a multicast address, not one device's";
    case TargetKind::network_address:
        // This case and the broadcast one below rely on the classification having set `card`; it
        // is dereferenced without a test.
        return ip + " is the network address of " + card_subnet(cards, *target.card) + ", not one device's";
    case TargetKind::broadcast_address:
        return ip + " is the broadcast address of " + card_subnet(cards, *target.card) +
               ": every device there would take the command";
    }
    // Reached only by a kind the switch does not name, which then passes as acceptable.
    return std::nullopt;
}

std::string off_subnet_hint(const std::string& ip, const LocalCards& cards) {
    constexpr std::uint32_t kLoopbackNet = 0x7F000000u; // 127.0.0.0/8: this PC itself
    const std::uint32_t address = address_of(ip);
    if ((address & 0xFF000000u) == kLoopbackNet || base::classify_target(address, cards.subnets).card)
        return {};
    std::string list;
    for (std::size_t i = 0; i < cards.subnets.size(); ++i) {
        list += (list.empty() ? "" : ", ") + cards.names[i] + " " + base::dotted_ipv4(cards.subnets[i].address) + "/" +
                std::to_string(base::prefix_length(cards.subnets[i].mask));
    }
    if (list.empty())
        return ip + " lies in no subnet of this PC's cards (no card has an IPv4 address)";
    return ip + " lies in no subnet of this PC's cards (" + list + ")";
}

std::optional<int> check_targets(std::span<const std::string> ips, Session& session, Console& console) {
    const LocalCards cards = local_cards();
    // All addresses pass the refusal before the first hint is given, so a refused command leaves
    // no hints in the session.
    for (const std::string& ip : ips) {
        if (auto refusal = target_refusal(ip, cards)) {
            console.message(*refusal);
            return kExitUsage;
        }
    }
    for (const std::string& ip : ips) {
        std::string hint = off_subnet_hint(ip, cards);
        if (hint.empty())
            continue;
        // The message is built from a copy, so it has to come before the hint is moved into the
        // session.
        console.message(hint + "; it goes by the routing table");
        session.set_route_hint(ip, std::move(hint));
    }
    return std::nullopt;
}

std::optional<std::string> new_address_refusal(const SetIpArgs& args) {
    const std::uint32_t address = address_of(args.new_ip);
    const std::uint32_t mask = address_of(args.mask);
    const std::string subnet = base::subnet_text(address, mask);
    switch (base::check_new_address(address, mask, address_of(args.gateway))) {
    case NewAddressProblem::none:
        return std::nullopt;
    case NewAddressProblem::address_not_host:
        return "NEW_IP " + args.new_ip + " is no address for one device (zero, broadcast or multicast)";
    case NewAddressProblem::mask_too_long:
        return "MASK " + args.mask + " leaves no room for the device and its gateway";
    case NewAddressProblem::address_network:
        return "NEW_IP " + args.new_ip + " is the network address of " + subnet + ", not a host address";
    case NewAddressProblem::address_broadcast:
        return "NEW_IP " + args.new_ip + " is the broadcast address of " + subnet + ", not a host address";
    case NewAddressProblem::gateway_not_host:
        return "GATEWAY " + args.gateway + " is no address for one host (zero, broadcast or multicast)";
    case NewAddressProblem::gateway_outside:
        return "GATEWAY " + args.gateway + " lies outside " + subnet + ", the subnet of NEW_IP and MASK";
    case NewAddressProblem::gateway_network:
        return "GATEWAY " + args.gateway + " is the network address of " + subnet + ", not a host address";
    case NewAddressProblem::gateway_broadcast:
        return "GATEWAY " + args.gateway + " is the broadcast address of " + subnet + ", not a host address";
    }
    return std::nullopt;
}

} // namespace marovex::cli
