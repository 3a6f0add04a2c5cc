/*
 * Checks the conversion between UTF-8 and code page 936 in both directions. Tables cover text that
 * survives the round trip, broken GBK input, and characters the code page cannot hold. Decoding
 * marks a bad byte with U+FFFD (EF BF BD), while encoding puts a '?'. The tests at the end look
 * for state carried from one call or thread to the next, and for long text that is cut short.
 */
#include "base/gbk_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using marovex::base::gbk_from_utf8;
using marovex::base::utf8_from_gbk;

using namespace std::string_literals;

struct RoundTripCase {
    const char* name;
    std::string utf8;
    std::string gbk;
};

class GbkRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Each row is used in both directions, so only text with an exact counterpart on both sides
// belongs in this table. The row with an embedded zero needs the s suffix, since a plain literal
// would end at the zero when turned into a string.
TEST_P(GbkRoundTrip, encodesAndDecodesBothWays) {
    EXPECT_EQ(gbk_from_utf8(GetParam().utf8), GetParam().gbk);
    EXPECT_EQ(utf8_from_gbk(GetParam().gbk), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, GbkRoundTrip,
                         testing::Values(RoundTripCase{"empty", "", ""},
                                         RoundTripCase{"ascii", "select ip 1.2.3.4", "select ip 1.2.3.4"},
                                         RoundTripCase{"chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
                                         // Code page 936 as Windows has it: the euro sign is the single byte 0x80.
                                         RoundTripCase{"euro", "\xE2\x82\xAC", "\x80"},
                                         RoundTripCase{"mixed", "IP\xE5\x9C\xB0\xE5\x9D\x80=1", "IP\xB5\xD8\xD6\xB7=1"},
                                         RoundTripCase{"embedded_zero", "a\0\xE4\xB8\xAD"s, "a\0\xD6\xD0"s}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string gbk;
    std::string utf8;
};

class GbkInvalidInput : public testing::TestWithParam<DecodeCase> {};

// Only the byte that cannot be read is replaced, and the byte after it is read again on its own.
// In D6 30 the lead byte has no valid trail byte, so the result is U+FFFD followed by "0", and the
// D6 D0 after it still decodes.
TEST_P(GbkInvalidInput, becomesReplacementCharacterAndDecodingGoesOn) {
    EXPECT_EQ(utf8_from_gbk(GetParam().gbk), GetParam().utf8);
}

// Some literals are split because a hex escape takes every hex digit that follows: "\xFFb" would
// be one escape, not FF and then 'b'.
INSTANTIATE_TEST_SUITE_P(Table, GbkInvalidInput,
                         testing::Values(DecodeCase{"byte_ff",
                                                    "a\xFF"
                                                    "b",
                                                    "a\xEF\xBF\xBD"
                                                    "b"},
                                         DecodeCase{"lone_lead_byte_at_end", "ab\xD6", "ab\xEF\xBF\xBD"},
                                         DecodeCase{"lead_byte_before_ascii",
                                                    "\xD6"
                                                    "0\xD6\xD0",
                                                    "\xEF\xBF\xBD"
                                                    "0\xE4\xB8\xAD"},
                                         DecodeCase{"lead_byte_before_zero", "\xD6\0z"s, "\xEF\xBF\xBD\0z"s}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call ends on a lead byte that is waiting for its trail byte. A converter that kept
// this state would join 81 with the 40 of the second call.
TEST(GbkCodec, eachCallStartsFresh_aLeadByteAtTheEndDoesNotJoinTheNextText) {
    EXPECT_EQ(utf8_from_gbk("\x81"), "\xEF\xBF\xBD");
    // 81 40 would be one character; "@" and the euro sign are read on their own.
    EXPECT_EQ(utf8_from_gbk("\x40\x80"), "@\xE2\x82\xAC");
}

struct UnmappableCase {
    const char* name;
    std::string utf8;
    std::string gbk;
};

class GbkUnmappable : public testing::TestWithParam<UnmappableCase> {};

// Every character that code page 936 cannot hold becomes one '?', on every platform.
TEST_P(GbkUnmappable, becomesOneQuestionMark) { EXPECT_EQ(gbk_from_utf8(GetParam().utf8), GetParam().gbk); }

// The count of '?' is per character, not per byte: the four bytes of the emoji and the three of
// the Thai letter each give one. The tag rows cover U+E0001, U+E002C and U+E007F, and the last row
// is U+10FFFF.
INSTANTIATE_TEST_SUITE_P(Table, GbkUnmappable,
                         testing::Values(UnmappableCase{"emoji",
                                                        "a\xF0\x9F\x98\x80"
                                                        "b",
                                                        "a?b"},
                                         UnmappableCase{"thai",
                                                        "b\xE0\xB8\x81"
                                                        "c",
                                                        "b?c"},
                                         // Tag characters, which glibc's iconv drops without a word.
                                         UnmappableCase{"tag_comma", "\xF3\xA0\x80\xAC", "?"},
                                         UnmappableCase{"tag_between_chinese",
                                                        "\xE4\xB8\xAD\xF3\xA0\x80\x81\xE6\x96\x87",
                                                        "\xD6\xD0?\xCE\xC4"},
                                         UnmappableCase{"last_tag", "x\xF3\xA0\x81\xBFy", "x?y"},
                                         UnmappableCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "?"}),
                         [](const auto& info) { return std::string(info.param.name); });

// FF occurs nowhere in valid UTF-8, so this is a bad byte rather than a character without a
// counterpart.
TEST(GbkCodec, bytesThatAreNotUtf8BecomeQuestionMarkOnEncode) {
    EXPECT_EQ(gbk_from_utf8("a\xFF"
                            "b"),
              "a?b");
}

// The worker is joined before its result is read. The second decode then runs on the main thread,
// after the worker's thread has ended.
TEST(GbkCodec, worksOnEveryThreadWithItsOwnState) {
    std::string decoded;
    std::thread worker([&] { decoded = utf8_from_gbk("\xD6\xD0"); });
    worker.join();
    EXPECT_EQ(decoded, "\xE4\xB8\xAD");
    EXPECT_EQ(utf8_from_gbk("\xCE\xC4"), "\xE6\x96\x87");
}

// The GBK text is 15000 bytes in pieces of three, so a converter working in chunks would split
// characters. With chunks of 1024 bytes, the first would end on a lead byte, as 341 pieces fill
// 1023.
TEST(GbkCodec, longTextConvertsWhole) {
    std::string gbk;
    std::string utf8;
    for (int i = 0; i < 5000; ++i) {
        gbk += "\xD6\xD0x";
        utf8 += "\xE4\xB8\xADx";
    }
    EXPECT_EQ(utf8_from_gbk(gbk), utf8);
    EXPECT_EQ(gbk_from_utf8(utf8), gbk);
}

} // namespace
