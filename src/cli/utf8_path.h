#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marovex::cli {

// Paths from and to the command line's UTF-8 on every platform (Windows' paths are UTF-16).
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace marovex::cli
