/*
 * Checks how a device's reply becomes log lines and values for the window. parse_reply takes
 * decoded hex text, logs it as the first line and adds further lines or one result group depending
 * on the reply code in digits 6 and 7, counted from 0. classify_datagram stands before it: by
 * length it treats raw bytes as a discovery answer, ignores them, or decodes and parses them. The
 * helpers build complete expected ReplyEffects, so a row also fails on an extra line or group.
 * reply_head and version_fields read parts of the same text.
 */
#include "protocol/reply_parser.h"

#include "base/gbk_codec.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace marovex::protocol {

// Readable failures: the log lines and which groups are there.
void PrintTo(const ReplyEffects& e, std::ostream* os) {
    // Lines are printed as stored, in GBK, so Chinese text may look garbled on a UTF-8 terminal.
    for (const auto& line : e.log_lines) {
        *os << "\n  log: " << line;
    }
    *os << "\n  groups:" << (e.set_address ? " set_address" : "") << (e.box_state ? " box_state" : "")
        << (e.strategy ? " strategy" : "") << (e.sync ? " sync" : "");
}

namespace {

// The hex line first, then the given lines (UTF-8 here, GBK in the result).
std::vector<std::string> lines(std::string_view hex, std::initializer_list<std::string_view> utf8 = {}) {
    std::vector<std::string> out{std::string(hex)};
    for (const auto line : utf8) {
        out.push_back(base::gbk_from_utf8(line));
    }
    return out;
}

// Leaves the result groups unset, so a row that expects this also requires that the reply changed
// none of them.
ReplyEffects only_logged(std::string_view hex, std::initializer_list<std::string_view> utf8 = {}) {
    ReplyEffects effects;
    effects.log_lines = lines(hex, utf8);
    return effects;
}

struct ReplyCase {
    const char* name;
    const char* text;
    // Passed to parse_reply as its second argument; in these tables it makes a difference for the
    // set-address reply.
    bool set_ip_pending;
    ReplyEffects expected;
    // Prints the reply text, since the row's name is already part of the test's name.
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.text; }
};

class ParseReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseReply, logsAndSetsWhatTheRowSays) {
    EXPECT_EQ(parse_reply(GetParam().text, GetParam().set_ip_pending), GetParam().expected);
}

ReplyEffects set_address_applied() {
    const char* t = "FFFF088E00C0A801FEFFFFFF00C0A8010186FF";
    ReplyEffects e = only_logged(t, {"设置新IP地址成功，Q73将在嘀一声后重新启动!"});
    e.set_address = SetAddressResult{"192.168.1.254", "192.168.1.254", "255.255.255.0", "192.168.1.1"};
    return e;
}

// The replies used with this helper carry C0A80164, hence the fixed 192.168.1.100. No line beyond
// the hex text is logged.
ReplyEffects box_state(const char* t, bool psam, bool deal) {
    ReplyEffects e = only_logged(t);
    e.box_state = BoxStateResult{"192.168.1.100", psam, deal};
    return e;
}

// The level and count are fixed because the replies used here carry 05 and 0A. These two pairs are
// read as hex, so 0A is shown as 10. An empty index stands for a state that is neither 0 nor 1.
ReplyEffects strategy(const char* t, std::string_view state_line, std::optional<int> index) {
    ReplyEffects e = only_logged(t, {state_line, "降功率档位:5", "收到VST确认个数:10"});
    e.strategy = StrategyResult{index, "5", "10"};
    return e;
}

// The time is the pair 0F in the replies used here, read as hex and kept as the text 15. Either
// index is empty when its pair has no known meaning.
ReplyEffects sync(const char* t, std::initializer_list<std::string_view> utf8, std::optional<int> sync_index,
                  std::optional<int> mode_index) {
    ReplyEffects e = only_logged(t, utf8);
    e.sync = SyncResult{sync_index, mode_index, "15"};
    return e;
}

