/*
 * Frames up to 128 bytes as a numbered block closed by a one-byte sum, and doubles FF bytes for
 * the wire. Escaping is a separate step on bytes already framed, so the sum never counts the
 * doubled ones.
 */
#include "upgrade/xmodem_block.h"

#include <algorithm>

namespace marovex::upgrade {

std::uint8_t xmodem_checksum(std::span<const std::uint8_t> data) {
    unsigned sum = 0;
    for (const std::uint8_t b : data)
        sum += b;
    return static_cast<std::uint8_t>(sum);
}

XmodemBlock build_xmodem_block(int block_no, std::span<const std::uint8_t> data) {
    XmodemBlock block;
    const auto number = static_cast<std::uint8_t>(block_no);
    block[0] = kSoh;
    block[1] = number;
    block[2] = static_cast<std::uint8_t>(~number);
    const std::size_t taken = std::min(data.size(), kXmodemDataBytes);
    const auto payload = std::span(block).subspan(3, kXmodemDataBytes);
    std::copy_n(data.begin(), taken, payload.begin());
    std::fill(payload.begin() + static_cast<std::ptrdiff_t>(taken), payload.end(), kBlockFill);
    // The sum takes in the fill as well, so the payload must be complete first. A single data byte
    // 01 gives 01 + 127 * 1A = 0CE7, stored as E7.
    block[kXmodemBlockBytes - 1] = xmodem_checksum(payload);
    return block;
}

void escape_ff(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(b);
        if (b == 0xFF)
            out.push_back(0xFF);
    }
}

std::vector<std::uint8_t> escape_ff(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    escape_ff(bytes, out);
    return out;
}

} // namespace marovex::upgrade
