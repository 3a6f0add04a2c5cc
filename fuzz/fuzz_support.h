/*
 * Gives the fuzz targets their check and a set of plain helpers for computing what a result should
 * look like. FUZZ_REQUIRE passes a failed condition's text and place to broken, which prints them
 * and aborts. The helpers use only the standard library and compare ASCII ranges directly, so
 * neither the locale nor the tool's own codecs affect them.
 */
#pragma once

// Shared by the fuzz targets: a check that stops the run when an invariant breaks (libFuzzer
// records the input as a crash) and small helpers to state the invariants.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace marovex::fuzz {

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// The input as text, byte for byte.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    // The view borrows the input and keeps zero bytes; it must not outlive data.
    return {reinterpret_cast<const char*>(data), size};
}

inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty text passes, and digits alone pass both this and is_lower_hex.
inline bool is_upper_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

inline bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

inline std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// Two upper-case digits per byte.
inline std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
inline bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Checked before the loop below, so a sequence cut off at the end is refused without
        // reading past the text.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each following byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        // Smallest code that needs each length, indexed by length. C0 80 decodes to 0, below 0x80,
        // and is refused.
        static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace marovex::fuzz

// Stays active in builds with NDEBUG, unlike assert. A comma outside parentheses would split the
// condition into two macro arguments.
#define FUZZ_REQUIRE(condition) ((condition) ? void() : ::marovex::fuzz::broken(#condition, __FILE__, __LINE__))