// Three conditions must hold together: a set-IP is pending, the status pair is 00 and the text has
// its full 38 digits. The row of 36 digits contains the three addresses and is still only logged,
// because the end byte is missing.
INSTANTIATE_TEST_SUITE_P(SetAddress, ParseReply,
                         ::testing::Values(ReplyCase{"appliedWhilePending", "FFFF088E00C0A801FEFFFFFF00C0A8010186FF",
                                                     true, set_address_applied()},
                                           ReplyCase{"onlyLoggedBeforeAnySetAddress",
                                                     "FFFF088E00C0A801FEFFFFFF00C0A8010186FF", false,
                                                     only_logged("FFFF088E00C0A801FEFFFFFF00C0A8010186FF")},
                                           ReplyCase{"status01OnlyLogged", "FFFF088E01C0A801FEFFFFFF00C0A8010187FF",
                                                     true, only_logged("FFFF088E01C0A801FEFFFFFF00C0A8010187FF")},
                                           ReplyCase{"of36DigitsOnlyLogged", "FFFF088E00C0A801FEFFFFFF00C0A8010186",
                                                     true, only_logged("FFFF088E00C0A801FEFFFFFF00C0A8010186")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The address takes digits 10 to 17, and the two flags follow in digits 18 to 21. A missing
// address stops the evaluation, but missing flags do not. The BCC is not verified at this stage:
// the row with flag 02 keeps 2A although its bytes XOR to 29, and it is evaluated all the same.
INSTANTIATE_TEST_SUITE_P(BoxState, ParseReply,
                         ::testing::Values(ReplyCase{"psamTickedRecordsCleared", "FFFF082E00C0A8016401002AFF", false,
                                                     box_state("FFFF082E00C0A8016401002AFF", true, false)},
                                           ReplyCase{"anyFlagOtherThan00Ticks", "FFFF082E00C0A8016402002AFF", false,
                                                     box_state("FFFF082E00C0A8016402002AFF", true, false)},
                                           ReplyCase{"bothCleared", "FFFF082E00C0A8016400012AFF", false,
                                                     box_state("FFFF082E00C0A8016400012AFF", false, true)},
                                           // A flag pair that the text does not reach is not 00: its box is ticked.
                                           ReplyCase{"recordFlagNotReachedIsTicked", "FFFF082E00C0A8016401", false,
                                                     box_state("FFFF082E00C0A8016401", true, true)},
                                           ReplyCase{"psamFlag00AndRecordFlagNotReached", "FFFF082E00C0A8016400", false,
                                                     box_state("FFFF082E00C0A8016400", false, true)},
                                           ReplyCase{"bothFlagsNotReachedAreTicked", "FFFF082E00C0A80164", false,
                                                     box_state("FFFF082E00C0A80164", true, true)},
                                           ReplyCase{"tooShortForTheAddressOnlyLogged", "FFFF082E00C0A801", false,
                                                     only_logged("FFFF082E00C0A801")},
                                           ReplyCase{"status01OnlyLogged", "FFFF082E01C0A8016401002AFF", false,
                                                     only_logged("FFFF082E01C0A8016401002AFF")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each hex digit of the four version bytes is a part of its own, shown without conversion: 0A 1B
// gives V0.A.1.B. The compile time starts at digit 18 and leaves out the last two bytes, BCC and
// end byte, so 09 FF does not appear in the first row. A text of 18 digits has the versions and
// nothing after them, which gives an empty time; with 16 digits the fourth version byte is missing
// and just the hex line remains.
INSTANTIATE_TEST_SUITE_P(
    Version, ParseReply,
    ::testing::Values(
        ReplyCase{
            "versionsAndCompileTime", "FFFF081E0001020304323032302D30342D31362031303A333009FF", false,
            only_logged("FFFF081E0001020304323032302D30342D31362031303A333009FF",
                        {"平台通用软件版本号:V0.1.0.2", "应用层软件版本号:V0.3.0.4", "编译时间:  2020-04-16 10:30"})},
        ReplyCase{"versionDigitsAreShownAsTheyAre", "FFFF081E000A1B0C0D12FF", false,
                  only_logged("FFFF081E000A1B0C0D12FF",
                              {"平台通用软件版本号:V0.A.1.B", "应用层软件版本号:V0.C.0.D", "编译时间:  "})},
        ReplyCase{"of22DigitsHasAnEmptyCompileTime", "FFFF081E000102030412FF", false,
                  only_logged("FFFF081E000102030412FF",
                              {"平台通用软件版本号:V0.1.0.2", "应用层软件版本号:V0.3.0.4", "编译时间:  "})},
        ReplyCase{"of18DigitsStillHasItsVersions", "FFFF081E0001020304", false,
                  only_logged("FFFF081E0001020304",
                              {"平台通用软件版本号:V0.1.0.2", "应用层软件版本号:V0.3.0.4", "编译时间:  "})},
        ReplyCase{"compileTimeEndsAtItsFirstZeroByte", "FFFF081E000102030432300031AAFF", false,
                  only_logged("FFFF081E000102030432300031AAFF",
                              {"平台通用软件版本号:V0.1.0.2", "应用层软件版本号:V0.3.0.4", "编译时间:  20"})},
        ReplyCase{"of16DigitsOnlyLogged", "FFFF081E00010203", false, only_logged("FFFF081E00010203")}),
    [](const auto& info) { return std::string(info.param.name); });

// The address again takes digits 10 to 17, so 18 digits are enough even without BCC and end byte.
// A pair such as ZZ inside the address suppresses the extra line instead of showing a wrong
// address.
INSTANTIATE_TEST_SUITE_P(Receiver, ParseReply,
                         ::testing::Values(ReplyCase{"selectedAddress", "FFFF083E00C0A801643BFF", false,
                                                     only_logged("FFFF083E00C0A801643BFF",
                                                                 {"select ip 192.168.1.100"})},
                                           ReplyCase{"of18DigitsReachesItsAddress", "FFFF083E00C0A80164", false,
                                                     only_logged("FFFF083E00C0A80164", {"select ip 192.168.1.100"})},
                                           ReplyCase{"cutInsideTheAddressOnlyLogged", "FFFF083E00C0A801", false,
                                                     only_logged("FFFF083E00C0A801")},
                                           ReplyCase{"nonHexAddressOnlyLogged", "FFFF083E00C0A8ZZ643BFF", false,
                                                     only_logged("FFFF083E00C0A8ZZ643BFF")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state pair in digits 10 and 11 is read as a decimal number, unlike the hex pairs after it:
// 0A stops at the letter and gives 0, which means on, while 10 gives ten, which is neither on nor
// off. The pair before it may hold any value, as the row with EE shows. The full length of 20
// digits is required.
INSTANTIATE_TEST_SUITE_P(
    Strategy, ParseReply,
    ::testing::Values(
        ReplyCase{"on", "FFFF084E0100050A48FF", false, strategy("FFFF084E0100050A48FF", "跟车干扰策略状态:启用", 0)},
        ReplyCase{"off", "FFFF084E0101050A49FF", false, strategy("FFFF084E0101050A49FF", "跟车干扰策略状态:不启用", 1)},
        ReplyCase{"pairWithALetterReadsAsZero", "FFFF084E010A050A42FF", false,
                  strategy("FFFF084E010A050A42FF", "跟车干扰策略状态:启用", 0)},
        ReplyCase{"pair10ReadsAsTenAndIsOdd", "FFFF084E0110050A58FF", false,
                  strategy("FFFF084E0110050A58FF", "跟车干扰策略状态:异常返回", std::nullopt)},
        ReplyCase{"statusIsNotTested", "FFFF084EEE00050A48FF", false,
                  strategy("FFFF084EEE00050A48FF", "跟车干扰策略状态:启用", 0)},
        ReplyCase{"of18DigitsOnlyLogged", "FFFF084E0100050A48", false, only_logged("FFFF084E0100050A48")}),
    [](const auto& info) { return std::string(info.param.name); });

// This reply has no status pair: digits 8 and 9 already hold the sync state, followed by mode and
// time. State and mode are read as decimal, so 0A counts as 0 and 10 as ten, which leaves the mode
// index empty. With 16 digits the time is there, but the text is short of its 18 digits and is
// only logged.
INSTANTIATE_TEST_SUITE_P(
    Sync, ParseReply,
    ::testing::Values(ReplyCase{"syncedMaster", "FFFF086E01000F68FF", false,
                                sync("FFFF086E01000F68FF", {"RSU同步状态:同步", "RSU模式:主机", "时间:15"}, 1, 0)},
                      ReplyCase{"notSyncedSlave", "FFFF086E00010F68FF", false,
                                sync("FFFF086E00010F68FF", {"RSU同步状态:不同步", "RSU模式:从机", "时间:15"}, 0, 1)},
                      ReplyCase{"letterPairIsZeroAndTenIsOdd", "FFFF086E0A100F68FF", false,
                                sync("FFFF086E0A100F68FF", {"RSU同步状态:不同步", "RSU模式:异常返回", "时间:15"}, 0,
                                     std::nullopt)},
                      ReplyCase{"of16DigitsOnlyLogged", "FFFF086E01000F68", false, only_logged("FFFF086E01000F68")}),
    [](const auto& info) { return std::string(info.param.name); });

// The second text has 6 digits and ends before the code pair, so the parser must check the length
// before it reads the code.
INSTANTIATE_TEST_SUITE_P(Other, ParseReply,
                         ::testing::Values(ReplyCase{"unknownCodeOnlyLogged", "FFFF08EE00C0A801643BFF", true,
                                                     only_logged("FFFF08EE00C0A801643BFF")},
                                           ReplyCase{"textShorterThanItsCodeOnlyLogged", "FFFF08", true,
                                                     only_logged("FFFF08")}),
                         [](const auto& info) { return std::string(info.param.name); });

// A version reply whose compile time is `compile_time_hex`, then BCC and end byte.
std::string version_reply_with_compile_time(const std::string& compile_time_hex) {
    // The BCC is a plain 00 and is not computed, which is enough because the parser does not
    // verify it.
    return "FFFF081E0001020304" + compile_time_hex + "00FF";
}

TEST(ParseReplyCompileTime, keepsTheDevicesGbkBytesAsTheyAre) {
    // "年" in GBK is C4 EA.
    const ReplyEffects effects = parse_reply(version_reply_with_compile_time("32303230C4EA"), false);
    // The lines are the hex text, the two versions and the compile time. The assertion stops the
    // test before index 3 could be out of range.
    ASSERT_EQ(effects.log_lines.size(), 4u);
    // The bytes of the reply are already GBK, so the fixed label alone is converted; converting
    // the device's bytes again would spoil them.
    EXPECT_EQ(effects.log_lines[3], base::gbk_from_utf8("编译时间:  ") + "2020\xC4\xEA");
}

// The compile time is limited to 255 bytes, as in a buffer of 256 whose last place is kept for the
// terminating zero.
TEST(ParseReplyCompileTime, withoutZeroIn256BytesIsCutTo255) {
    const std::string prefix = base::gbk_from_utf8("编译时间:  ");
    std::string hex_256;
    for (int i = 0; i < 256; ++i) {
        // 41 is the letter A, so one loop step adds one byte of text.
        hex_256 += "41";
    }
    // Tries exactly 256 bytes and then 258. The two extra bytes are 42, the letter B, which would
    // show up in the line if the cut came too late.
    for (const std::string& digits : {hex_256, hex_256 + "4242"}) {
        const ReplyEffects effects = parse_reply(version_reply_with_compile_time(digits), false);
        ASSERT_EQ(effects.log_lines.size(), 4u);
        EXPECT_EQ(effects.log_lines[3], prefix + std::string(255, 'A'));
    }
    // 255 bytes and the zero of the buffer's end: all 255 are shown.
    const ReplyEffects effects = parse_reply(version_reply_with_compile_time(hex_256.substr(2)), false);
    // Dropping two digits leaves 255 bytes, the longest time that is shown without a cut.
    EXPECT_EQ(effects.log_lines[3], prefix + std::string(255, 'A'));
}

// The code is digits 6 and 7 and the status digits 8 and 9, so ten digits are enough and nine give
// no head at all. The code need not be one that parse_reply knows: EE is returned too.
TEST(ReplyHead, isTheCodeAndStatusOfAnyReplyThatReachesThem) {
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(reply_head("FFFF088E01C0A801FEFFFFFF00C0A8010187FF"), (ReplyHead{"8E", "01"}));
    EXPECT_EQ(reply_head("FFFF08EE00"), (ReplyHead{"EE", "00"}));
    EXPECT_EQ(reply_head("FFFF082E0"), std::nullopt);
}

TEST(VersionFields, areTheFieldsThatTheVersionRowLogs) {
    // The fields come without the labels of the log lines, and the versions keep their leading V.
    EXPECT_EQ(version_fields("FFFF081E0001020304323032302D30342D31362031303A333009FF"),
              (VersionFields{"V0.1.0.2", "V0.3.0.4", "2020-04-16 10:30"}));
    EXPECT_EQ(version_fields("FFFF081E000A1B0C0D12FF"), (VersionFields{"V0.A.1.B", "V0.C.0.D", ""}));
    // Where the row gives only the hex line, there are no fields either.
    for (const char* text : {"FFFF081E010102030412FF", "FFFF081E00010203", "FFFF082E00C0A8016401002AFF"})
        EXPECT_EQ(version_fields(text), std::nullopt) << text;
}

// Four bytes are the address itself, first octet first. FF and FE are ordinary octets here, so
// they must not be taken for a start byte or an escape.
TEST(ClassifyDatagram, fourBytesAreADiscoveryAnswer) {
    EXPECT_EQ(classify_datagram(wire("C0 A8 01 64"), false), PolledDatagram{DiscoveryAnswer{"192.168.1.100"}});
    EXPECT_EQ(classify_datagram(wire("FF 00 0A FE"), false), PolledDatagram{DiscoveryAnswer{"255.0.10.254"}});
}

// The lengths tried are 0, 1, 3, 5 and 7 bytes, on both sides of the four that mean a discovery
// answer. A proper frame beginning does not help a datagram that is too short, nor does a pending
// set-IP.
TEST(ClassifyDatagram, otherShortDatagramsAreIgnored) {
    for (const char* bytes : {"", "AA", "FF FF 08", "FF FF 08 3E 00", "FF FF 08 3E 00 C0 A8"}) {
        EXPECT_EQ(classify_datagram(wire(bytes), true), PolledDatagram{}) << bytes;
    }
}

TEST(ClassifyDatagram, eightBytesOrMoreAreDecodedAndParsed) {
    // The frame has a single start byte. The decoder adds the second one, and without it the
    // parser would find the code and address two digits too early.
    EXPECT_EQ(classify_datagram(wire("FF 08 3E 00 C0 A8 01 64 3B FF"), false),
              PolledDatagram{only_logged("FFFF083E00C0A801643BFF", {"select ip 192.168.1.100"})});
    // Exactly 8 bytes, the lower limit. They decode to 16 digits, which end inside the address, so
    // the reply is logged without its address line.
    EXPECT_EQ(classify_datagram(wire("FF FF 08 3E 00 C0 A8 01"), false),
              PolledDatagram{only_logged("FFFF083E00C0A801")});
}

TEST(ClassifyDatagram, longDatagramIsDecodedFromItsFirst1024Bytes) {
    std::vector<std::uint8_t> datagram = wire("FF FF 08 3E 00 C0 A8 01 64");
    // The filler 11 is neither FF nor FE, so each byte decodes to exactly two digits and the 1024
    // bytes used give 2048.
    datagram.resize(1500, 0x11);
    const PolledDatagram polled = classify_datagram(datagram, false);
    const auto* reply = std::get_if<ReplyEffects>(&polled);
    // get_if gives null when the datagram was classified as something else, so this must stop the
    // test before the pointer is used.
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->log_lines.size(), 2u);
    EXPECT_EQ(reply->log_lines[0].size(), 2048u);
    // Cutting the tail off does not disturb the evaluation, because the address lies in the first
    // nine bytes.
    EXPECT_EQ(reply->log_lines[1], "select ip 192.168.1.100");
}

} // namespace
} // namespace marovex::protocol
