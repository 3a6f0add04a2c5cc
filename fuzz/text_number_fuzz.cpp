// Integer text of the edits and the decimal reply fields, against the standard library's digit
// reading: decimal in 32 signed bits, or a 32-bit hex pattern after "$", "x", "X", "0x" or "0X".

#include "fuzz_support.h"

#include "base/text_number.h"

#include <charconv>
#include <optional>

using namespace marovex;

namespace {

// What the text is worth, or nothing for text that is not an integer.
std::optional<std::int32_t> expected_value(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes no sign and no prefix of its own here: the digits must be all there is.
    if (text.empty() || !fuzz::is_hex_digit(text.front())) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        const auto pattern = static_cast<std::uint32_t>(negative ? 0u - magnitude : magnitude);
        return static_cast<std::int32_t>(pattern);
    }
    if (negative) {
        if (magnitude > 0x80000000u) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 0x7FFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(magnitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    // A number reads the same whatever the default; other text gives the default.
    const std::int32_t a = base::read_int_or(text, 0);
    const std::int32_t b = base::read_int_or(text, -1);
    const auto expected = expected_value(text);
    if (expected) {
        FUZZ_REQUIRE(a == *expected && b == *expected);
    } else {
        FUZZ_REQUIRE(a == 0 && b == -1);
    }
    return 0;
}
