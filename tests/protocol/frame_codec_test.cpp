/*
 * Pins the byte format of device frames from both directions. Encoding takes hex text, appends the
 * XOR checksum (BCC), escapes FE as FE 00 and FF as FE 01, and puts FF FF before and FF after.
 * Decoding is lenient and gives upper-case hex text even for damaged frames, while
 * is_whole_device_frame is the strict check of start, end, escapes and BCC. The small helpers for
 * BCC, hex text and IPv4 addresses are tested on their own at the end.
 */
#include "protocol/frame_codec.h"

#include "wire_text.h"

#include <gtest/gtest.h>

#include <string>

namespace marovex::protocol {
namespace {

struct EncodeCase {
    const char* name;
    const char* payload;
    const char* frame;
};

class EncodeDeviceFrame : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeDeviceFrame, buildsTheFrameByteForByte) {
    EXPECT_EQ(encode_device_frame(GetParam().payload), wire(GetParam().frame));
}

// The BCC is computed before escaping and is then escaped like data: 08^E6^00^01^10 = FF leaves as
// FE 01. In setAddressWithEscapedOctets the octet FE becomes FE 00 and the mask's three FFs become
// FE 01 each. An odd payload still gives a frame: 08E9001 is sent as 08 E9 00 with no BCC.
INSTANTIATE_TEST_SUITE_P(
    Vectors, EncodeDeviceFrame,
    ::testing::Values(EncodeCase{"reset", "08E0", "FF FF 08 E0 E8 FF"},
                      EncodeCase{"locate", "08E900", "FF FF 08 E9 00 E1 FF"},
                      EncodeCase{"versionQuery", "08E100", "FF FF 08 E1 00 E9 FF"},
                      EncodeCase{"lowerCaseDigits", "08e0", "FF FF 08 E0 E8 FF"},
                      EncodeCase{"setAddressWithEscapedOctets", "08E801c0a801feffffff00c0a80101",
                                 "FF FF 08 E8 01 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 E1 FF"},
                      EncodeCase{"setAddressWorkedExample", "08E801c0a80164ffffff00c0a80101",
                                 "FF FF 08 E8 01 C0 A8 01 64 FE 01 FE 01 FE 01 00 C0 A8 01 01 7B FF"},
                      EncodeCase{"escapedBcc", "08E6000110", "FF FF 08 E6 00 01 10 FE 01 FF"},
                      EncodeCase{"oddPayloadLosesItsLastDigitAndHasNoBcc", "08E9001", "FF FF 08 E9 00 FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike an odd digit count, which is tolerated, a pair that is not hex stops the encoding.
TEST(EncodeDeviceFrameErrors, nonHexPairThrowsConversionError) {
    EXPECT_THROW(encode_device_frame("08G0"), ConversionError);
}

TEST(EncodeDeviceFrameErrors, frameOver128BytesIsRefused) {
    // 124 payload bytes, the BCC, two start bytes and the end byte: 128 bytes fit, one more does not.
    const std::string fits = "08" + std::string(2 * 122, '1') + "00";
    // The 122 bytes of 11 cancel out in the XOR, so the BCC is 08 and needs no escape that would
    // lengthen the frame.
    EXPECT_EQ(encode_device_frame(fits).size(), 128u);
    EXPECT_THROW(encode_device_frame(fits + "11"), FrameTooLong);
    // Escapes count: 62 FF data bytes travel as 124 bytes.
    EXPECT_THROW(encode_device_frame("08E3" + std::string(2 * 62, 'F')), FrameTooLong);
}

struct DecodeCase {
    const char* name;
    const char* received;
    const char* decoded;
};

class DecodeDeviceFrame : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeDeviceFrame, undoesEscapesIntoUpperCaseHex) {
    EXPECT_EQ(decode_device_frame(wire(GetParam().received)), GetParam().decoded);
}

// Escapes must be undone in one pass from left to right. FE 00 01 is the byte FE followed by 01;
// replacing FE 00 first and FE 01 afterwards would wrongly make it FF. In FE FE 01 the first FE
// starts no valid escape and is kept, and the following FE 01 becomes FF.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DecodeDeviceFrame,
    ::testing::Values(
        DecodeCase{"setAddressReply", "FF FF 08 8E 00 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 86 FF",
                   "FFFF088E00C0A801FEFFFFFF00C0A8010186FF"},
        DecodeCase{"singleStartByteIsRepaired", "FF 08 3E 00 C0 A8 01 64 3B FF", "FFFF083E00C0A801643BFF"},
        DecodeCase{"dataAfterAnEscapedFeStaysData", "FF FF 08 2E 00 FE 00 01 FF", "FFFF082E00FE01FF"},
        DecodeCase{"malformedEscapePassesThrough", "FF FF 08 3E FE 05 FF", "FFFF083EFE05FF"},
        DecodeCase{"wrongBccIsNotChecked", "FF FF 08 3E 00 C0 A8 01 64 00 FF", "FFFF083E00C0A8016400FF"},
        DecodeCase{"feBeforeAnEscapeKeepsItsOwnByte", "FF FF 08 3E FE FE 01 FF", "FFFF083EFEFFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WholeFrameCase {
    const char* name;
    const char* received;
    bool whole;
};

class IsWholeDeviceFrame : public ::testing::TestWithParam<WholeFrameCase> {};

TEST_P(IsWholeDeviceFrame, checksStartEndEscapesAndBcc) {
    EXPECT_EQ(is_whole_device_frame(wire(GetParam().received)), GetParam().whole);
}

// A single start byte is accepted here too, but a wrong BCC or malformed escape is not. In
// strayEndByteInside the BCC 36 equals 08^3E^00, so a check that merely skipped the inner FF would
// accept the frame. In escapeRightBeforeTheEnd the FE has nothing but the end byte after it, which
// cannot complete an escape.
INSTANTIATE_TEST_SUITE_P(
    Vectors, IsWholeDeviceFrame,
    ::testing::Values(WholeFrameCase{"versionReply", "FF FF 08 1E 00 01 02 03 04 32 30 32 30 12 FF", true},
                      WholeFrameCase{"escapesInDataAndBcc",
                                     "FF FF 08 8E 00 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 86 FF", true},
                      WholeFrameCase{"escapedBcc", "FF FF 08 E1 00 16 FE 01 FF", true},
                      WholeFrameCase{"singleStartByte", "FF 08 3E 00 C0 A8 01 64 3B FF", true},
                      WholeFrameCase{"wrongBcc", "FF FF 08 3E 00 C0 A8 01 64 00 FF", false},
                      WholeFrameCase{"lastTwoBytesCut", "FF FF 08 1E 00 01 02 03 04 32 30 32 30", false},
                      WholeFrameCase{"noStartByte", "08 1E 00 01 02 03 04 32 30 32 30 12 FF", false},
                      WholeFrameCase{"strayEndByteInside", "FF FF 08 3E FF 00 36 FF", false},
                      WholeFrameCase{"badEscape", "FF FF 08 3E FE 05 FF", false},
                      WholeFrameCase{"escapeRightBeforeTheEnd", "FF FF 08 3E FE FF", false},
                      WholeFrameCase{"noCodeOrBcc", "FF FF 08 FF", false},
                      WholeFrameCase{"startBytesOnly", "FF FF FF", false}, WholeFrameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is upper case whatever the case of the input, and is not escaped: FF stays FF. Bad
// text gives an empty string here, whereas encode_device_frame throws for the same 08G0.
TEST(FrameBcc, xorsThePairsOrGivesEmptyForOddOrNonHexText) {
    EXPECT_EQ(frame_bcc("08e0"), "E8");
    EXPECT_EQ(frame_bcc("08E6000110"), "FF");
    EXPECT_EQ(frame_bcc(""), "");
    EXPECT_EQ(frame_bcc("08E"), "");
    EXPECT_EQ(frame_bcc("08G0"), "");
}

// Blanks are dropped at the ends only; one between digits makes the text invalid, and so does the
// x of a 0x prefix.
TEST(IsHexText, trimsBlanksAndRejectsEmptyText) {
    EXPECT_TRUE(is_hex_text(" 0a "));
    EXPECT_TRUE(is_hex_text("0123456789abcdefABCDEF"));
    EXPECT_FALSE(is_hex_text(""));
    EXPECT_FALSE(is_hex_text("   "));
    EXPECT_FALSE(is_hex_text("0a 0b"));
    EXPECT_FALSE(is_hex_text("0x0a"));
}

TEST(Ipv4ToHex, givesEightLowerCaseDigitsFirstOctetFirst) {
    EXPECT_EQ(ipv4_to_hex("192.168.1.10"), "c0a8010a");
    EXPECT_EQ(ipv4_to_hex("255.255.255.0"), "ffffff00");
    EXPECT_EQ(ipv4_to_hex("127.1"), "7f000001");
    EXPECT_EQ(ipv4_to_hex("255.255.255.255"), "ffffffff");
    EXPECT_EQ(ipv4_to_hex("no address"), "ffffffff");
    EXPECT_EQ(ipv4_to_hex(""), "ffffffff");
}

} // namespace
} // namespace marovex::protocol
