#pragma once

// Bytes written out for the tests: "01 01 FE 41 42 43 1Ax125 78" is hex bytes separated by
// blanks, where "1Ax125" stands for 125 bytes 1A.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> wire(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in{std::string(text)};
    std::string token;
    while (in >> token) {
        const auto times = token.find('x');
        const auto value = static_cast<std::uint8_t>(std::stoul(token.substr(0, times), nullptr, 16));
        const std::size_t count = times == std::string::npos ? 1 : std::stoul(token.substr(times + 1));
        bytes.insert(bytes.end(), count, value);
    }
    return bytes;
}
