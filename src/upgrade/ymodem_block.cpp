/*
 * Builds the 1K data blocks and the 128-byte header and tail blocks, each closed by a CRC over its
 * field. The header path converts and cuts the name, appends the size, and hands the field to the
 * same helper that makes the tail from an empty one.
 */
#include "upgrade/ymodem_block.h"

#include "base/gbk_codec.h"
#include "upgrade/xmodem_block.h"

#include <algorithm>

namespace marovex::upgrade {
namespace {

template <std::size_t N> void put_crc(std::array<std::uint8_t, N>& block, std::span<const std::uint8_t> field) {
    const std::uint16_t crc = block_crc16(field);
    block[N - 2] = static_cast<std::uint8_t>(crc >> 8);
    block[N - 1] = static_cast<std::uint8_t>(crc);
}

YmodemHeaderBlock header_with_field(std::string_view field_bytes) {
    // The zeroed block supplies the 00 after the size digits and the whole field of the tail.
    YmodemHeaderBlock block{};
    block[0] = kSoh;
    block[1] = 0x00;
    block[2] = 0xFF;
    const auto field = std::span(block).subspan(3, kYmodemHeaderFieldBytes);
    // Nothing here limits the copy to 128 bytes; header_file_name has to leave the room.
    std::transform(field_bytes.begin(), field_bytes.end(), field.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    put_crc(block, field);
    return block;
}

} // namespace

std::uint16_t block_crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        // Bits go through from the highest down. A lone byte 01 starts as 0100, reaches 8000 after
        // seven shifts, and the eighth turns it into 1021.
        for (int bit = 0; bit < 8; ++bit) {
            crc =
                (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

YmodemBlock build_ymodem_block(int block_no, std::span<const std::uint8_t> data) {
    YmodemBlock block;
    const auto number = static_cast<std::uint8_t>(block_no);
    block[0] = kStx;
    block[1] = number;
    block[2] = static_cast<std::uint8_t>(~number);
    const std::size_t taken = std::min(data.size(), kYmodemDataBytes);
    const auto payload = std::span(block).subspan(3, kYmodemDataBytes);
    std::copy_n(data.begin(), taken, payload.begin());
    std::fill(payload.begin() + static_cast<std::ptrdiff_t>(taken), payload.end(), kBlockFill);
    put_crc(block, payload);
    return block;
}

std::string header_file_name(std::string_view utf8_name, std::int32_t size) {
    const std::string gbk = base::gbk_from_utf8(utf8_name);
    const std::size_t digits = std::to_string(size).size();
    // The 2 stands for the two 00 bytes. A size of 1024 has 4 digits, which leaves 122 bytes for
    // the name.
    const std::size_t room = kYmodemHeaderFieldBytes - 2 - digits;
    return gbk.substr(0, base::gbk_prefix_length(gbk, room));
}

YmodemHeaderBlock build_ymodem_header(std::string_view utf8_name, std::int32_t size) {
    std::string field = header_file_name(utf8_name, size);
    field.push_back('\0');
    field += std::to_string(size);
    return header_with_field(field);
}

YmodemHeaderBlock build_ymodem_tail() { return header_with_field({}); }

} // namespace marovex::upgrade
