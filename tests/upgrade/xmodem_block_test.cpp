/*
 * Checks XMODEM blocks byte for byte as they go on the line. The parameterised cases build a block
 * from a number and data, pass it through escape_ff and compare the result with text that wire()
 * turns into bytes. A separate test feeds escape_ff alone.
 */
#include "upgrade/xmodem_block.h"

#include "wire_text.h"

#include <gtest/gtest.h>

namespace marovex::upgrade {
namespace {

struct BlockCase {
    // Becomes part of the gtest name, so it must be unique and hold no spaces or dashes.
    const char* name;
    int block_no;
    const char* data;
    const char* on_wire; // after FF doubling
};

class XmodemBlockOnWire : public ::testing::TestWithParam<BlockCase> {};

TEST_P(XmodemBlockOnWire, isBuiltFilledSummedAndEscaped) {
    const XmodemBlock block = build_xmodem_block(GetParam().block_no, wire(GetParam().data));
    EXPECT_EQ(escape_ff(block), wire(GetParam().on_wire));
}

// Only the low byte of the sum is sent: 128 x FF = 7F80 gives 80. Block 256 wraps to number 00,
// whose complement FF is then doubled.
INSTANTIATE_TEST_SUITE_P(Vectors, XmodemBlockOnWire,
                         ::testing::Values(
                             // 41 + 42 + 43 + 125 x 1A = D78.
                             BlockCase{"threeByteFile", 1, "41 42 43", "01 01 FE 41 42 43 1Ax125 78"},
                             BlockCase{"allFillSumsToZero", 1, "", "01 01 FE 1Ax128 00"},
                             BlockCase{"fullBlockWithoutFill", 2, "10x128", "01 02 FD 10x128 00"},
                             BlockCase{"block255NumberDoubled", 255, "1Ax128", "01 FF FF 00 1Ax128 00"},
                             BlockCase{"block256ComplementDoubled", 256, "1Ax128", "01 00 FF FF 1Ax128 00"},
                             BlockCase{"dataFFDoubled", 3, "FFx128", "01 03 FC FFx256 80"},
                             // 19 + 127 x 1A = DFF.
                             BlockCase{"checksumFFDoubled", 4, "19", "01 04 FB 19 1Ax127 FF FF"},
                             BlockCase{"moreThan128BytesTakesTheFirst128", 1, "00x128 55", "01 01 FE 00x128 00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0F F0 has two adjacent F digits but no FF byte, so it stays as is.
TEST(EscapeFf, doublesWholeFfBytesOnly) {
    EXPECT_EQ(escape_ff(wire("01 FF 7F")), wire("01 FF FF 7F"));
    EXPECT_EQ(escape_ff(wire("0F F0")), wire("0F F0"));
    EXPECT_EQ(escape_ff(wire("FF FF")), wire("FF FF FF FF"));
}

} // namespace
} // namespace marovex::upgrade
