/*
 * Turns hex text into link bytes; spaces go first, so "ff fd" and "fffd" give the same pairs.
 */
#include "upgrade/tcp_hex.h"

#include "base/hex.h"

namespace marovex::upgrade {

std::vector<std::uint8_t> bytes_from_tcp_hex(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (c != ' ')
            digits.push_back(c);
    }
    return base::bytes_from_hex(digits, kSendBufferBytes);
}

} // namespace marovex::upgrade
