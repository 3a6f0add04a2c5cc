/*
 * Converts between bytes and hex text. Reading climbs from digit to pair to byte sequence: a bad
 * digit is passed up as -1, then as an empty optional, and becomes an exception only in
 * bytes_from_hex. Writing goes through append_hex.
 */
#include "base/hex.h"

namespace marovex::base {

namespace {
constexpr char kUpperDigits[] = "0123456789ABCDEF";
} // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::uint8_t> read_hex_pair(std::string_view pair) {
    if (pair.size() != 2)
        return std::nullopt;
    const int high = hex_digit_value(pair[0]);
    const int low = hex_digit_value(pair[1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    // Two digits give at most 15 * 16 + 15 = 255, so the cast loses nothing; "A7" gives 10 * 16 +
    // 7 = 167.
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::vector<std::uint8_t> bytes_from_hex(std::string_view hex, std::size_t max_bytes) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min(hex.size() / 2, max_bytes));
    for (std::size_t i = 0; i + 1 < hex.size() && bytes.size() < max_bytes; i += 2) {
        const auto byte = read_hex_pair(hex.substr(i, 2));
        if (!byte)
            throw ConversionError("'" + std::string(hex.substr(i, 2)) + "' is not a valid hex pair");
        bytes.push_back(*byte);
    }
    return bytes;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    // Writing starts at the old end, so text already in `out` stays; the resize must come before
    // the loop, which writes by index.
    std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        out[at++] = kUpperDigits[byte >> 4];
        out[at++] = kUpperDigits[byte & 0x0F];
    }
}

std::string hex_from_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    append_hex(text, bytes);
    return text;
}

} // namespace marovex::base
