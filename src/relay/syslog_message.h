#pragma once

// One device log line as an RFC 5424 syslog message:
//
// clang-format off
//   <134>1 2024-05-06T07:08:09.123+08:00 192.168.1.201 marovex - 6085 [origin software="marovex" swVersion="1.0.9"] BOM text
//   PRI  VERSION TIMESTAMP (local, ms)   HOSTNAME      APP-NAME PROCID MSGID STRUCTURED-DATA                           MSG
// clang-format on
//
// PRI is the facility and severity of the MessageFormat (local0.info by default). PROCID is nil:
// the originator is the device, whose processes are unknown here. MSGID is the log port of this PC
// that the line came in on, since that tells the kind of line (32776 carries the hex form of a
// binary datagram). The structured data is the IANA-registered element "origin" with the relay's
// software and version, and, when the format names one, an element of the user's own SD-ID that
// holds the port again: [origin ...][ourSDID@32473 port="6085"].

#include "relay/syslog_options.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::relay {

inline constexpr std::string_view kSyslogAppName = "marovex";
inline constexpr std::string_view kSyslogOriginSdId = "origin";

struct DeviceLine {
    std::string_view device_address;    // the sender, dotted IPv4
    std::uint16_t local_port = 0;       // the log port of this PC that the line came in on
    std::span<const std::uint8_t> text; // UTF-8 (text ports) or the hex form (binary port)
};

// The message of `line`, received at `received` (floor<milliseconds>(system_clock::now())),
// stamped in local time at `utc_offset` from UTC (east positive). The text follows a UTF-8 BOM unchanged; the
// caller makes it valid UTF-8.
// Nil values where the RFC's grammar has no room for the input: the HOSTNAME when the address is
// empty or not 1..255 printable US-ASCII characters, the TIMESTAMP when the local year is outside
// 0000..9999. An offset of a day or more is no offset of a real zone: the time is then given in UTC.
std::vector<std::uint8_t> format_syslog_message(const DeviceLine& line,
                                                std::chrono::sys_time<std::chrono::milliseconds> received,
                                                std::chrono::minutes utc_offset,
                                                const MessageFormat& format = MessageFormat{});

// `value` as an SD PARAM-VALUE: '"', '\' and ']' get a backslash before them.
std::string escape_sd_value(std::string_view value);

} // namespace marovex::relay
