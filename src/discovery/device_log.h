#pragma once

// Device log datagrams: the devices send their log messages to four local UDP ports of this PC;
// each datagram becomes one line of the activity log, by port, as text, as hex or not at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marovex::discovery {

inline constexpr std::uint16_t kHexLogPort = 32776;   // shown as hex
inline constexpr std::uint16_t kSilentLogPort = 1234; // not shown
inline constexpr std::uint16_t kTextLogPort = 6085;   // shown as text
inline constexpr std::uint16_t kTextLogPort2 = 58888; // shown as text

// The device log ports in the order their servers are created and bound.
inline constexpr std::array<std::uint16_t, 4> kDeviceLogPorts{kHexLogPort, kSilentLogPort, kTextLogPort, kTextLogPort2};

// Only this many bytes of a datagram are read; the rest of a longer one is ignored.
inline constexpr std::size_t kDeviceLogReadBytes = 2048;

// A device log datagram's activity line, and its parts: whoever needs the sender or the body
// takes them from here rather than from the line's text.
class DeviceLogLine {
public:
    // "<-[sender]  " and the body.
    const std::string& text() const { return m_text; }
    // The local port the datagram arrived on.
    std::uint16_t port() const { return m_port; }
    // The sender's address as given (dotted, or empty).
    std::string_view sender() const { return std::string_view(m_text).substr(kOpen.size(), m_sender_size); }
    // The datagram as shown: its text bytes (code page 936), or its hex digits when hex().
    std::string_view body() const { return std::string_view(m_text).substr(m_body_at); }
    bool hex() const { return m_port == kHexLogPort; }

    friend bool operator==(const DeviceLogLine& line, std::string_view text) { return line.m_text == text; }

private:
    friend std::optional<DeviceLogLine> device_log_line(std::uint16_t, std::string_view, std::span<const std::uint8_t>);

    static constexpr std::string_view kOpen = "<-[";
    static constexpr std::string_view kClose = "]  ";

    DeviceLogLine(std::uint16_t port, std::string_view sender, std::size_t body_bytes);

    std::string m_text;
    std::uint16_t m_port;
    std::size_t m_sender_size;
    std::size_t m_body_at;
};

// The activity log line of a datagram that arrived on `local_port` from `sender` (dotted, or
// empty when the sender's address is missing): "<-[sender]  " and then
//   - ports 6085 and 58888: the bytes up to the first zero byte, unchanged (the device's own
//     code page 936 text);
//   - port 32776: every byte as two upper-case hex digits;
// of the first 2048 bytes of the datagram. Any other port gives no line.
std::optional<DeviceLogLine> device_log_line(std::uint16_t local_port, std::string_view sender,
                                             std::span<const std::uint8_t> datagram);

} // namespace marovex::discovery
