/*
 * Checks hex text against bytes in both directions, with the expected bytes spelled by the wire
 * helper. Output is upper case, while input may be of either case.
 */
#include "base/hex.h"

#include "wire_text.h"

#include <gtest/gtest.h>

namespace marovex::base {
namespace {

TEST(HexFromBytes, writesTwoUpperCaseDigitsPerByte) {
    EXPECT_EQ(hex_from_bytes(wire("01 FF 7F 0a")), "01FF7F0A");
    EXPECT_EQ(hex_from_bytes({}), "");
}

TEST(ReadHexPair, takesExactlyTwoDigitsOfEitherCase) {
    EXPECT_EQ(read_hex_pair("fE"), 0xFE);
    EXPECT_EQ(read_hex_pair("00"), 0x00);
    for (const char* bad : {"", "0", "000", "0G", " 1", "+1"})
        EXPECT_EQ(read_hex_pair(bad), std::nullopt) << '"' << bad << '"';
}

// The limit counts bytes, not digits. The odd last digit of "0a1B2" is dropped without an error,
// whereas a whole pair that is not hex throws and is quoted in the message.
TEST(BytesFromHex, readsWholePairsUpToTheLimitAndNamesABadPair) {
    EXPECT_EQ(bytes_from_hex("0a1B2"), wire("0A 1B"));
    EXPECT_EQ(bytes_from_hex("010203", 2), wire("01 02"));
    EXPECT_EQ(bytes_from_hex("01zz", 1), wire("01")) << "pairs past the limit are not read";
    try {
        bytes_from_hex("01zz");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "'zz' is not a valid hex pair");
    }
}

} // namespace
} // namespace marovex::base
