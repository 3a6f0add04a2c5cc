// Code page 936 to UTF-8 and back on any bytes: the UTF-8 is always well formed, and text that
// came out without a replacement character goes back to the same bytes.

#include "fuzz_support.h"

#include "shell/gbk_codec.h"

using namespace marovex;

namespace {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::as_text(data, size);

    const std::string utf8 = shell::utf8_from_gbk(bytes);
    FUZZ_REQUIRE(is_utf8(utf8));
    if (utf8.find("\xEF\xBF\xBD") == std::string::npos) {
        FUZZ_REQUIRE(shell::gbk_from_utf8(utf8) == bytes);
    }

    // The other way: any bytes as UTF-8 give code page 936 bytes that read back as UTF-8, and no
    // more of them than there were.
    const std::string gbk = shell::gbk_from_utf8(bytes);
    FUZZ_REQUIRE(gbk.size() <= bytes.size());
    FUZZ_REQUIRE(is_utf8(shell::utf8_from_gbk(gbk)));
    if (is_utf8(bytes) && gbk.find('?') == std::string::npos) {
        FUZZ_REQUIRE(shell::utf8_from_gbk(gbk) == bytes);
    }
    return 0;
}
