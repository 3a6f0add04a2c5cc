#pragma once

// Control frames between this PC and a device, UDP port 21003, both directions:
//
//   FF FF | RSCTL (08) | code | data... | BCC | FF
//
// BCC is the XOR of the unescaped bytes from RSCTL through the last data byte. Between the
// start and the end byte, FE travels as FE 00 and FF as FE 01 (the BCC included). A frame is at
// most 128 bytes on the wire.
//
// Frames are handled as hex text: two hex digits per byte, first byte first, no separators.

#include "base/hex.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::protocol {

inline constexpr std::size_t kMaxFrameBytes = 128;

using base::ConversionError;

// A frame that would not fit the 128-byte send buffer.
class FrameTooLong : public std::length_error {
public:
    using std::length_error::length_error;
};

// True when `text`, trimmed of blanks and control characters, is not empty and holds only hex digits.
bool is_hex_text(std::string_view text);

// BCC of an even-length hex text as two upper-case digits; empty for odd or non-hex text.
std::string frame_bcc(std::string_view hex);

// A dotted IPv4 address (the classic inet_addr forms: 1.2.3.4, 1.2.3, 0x0a.1, 127.1, ...) as eight
// lower-case hex digits, first octet first. Text that is no address gives "ffffffff".
std::string ipv4_to_hex(std::string_view text);

// The frame for a payload (RSCTL, code and data as hex text, without BCC; either case).
// Throws ConversionError for a pair that is not hex, FrameTooLong beyond kMaxFrameBytes.
std::vector<std::uint8_t> encode_device_frame(std::string_view payload_hex);

// The received bytes as upper-case hex text with the escapes undone; a frame that arrived with a
// single start byte gets a second FF in front, so that its fields sit at their usual positions.
std::string decode_device_frame(std::span<const std::uint8_t> bytes);

// True when `bytes` are one whole frame: one or two FF start bytes, RSCTL and code, no FF until
// the last byte, which is FF, FE only as FE 00 or FE 01, and a BCC (the byte before the end, after
// its escape is undone) equal to the XOR of the bytes before it. The window reads any datagram of
// eight bytes or more as a reply; a caller that must tell a reply from noise checks this first.
bool is_whole_device_frame(std::span<const std::uint8_t> bytes);

} // namespace marovex::protocol
