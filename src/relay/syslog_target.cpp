/*
 * Turns a collector given as text into transport, host and port, or into an error that quotes the
 * whole text. parse_syslog_target cuts from left to right and stops at the first problem: the
 * scheme, then the host in brackets or plain. Both host forms leave in `rest` just what follows
 * the host, so the port is handled once for both. The host is checked for its characters only, not
 * looked up.
 */
#include "relay/syslog_target.h"

#include <algorithm>
#include <cctype>

namespace marovex::relay {
namespace {

// The cast keeps bytes above 127 from becoming negative, for which std::isalnum is undefined.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// A '%' is not accepted, so an address with a scope suffix such as %eth0 is refused.
bool is_ipv6_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

TargetError error(std::string_view what, std::string_view text) {
    return TargetError{std::string(what) + ": \"" + std::string(text) + '"'};
}

constexpr std::string_view kForm = "udp, tcp, tls or relp://HOST[:PORT]";

} // namespace

std::uint16_t default_port(Transport transport) {
    switch (transport) {
    case Transport::tls:
        return 6514;
    case Transport::relp:
        return 2514;
    // There is no default label, so a compiler can warn when a new transport has no case; the
    // return after the switch serves udp and tcp.
    case Transport::udp:
    case Transport::tcp:
        break;
    }
    return 514;
}

std::variant<SyslogTarget, TargetError> parse_syslog_target(std::string_view text) {
    SyslogTarget target;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return error("not a syslog collector (" + std::string(kForm) + ")", text);
    }
    const std::string scheme = lower(text.substr(0, scheme_end));
    if (scheme == "udp") {
        target.transport = Transport::udp;
    } else if (scheme == "tcp") {
        target.transport = Transport::tcp;
    } else if (scheme == "tls") {
        target.transport = Transport::tls;
    } else if (scheme == "relp") {
        target.transport = Transport::relp;
    } else {
        return error(std::string("unknown syslog transport \"") + std::string(text.substr(0, scheme_end)) +
                         "\" (udp, tcp, tls or relp)",
                     text);
    }

    std::string_view rest = text.substr(scheme_end + 3);
    std::string_view host;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return error("no ']' after the IPv6 address", text);
        }
        host = rest.substr(1, close - 1);
        // The characters alone would also let through a hex word such as [cafe] or a dotted IPv4
        // address, so at least one colon is required. This is no full check of the address.
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_ipv6_char) ||
            host.find(':') == std::string_view::npos) {
            return error("not an IPv6 address in brackets", text);
        }
        rest = rest.substr(close + 1);
    } else {
        // Without a colon, npos makes the whole of `rest` the host. Otherwise `rest` keeps its
        // colon, the same shape that the bracket branch leaves.
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
        if (host.empty()) {
            return error("no host in the syslog collector", text);
        }
        if (!std::all_of(host.begin(), host.end(), is_name_char)) {
            return error("not a host name or IPv4 address in the syslog collector", text);
        }
        if (rest.find(':', 1) != std::string_view::npos) {
            return error("an IPv6 address needs brackets (tcp://[::1]:514)", text);
        }
    }

    // Only a bracketed host can fail here, as in [::1]514; the plain branch leaves `rest` empty or
    // starting with a colon.
    if (!rest.empty() && !rest.starts_with(':')) {
        return error("unexpected text after the host in the syslog collector", text);
    }
    target.host = std::string(host);
    if (rest.empty()) {
        target.port = default_port(target.transport);
        return target;
    }
    if (rest.size() == 1) {
        return error("no port after the ':' in the syslog collector", text);
    }
    const std::string_view digits = rest.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return error("not a port number in the syslog collector", text);
    }
    unsigned long port = 0;
    for (const char c : digits) {
        port = port * 10 + static_cast<unsigned long>(c - '0');
        // Stopping at the first value above 65535 keeps the sum from overflowing however many
        // digits follow. Leading zeros do no harm: 00514 gives 514.
        if (port > 65535) {
            break;
        }
    }
    // A port of zeros only ends the loop as 0 and is refused here along with the values that were
    // too large.
    if (port < 1 || port > 65535) {
        return error("port out of range 1-65535 in the syslog collector", text);
    }
    target.port = static_cast<std::uint16_t>(port);
    return target;
}

} // namespace marovex::relay
