#pragma once

// The collector named on the command line: SCHEME://HOST[:PORT] with the scheme udp (one datagram
// per message), tcp (octet-counted frames, RFC 6587), tls (the same frames inside TLS, RFC 5425) or
// relp (acknowledged delivery). HOST is a name or an IPv4 address, or an IPv6 address in brackets
// (tls://[2001:db8::1]:6514); it is looked up later, by whoever connects. Without a port, the
// scheme's usual one: 514 for udp and tcp, 6514 for tls, 2514 for relp.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace marovex::relay {

enum class Transport { udp, tcp, tls, relp };

std::uint16_t default_port(Transport transport);

struct SyslogTarget {
    Transport transport = Transport::udp;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    friend bool operator==(const SyslogTarget&, const SyslogTarget&) = default;
};

struct TargetError {
    std::string message; // one line that names the problem and quotes the text
};

// The scheme is case-insensitive; the port is 1..65535 in decimal digits.
std::variant<SyslogTarget, TargetError> parse_syslog_target(std::string_view text);

} // namespace marovex::relay
