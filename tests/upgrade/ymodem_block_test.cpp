/*
 * Checks YMODEM blocks against fixed bytes, from the bare CRC to data, header and tail blocks.
 * Built blocks are copied into a vector so they compare directly with what wire() returns. Name
 * shortening is checked on header_file_name itself and again through the finished header block,
 * since the name, the size digits and two zero bytes share 128 bytes.
 */
#include "upgrade/ymodem_block.h"

#include "wire_text.h"

#include <gtest/gtest.h>

#include <string>

namespace marovex::upgrade {
namespace {

TEST(BlockCrc16, matchesCrc16XmodemCheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(block_crc16(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())), 0x31C3);
    EXPECT_EQ(block_crc16(wire("00x128")), 0x0000);
    // Bytes from 80 up enter unsigned.
    EXPECT_EQ(block_crc16(wire("FF")), 0x1EF0);
    EXPECT_EQ(block_crc16(wire("80")), 0x9188);
}

// 3 data bytes + 1021 fill bytes = 1024, the length that the leading 02 announces.
TEST(YmodemBlock, dataBlockOfThreeBytesIsFilledAndCrcHighByteFirst) {
    const YmodemBlock block = build_ymodem_block(1, wire("41 42 43"));
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), wire("02 01 FE 41 42 43 1Ax1021 CF 60"));
}

struct HeaderCase {
    const char* name;
    std::string file_name;
    std::int32_t size;
    const char* block;
};

class YmodemHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(YmodemHeader, holdsNameZeroAndSizeDigits) {
    const YmodemHeaderBlock block = build_ymodem_header(GetParam().file_name, GetParam().size);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), wire(GetParam().block));
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Zeros, not 1A, fill the header: 5 name bytes + 00 + 4 digits + 118 zeros = 128. An empty name
// still gets its 00 and the digit 0.
INSTANTIATE_TEST_SUITE_P(Vectors, YmodemHeader,
                         ::testing::Values(HeaderCase{"nameAndSize", "a.bin", 1000,
                                                      "01 00 FF 61 2E 62 69 6E 00 31 30 30 30 00x118 9B 7F"},
                                           HeaderCase{"noFileChosen", "", 0, "01 00 FF 00 30 00x126 E4 65"},
                                           HeaderCase{"nonAsciiNameInGbk", "固件.bin", 5,
                                                      "01 00 FF B9 CC BC FE 2E 62 69 6E 00 35 00x118 9B D1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(YmodemHeaderName, longNameIsCutToLeaveRoomForSizeDigitsAndTerminator) {
    // 128 = name + 00 + 4 digits + 00.
    EXPECT_EQ(header_file_name(std::string(200, 'n'), 1000), std::string(122, 'n'));
    // Index 3 skips 01 00 FF, so the digits sit at data offsets 123 to 126 and offset 127 is the
    // last byte before the CRC.
    const YmodemHeaderBlock block = build_ymodem_header(std::string(200, 'n'), 1000);
    EXPECT_EQ(block[3 + 122], 0x00);
    EXPECT_EQ(block[3 + 123], '1');
    EXPECT_EQ(block[3 + 127], 0x00);
    // A name that fits is kept whole.
    EXPECT_EQ(header_file_name(std::string(122, 'n'), 1000), std::string(122, 'n'));
}

TEST(YmodemHeaderName, gbkNameIsCutBetweenCharacters) {
    // 固 is B9 CC in code page 936.
    // 5 digits leave 121 bytes: 60 two-byte characters, not 60 and a half.
    const std::string cut = header_file_name(repeat("固", 70), 10000);
    EXPECT_EQ(cut.size(), 120u);
    EXPECT_EQ(cut, repeat("\xB9\xCC", 60));
    // Four digits leave 122 bytes, which 61 two-byte characters fill exactly.
    EXPECT_EQ(header_file_name(repeat("固", 70), 1000).size(), 122u);
}

// The CRC covers the data alone: the nonzero bytes 01 00 FF would otherwise keep it from being 0.
TEST(YmodemTail, isEmptyBlockZeroWithZeroCrc) {
    const YmodemHeaderBlock block = build_ymodem_tail();
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), wire("01 00 FF 00x128 00 00"));
}

} // namespace
} // namespace marovex::upgrade
