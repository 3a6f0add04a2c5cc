#include "base/caption.h"

#include <cstdio>

namespace marovex::base {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string build_suffix(unsigned build) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "(build:%04u)", build);
    return buffer;
}

std::string application_title(std::string_view exe_file_name) {
    std::string title(exe_file_name.substr(0, exe_file_name.find('.')));
    // The first letter stays as the file name has it; the others are lower-cased.
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = ascii_lower(title[i]);
    return title;
}

std::string with_full_stop(std::string_view utf8_message) {
    std::string message(utf8_message);
    // Every byte of a character beyond ASCII is 0x80 or above, so the last byte alone tells
    // whether the last character sorts after ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message += '.';
    }
    return message;
}

} // namespace marovex::base
