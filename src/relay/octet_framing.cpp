/*
 * Puts the message's size in decimal and a space before its bytes, so the five bytes "hello"
 * become "5 hello" and an empty message "0 ".
 */
#include "relay/octet_framing.h"

#include <string>

namespace marovex::relay {

std::vector<std::uint8_t> frame_octet_counted(std::span<const std::uint8_t> message) {
    const std::string length = std::to_string(message.size()) + ' ';
    std::vector<std::uint8_t> frame;
    frame.reserve(length.size() + message.size());
    frame.insert(frame.end(), length.begin(), length.end());
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

} // namespace marovex::relay
