#pragma once

// The YMODEM batch blocks of the hidden 1K tools, each checked by CRC-16 (high byte first):
//
//   data block:   STX (02) | number | 255 - number | 1024 data bytes (filled with 1A) | CRC
//   header block: SOH (01) | 00 | FF | name, 00, size in decimal digits, 00 ... (128) | CRC
//   tail block:   SOH (01) | 00 | FF | 128 x 00 | 00 00
//
// The CRC covers the data field only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marovex::upgrade {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::size_t kYmodemDataBytes = 1024;
inline constexpr std::size_t kYmodemBlockBytes = 1029;
inline constexpr std::size_t kYmodemHeaderFieldBytes = 128;
inline constexpr std::size_t kYmodemHeaderBytes = 133;

using YmodemBlock = std::array<std::uint8_t, kYmodemBlockBytes>;
using YmodemHeaderBlock = std::array<std::uint8_t, kYmodemHeaderBytes>;

// CRC-16/XMODEM: polynomial 1021, initial value 0, no reflection, no final XOR.
std::uint16_t block_crc16(std::span<const std::uint8_t> bytes);

// The 1K data block for up to 1024 data bytes (more are not taken); only the low 8 bits of
// `block_no` go into the block.
YmodemBlock build_ymodem_block(int block_no, std::span<const std::uint8_t> data);

// The name as it goes into the header: in code page 936 (the devices' file names are GBK, as on
// the PCs they come from), cut at a character boundary so that the name, its 00, the size digits
// and one 00 after them fit the 128-byte field; the 00 after the digits keeps a receiver that
// reads the size up to a non-digit from running into the CRC.
std::string header_file_name(std::string_view utf8_name, std::int32_t size);

// Block 0 with the file name (UTF-8, see header_file_name) and the size.
YmodemHeaderBlock build_ymodem_header(std::string_view utf8_name, std::int32_t size);

// The empty block 0 that ends a batch.
YmodemHeaderBlock build_ymodem_tail();

} // namespace marovex::upgrade
