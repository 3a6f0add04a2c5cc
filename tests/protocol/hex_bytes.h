#pragma once

// "FF FF 08 E0" as bytes, for writing frames out literally in the tests.

#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> hex_bytes(std::string_view spaced) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in{std::string(spaced)};
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}
