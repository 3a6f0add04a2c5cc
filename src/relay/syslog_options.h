#pragma once

// The parts of a relayed message that the user chooses, as logger(1) names them: the facility,
// the severity and the ID of the structured data element that carries the log port.

#include <optional>
#include <string>
#include <string_view>

namespace marovex::relay {

struct MessageFormat {
    // local0: the facility kept for local use, so a collector can route the lane's lines by facility
    // without mixing them with its own host's messages.
    int facility = 16;
    // info: the devices give their lines no severity.
    int severity = 6;
    // NAME@PEN of an element [NAME@PEN port="6085"], or empty for none. There is no default of our
    // own: an SD-ID with "@" must carry the private enterprise number of whoever defines it (32473
    // is reserved for documentation and names nobody), and one without "@" is reserved for the
    // IANA-registered IDs. So by default a message carries only the registered element "origin"
    // (software and swVersion), and the port goes in MSGID; a plaza with an enterprise number of
    // its own names its element with --sd-id.
    std::string sd_id;

    int prival() const { return facility * 8 + severity; }
};

// kern, user, mail, daemon, auth, syslog, lpr, news, uucp, cron, authpriv, ftp, local0..local7,
// and security (auth, as logger takes it). Case-insensitive.
std::optional<int> parse_facility(std::string_view name);
// emerg, alert, crit, err, warning, notice, info, debug, and panic, error, warn as logger takes
// them. Case-insensitive.
std::optional<int> parse_severity(std::string_view name);

// NAME@PEN as RFC 5424 allows it: at most 32 printable US-ASCII characters without '=', ' ',
// ']' and '"', one '@', NAME not empty, PEN decimal numbers separated by dots (32473 or
// 32473.1.2), none with a leading zero. The problem, in one line that quotes the text, or none.
std::optional<std::string> sd_id_problem(std::string_view text);

// The names above, for usage texts.
inline constexpr std::string_view kFacilityNames =
    "kern, user, mail, daemon, auth, syslog, lpr, news, uucp, cron, authpriv, ftp, local0-local7";
inline constexpr std::string_view kSeverityNames = "emerg, alert, crit, err, warning, notice, info, debug";

} // namespace marovex::relay
