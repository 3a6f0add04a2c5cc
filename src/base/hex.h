#pragma once

// Hex text: two hex digits per byte, first byte first, no separators. Commands are composed in
// it, received frames are decoded to it, and the upgrade link's tools are written in it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::base {

// A hex pair that is not a hexadecimal number.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of a hex digit of either case, or -1.
int hex_digit_value(char c);

// Two hex digits (either case) as a byte; nothing when `pair` is not exactly two hex digits.
std::optional<std::uint8_t> read_hex_pair(std::string_view pair);

// The pairs of `hex` from its start as bytes, at most `max_bytes` of them; a single digit left
// at the end is ignored. Throws ConversionError, naming the pair, for a pair that is not hex.
std::vector<std::uint8_t> bytes_from_hex(std::string_view hex,
                                         std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Appends two upper-case hex digits per byte to `out`.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// Two upper-case hex digits per byte.
std::string hex_from_bytes(std::span<const std::uint8_t> bytes);

} // namespace marovex::base
