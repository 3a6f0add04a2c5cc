// Hex text for the upgrade link: blanks anywhere, pairs of either case, a cap on the bytes made.

#include "fuzz_support.h"

#include "base/hex.h"
#include "upgrade/tcp_hex.h"

#include <algorithm>

using namespace marovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != ' '; });
    // The pairs that are read: whole pairs only, and no more than the send buffer takes.
    const std::size_t pairs = std::min(digits.size() / 2, upgrade::kSendBufferBytes);
    const std::string_view read = std::string_view(digits).substr(0, 2 * pairs);

    try {
        const auto bytes = upgrade::bytes_from_tcp_hex(text);
        FUZZ_REQUIRE(bytes.size() == pairs);
        FUZZ_REQUIRE(std::all_of(read.begin(), read.end(), fuzz::is_hex_digit));
        const std::string hex = base::hex_from_bytes(bytes);
        FUZZ_REQUIRE(hex == fuzz::upper(read));
        FUZZ_REQUIRE(upgrade::bytes_from_tcp_hex(hex) == bytes);
    } catch (const base::ConversionError&) {
        FUZZ_REQUIRE(!std::all_of(read.begin(), read.end(), fuzz::is_hex_digit));
    }
    return 0;
}
