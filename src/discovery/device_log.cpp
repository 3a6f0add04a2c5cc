#include "discovery/device_log.h"

#include "base/hex.h"

#include <algorithm>

namespace marovex::discovery {
namespace {

// The frame of the line: "<-[", the sender, "]" and two blanks, with room reserved for the body.
std::string line_start(std::string_view sender, std::size_t body_bytes) {
    std::string line;
    line.reserve(3 + sender.size() + 3 + body_bytes);
    line += "<-[";
    line += sender;
    line += "]  ";
    return line;
}

} // namespace

std::optional<std::string> device_log_line(std::uint16_t local_port, std::string_view sender,
                                           std::span<const std::uint8_t> datagram) {
    const auto read = datagram.first(std::min(datagram.size(), kDeviceLogReadBytes));

    if (local_port == kTextLogPort || local_port == kTextLogPort2) {
        const auto end = std::find(read.begin(), read.end(), std::uint8_t{0});
        std::string line = line_start(sender, static_cast<std::size_t>(end - read.begin()));
        line.append(read.begin(), end);
        return line;
    }

    if (local_port == kHexLogPort) {
        std::string line = line_start(sender, 2 * read.size());
        base::append_hex(line, read);
        return line;
    }

    return std::nullopt;
}

} // namespace marovex::discovery
