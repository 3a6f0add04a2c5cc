/*
 * Finds a cut point by walking from the start, since a byte's role depends on the bytes before it.
 */
#include "base/gbk_codec.h"

namespace marovex::base {

std::size_t gbk_prefix_length(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const auto lead = static_cast<unsigned char>(text[end]);
        std::size_t width = 1;
        if (lead >= 0x81 && lead <= 0xFE && end + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[end + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                width = 2;
            }
        }
        // With limit 3, two double-byte characters stop at 2, because 2 + 2 exceeds 3.
        if (end + width > limit) {
            break;
        }
        end += width;
    }
    return end;
}

} // namespace marovex::base
