#pragma once

// Reading of IPv4 address text, for every layer that reads it: the classic forms of the BSD
// address parser (what the devices take), and the plain dotted form that the command line and the
// link take. The same on every platform (the platform's own parsers differ in the corners, so
// none of them is called).

#include <cstdint>
#include <optional>
#include <string_view>

namespace marovex::base {

// The address of `text` in host byte order (first octet in the high byte), or nothing.
//
// Forms: a.b.c.d, a.b.c (c fills the last 16 bits), a.b (b fills the last 24 bits) and a (all 32
// bits). Each part is decimal, octal after a leading 0 (08 is refused) or hexadecimal after 0x or
// 0X (at least one digit); a part too large for the bits it fills is refused, as is an empty part.
//
// Blanks: the text must start with a digit, so a leading blank is refused. The address ends at
// the end of the text or at the first white-space character (space, tab, CR, LF, VT, FF) or NUL;
// whatever follows that character is ignored, so "10.0.0.1 " and "10.0.0.1 x" both give 10.0.0.1.
// Any other character after a part is refused.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

// The address of `text` when the whole text is a plain dotted address: four decimal parts 0..255
// without leading zeros ("192.168.1.201"; not "192.168.1", "0x0A.0.0.1", "010.0.0.1" or
// "10.0.0.1 "), or nothing. Exactly the texts that dotted_ipv4 (base/ipv4_target.h) writes.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text);

} // namespace marovex::base
