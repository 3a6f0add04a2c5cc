#pragma once

// The addresses a command to one device is aimed at, checked against this PC's network cards
// before anything is sent: a broadcast, multicast or zero address, or a local subnet's own
// address, would reach every device that hears it (or none), so the command is refused. An
// address in no card's subnet is allowed, with a line that names the cards.

#include "base/ipv4_target.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marovex::cli {

class Console;
class Session;
struct SetIpArgs;

// This PC's cards that are up, one entry per IPv4 address, with the card's name.
struct LocalCards {
    std::vector<base::Ipv4Subnet> subnets;
    std::vector<std::string> names;
};
LocalCards local_cards();

// Why `ip` (dotted) cannot stand for one device, in one line; nothing when it can.
std::optional<std::string> target_refusal(const std::string& ip, const LocalCards& cards);

// "IP lies in no subnet of this PC's cards (eth0 192.168.1.10/24)"; empty when a card's subnet holds
// it, or when it is a loopback address (this PC).
std::string off_subnet_hint(const std::string& ip, const LocalCards& cards);

// Checks each of `ips`: the first refusal goes to standard error and gives the usage status (2);
// an address outside every card's subnet gets its hint on standard error, and the session keeps
// the hint for the message of a query that goes unanswered. Nothing: the command may go on.
std::optional<int> check_targets(std::span<const std::string> ips, Session& session, Console& console);

// set-ip's new address, mask and gateway: a host address of its mask and a gateway inside that
// subnet. The problem in one line, or nothing.
std::optional<std::string> new_address_refusal(const SetIpArgs& args);

} // namespace marovex::cli
