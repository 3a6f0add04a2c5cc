// Code page 936 to UTF-8 and back on any bytes: the UTF-8 is always well formed, and text that
// came out without a replacement character goes back to the same bytes.

#include "fuzz_support.h"

#include "base/gbk_codec.h"

using namespace marovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::as_text(data, size);

    const std::string utf8 = base::utf8_from_gbk(bytes);
    FUZZ_REQUIRE(fuzz::is_utf8(utf8));
    if (utf8.find("\xEF\xBF\xBD") == std::string::npos) {
        FUZZ_REQUIRE(base::gbk_from_utf8(utf8) == bytes);
    }

    // The other way: any bytes as UTF-8 give code page 936 bytes that read back as UTF-8, and no
    // more of them than there were.
    const std::string gbk = base::gbk_from_utf8(bytes);
    FUZZ_REQUIRE(gbk.size() <= bytes.size());
    FUZZ_REQUIRE(fuzz::is_utf8(base::utf8_from_gbk(gbk)));
    if (fuzz::is_utf8(bytes) && gbk.find('?') == std::string::npos) {
        FUZZ_REQUIRE(base::utf8_from_gbk(gbk) == bytes);
    }
    return 0;
}
