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

// The activity log line of a datagram that arrived on `local_port` from `sender` (dotted, or
// empty when the sender's address is missing): "<-[sender]  " and then
//   - ports 6085 and 58888: the bytes up to the first zero byte, unchanged (the device's own
//     code page 936 text);
//   - port 32776: every byte as two upper-case hex digits;
// of the first 2048 bytes of the datagram. Any other port gives no line.
std::optional<std::string> device_log_line(std::uint16_t local_port, std::string_view sender,
                                           std::span<const std::uint8_t> datagram);

} // namespace marovex::discovery
