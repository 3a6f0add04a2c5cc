#pragma once

// XMODEM blocks, checksum variant, as the devices' boot loader takes them over the upgrade link:
//
//   SOH (01) | number | 255 - number | 128 data bytes (short last block filled with 1A) | sum
//
// The sum is the 128 data bytes added modulo 256. The link is a telnet connection in binary
// mode, so on the wire every FF byte of a block is doubled (IAC escaping).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marovex::upgrade {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kBlockFill = 0x1A;
inline constexpr std::size_t kXmodemDataBytes = 128;
inline constexpr std::size_t kXmodemBlockBytes = 132;

using XmodemBlock = std::array<std::uint8_t, kXmodemBlockBytes>;

// The sum of the bytes modulo 256.
std::uint8_t xmodem_checksum(std::span<const std::uint8_t> data);

// The block for up to 128 data bytes (more are not taken); only the low 8 bits of `block_no` go
// into the block.
XmodemBlock build_xmodem_block(int block_no, std::span<const std::uint8_t> data);

// The bytes with every FF followed by a second FF, written into `out` (its old content is
// dropped; its capacity is kept, so a reused buffer costs no allocation per block).
void escape_ff(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> escape_ff(std::span<const std::uint8_t> bytes);

} // namespace marovex::upgrade
