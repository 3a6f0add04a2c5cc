/*
 * Reads the text from left to right in one pass: blanks, sign, base prefix, then digits, which are
 * gathered unsigned in 64 bits. The sign and the signed range come last, by separate rules for hex
 * and decimal. Every refusal returns the caller's fallback, so the caller cannot tell it from that
 * same number typed.
 */
#include "base/text_number.h"

#include "base/hex.h"

#include <cstddef>

namespace marovex::base {

std::int32_t read_int_or(std::string_view text, std::int32_t fallback) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::string_view rest = text.substr(pos);
    std::uint32_t base = 10;
    std::size_t prefix = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
        base = 16;
        prefix = 1;
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16;
        prefix = 2;
    }
    const std::string_view digits = rest.substr(prefix);
    if (digits.empty()) {
        return fallback;
    }

    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        const int d = hex_digit_value(c);
        if (d < 0 || static_cast<std::uint32_t>(d) >= base) {
            return fallback;
        }
        magnitude = magnitude * base + static_cast<std::uint32_t>(d);
        // Checked after each digit, so the value stays below 2^32 before the next multiplication
        // and a text of any length cannot overflow the 64 bits.
        if (magnitude > 0xFFFFFFFFu) {
            return fallback;
        }
    }

    if (base == 16) {
        // Unsigned arithmetic wraps, which makes the two's-complement reading well defined.
        const std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    if (negative) {
        // The negative side reaches one further: "-2147483648" has magnitude 0x80000000 and
        // passes, while "2147483648" gives the fallback.
        return magnitude <= 0x80000000u ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(magnitude))
                                        : fallback;
    }
    return magnitude <= 0x7FFFFFFFu ? static_cast<std::int32_t>(magnitude) : fallback;
}

} // namespace marovex::base
