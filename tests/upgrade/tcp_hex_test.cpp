/*
 * Compares bytes_from_tcp_hex with byte lists spelled out for `wire`: one parameterised test
 * covers the texts that convert, a separate one the pair that throws. Blanks drop out before the
 * digits are paired, and an odd last digit is ignored.
 */
#include "upgrade/tcp_hex.h"

#include "base/hex.h"
#include "wire_text.h"

#include <gtest/gtest.h>

namespace marovex::upgrade {
namespace {

struct HexCase {
    const char* name;
    std::string text;
    const char* bytes;
};

class BytesFromTcpHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(BytesFromTcpHex, readsPairsAfterRemovingSpaces) {
    EXPECT_EQ(bytes_from_tcp_hex(GetParam().text), wire(GetParam().bytes));
}

// The last case offers 10241 pairs of AA and expects 10240 bytes, so the conversion stops at that
// limit instead of growing with the text.
INSTANTIATE_TEST_SUITE_P(Texts, BytesFromTcpHex,
                         ::testing::Values(HexCase{"telnetDo", "fffd00", "FF FD 00"},
                                           HexCase{"blankBetweenTheDigitsOfOneByte", "0 4", "04"},
                                           HexCase{"finalSingleDigitIgnored", "123", "12"},
                                           HexCase{"eitherCase", "FfFb0a", "FF FB 0A"},
                                           HexCase{"onlyBlanks", "   ", ""}, HexCase{"oneDigit", "6", ""},
                                           HexCase{"boundedBySendBuffer", std::string(2 * 10241, 'A'), "AAx10240"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BytesFromTcpHexErrors, pairThatIsNotHexThrows) { EXPECT_THROW(bytes_from_tcp_hex("0G"), base::ConversionError); }

} // namespace
} // namespace marovex::upgrade
