/*
 * Builds the activity line of one device datagram, with the local port alone deciding between
 * text, hex and no line. The line is one string plus the offsets of its parts, so sender() and
 * body() are views into it.
 */
#include "discovery/device_log.h"

#include "base/hex.h"

#include <algorithm>

namespace marovex::discovery {

// The frame of the line: "<-[", the sender, "]" and two blanks, with room reserved for the body.
DeviceLogLine::DeviceLogLine(std::uint16_t port, std::string_view sender, std::size_t body_bytes)
    : m_port(port), m_sender_size(sender.size()), m_body_at(kOpen.size() + sender.size() + kClose.size()) {
    m_text.reserve(m_body_at + body_bytes);
    m_text += kOpen;
    m_text += sender;
    m_text += kClose;
}

std::optional<DeviceLogLine> device_log_line(std::uint16_t local_port, std::string_view sender,
                                             std::span<const std::uint8_t> datagram) {
    const auto read = datagram.first(std::min(datagram.size(), kDeviceLogReadBytes));

    if (local_port == kTextLogPort || local_port == kTextLogPort2) {
        // Without a zero byte the whole read part is taken; a leading zero byte gives an empty
        // body.
        const auto end = std::find(read.begin(), read.end(), std::uint8_t{0});
        DeviceLogLine line(local_port, sender, static_cast<std::size_t>(end - read.begin()));
        line.m_text.append(read.begin(), end);
        return line;
    }

    if (local_port == kHexLogPort) {
        // Two digits per byte, so a full read of 2048 bytes reserves 4096 characters.
        DeviceLogLine line(local_port, sender, 2 * read.size());
        base::append_hex(line.m_text, read);
        return line;
    }

    // kSilentLogPort ends here as well.
    return std::nullopt;
}

} // namespace marovex::discovery
