#include "base/ipv4_text.h"

#include "base/hex.h"

#include <array>
#include <cstddef>

namespace marovex::base {
namespace {

bool ends_address(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

enum class Forms {
    classic, // every form of the BSD parser, ended by a blank or NUL
    dotted,  // four decimal parts without leading zeros, and nothing after them
};

std::optional<std::uint32_t> parse(std::string_view text, Forms forms) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    std::size_t pos = 0;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

    for (;;) {
        if (count == parts.size()) {
            return std::nullopt; // a fifth part
        }
        if (hex_digit_value(at(pos)) < 0 || hex_digit_value(at(pos)) > 9) {
            return std::nullopt; // every part starts with a decimal digit
        }
        std::uint64_t base = 10;
        if (forms == Forms::dotted) {
            if (at(pos) == '0' && hex_digit_value(at(pos + 1)) >= 0 && hex_digit_value(at(pos + 1)) <= 9) {
                return std::nullopt; // a leading zero
            }
        } else if (at(pos) == '0') {
            ++pos;
            if (at(pos) == 'x' || at(pos) == 'X') {
                ++pos;
                base = 16;
                if (hex_digit_value(at(pos)) < 0) {
                    return std::nullopt; // "0x" without digits
                }
            } else {
                base = 8;
            }
        }
        std::uint64_t value = 0;
        for (int d = hex_digit_value(at(pos)); d >= 0 && static_cast<std::uint64_t>(d) < base;
             d = hex_digit_value(at(pos))) {
            value = value * base + static_cast<std::uint64_t>(d);
            if (value > 0xFFFFFFFFu) {
                return std::nullopt;
            }
            ++pos;
        }
        parts[count++] = value;
        const char next = at(pos);
        if (next == '.') {
            ++pos;
            continue;
        }
        if (forms == Forms::dotted ? pos != text.size() : !ends_address(next)) {
            return std::nullopt; // 8 or 9 in an octal part, a letter, a stray sign, ...
        }
        break;
    }
    if (forms == Forms::dotted && count != parts.size()) {
        return std::nullopt;
    }

    // The last part fills the bytes that the earlier parts leave; every earlier part is one byte.
    const unsigned last_bits = 8 * static_cast<unsigned>(5 - count);
    const std::uint64_t last = parts[count - 1];
    if (last_bits < 32 && last >= (std::uint64_t{1} << last_bits)) {
        return std::nullopt;
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return std::nullopt;
        }
        address |= parts[i] << (24 - 8 * i);
    }
    return static_cast<std::uint32_t>(address);
}

} // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) { return parse(text, Forms::classic); }

std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text) { return parse(text, Forms::dotted); }

} // namespace marovex::base
