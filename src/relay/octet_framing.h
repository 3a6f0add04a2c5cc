#pragma once

// Octet-counting framing of syslog over TCP (RFC 6587): MSG-LEN SP SYSLOG-MSG, the length in
// decimal octets, so that a message may hold any byte, a line feed too.

#include <cstdint>
#include <span>
#include <vector>

namespace marovex::relay {

std::vector<std::uint8_t> frame_octet_counted(std::span<const std::uint8_t> message);

} // namespace marovex::relay
