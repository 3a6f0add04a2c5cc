#pragma once

// Hex text as it goes out on the upgrade link: the start sequence and the tools are written as
// hex text ("64", "fffd00", "04"), turned into bytes by one rule.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::upgrade {

// The send buffer of the link: no text yields more bytes than this.
inline constexpr std::size_t kSendBufferBytes = 10240;

// Every space is removed; the rest is read as pairs from the start (a final single character is
// ignored), each pair a hex number of either case whose low 8 bits make the next byte. At most
// kSendBufferBytes bytes are produced; further pairs are not read.
// Throws base::ConversionError for a pair that is not two hex digits.
std::vector<std::uint8_t> bytes_from_tcp_hex(std::string_view text);

} // namespace marovex::upgrade
