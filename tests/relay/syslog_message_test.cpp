/*
 * Compares the bytes from format_syslog_message, escape_sd_value and frame_octet_counted with
 * expected text written out in full. Input goes in through bytes_of and results come back through
 * text_of, so a mismatch shows as strings. Expected messages join a literal head, origin() for the
 * element with the current version, and kBom before the text. Times and offsets are passed in, so
 * results don't depend on the machine's clock or time zone.
 */
#include "relay/octet_framing.h"
#include "relay/syslog_message.h"

#include "base/version.h"
#include "bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace marovex::relay {
namespace {

using namespace std::chrono;

// Kept apart from the text after it because a hex escape takes in as many hex digits as follow: in
// one literal with "08E100FF", the last escape would run on into the text.
constexpr const char* kBom = "\xEF\xBB\xBF";

// Has no blank at either end, since a second element must follow the closing bracket directly; the
// expected strings add the blank before the BOM themselves.
std::string origin() { return "[origin software=\"marovex\" swVersion=\"" + std::string(base::kFullVersion) + "\"]"; }

sys_time<milliseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

struct MessageCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    const char* address;
    std::uint16_t port;
    std::string text;
    sys_time<milliseconds> received;
    // Added to the UTC time to give the local time in the stamp: 23:08:09.123 on 5 May with 480
    // minutes becomes 07:08:09.123 on 6 May.
    minutes offset;
    std::string message;
};

class FormatSyslogMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(FormatSyslogMessage, writesTheWholeMessage) {
    const auto& c = GetParam();
    const auto text = bytes_of(c.text);
    EXPECT_EQ(text_of(format_syslog_message({c.address, c.port, text}, c.received, c.offset)), c.message);
}

// A field that can't be written becomes "-" and the rest of the message stays. The year limit
// applies to local time: 23:00 on 31 December 9999 plus one hour falls in year 10000. An offset of
// 24 hours gives a UTC stamp instead of a nil one.
INSTANTIATE_TEST_SUITE_P(
    Vectors, FormatSyslogMessage,
    ::testing::Values(
        MessageCase{"textPortInUtf8", "192.168.1.201", 6085, "\xE5\x90\xAF\xE5\x8A\xA8 ok",
                    utc(2024, 5, 5, 23, 8, 9, 123), hours{8},
                    std::string("<134>1 2024-05-06T07:08:09.123+08:00 192.168.1.201 marovex - 6085 " + origin() + " ") +
                        kBom + "\xE5\x90\xAF\xE5\x8A\xA8 ok"},
        MessageCase{"binaryPortAsHex", "10.0.0.7", 32776, "08E100FF", utc(2024, 1, 2, 3, 4, 5, 6), minutes{0},
                    std::string("<134>1 2024-01-02T03:04:05.006+00:00 10.0.0.7 marovex - 32776 " + origin() + " ") +
                        kBom + "08E100FF"},
        // West of UTC, across the end of February of a leap year, with half an hour in the offset.
        MessageCase{
            "negativeOffsetGoesBackADay", "1.2.3.4", 58888, "x", utc(2024, 3, 1, 1, 0, 0, 0), -(hours{3} + minutes{30}),
            std::string("<134>1 2024-02-29T21:30:00.000-03:30 1.2.3.4 marovex - 58888 " + origin() + " ") + kBom + "x"},
        MessageCase{
            "nepalOffsetAndYearEnd", "1.2.3.4", 6085, "", utc(2023, 12, 31, 18, 14, 59, 999), hours{5} + minutes{45},
            std::string("<134>1 2023-12-31T23:59:59.999+05:45 1.2.3.4 marovex - 6085 " + origin() + " ") + kBom},
        // Bytes the RFC's grammar would misread stay in MSG, which runs to the end of the message.
        MessageCase{"textKeepsBracketsQuotesAndLineEnds", "1.2.3.4", 6085, "a] \"b\" \\c\r\n",
                    utc(2024, 1, 1, 0, 0, 0, 0), minutes{0},
                    std::string("<134>1 2024-01-01T00:00:00.000+00:00 1.2.3.4 marovex - 6085 " + origin() + " ") +
                        kBom + "a] \"b\" \\c\r\n"},
        MessageCase{"missingAddressIsNil", "", 6085, "x", utc(2024, 1, 1, 0, 0, 0, 0), minutes{0},
                    std::string("<134>1 2024-01-01T00:00:00.000+00:00 - marovex - 6085 " + origin() + " ") + kBom +
                        "x"},
        MessageCase{"addressWithABlankIsNil", "1.2.3.4 x", 6085, "x", utc(2024, 1, 1, 0, 0, 0, 0), minutes{0},
                    std::string("<134>1 2024-01-01T00:00:00.000+00:00 - marovex - 6085 " + origin() + " ") + kBom +
                        "x"},
        MessageCase{"yearPastFourDigitsIsNil", "1.2.3.4", 6085, "x", utc(9999, 12, 31, 23, 0, 0, 0), hours{1},
                    std::string("<134>1 - 1.2.3.4 marovex - 6085 ") + origin() + " " + kBom + "x"},
        MessageCase{"offsetOfADayIsDroppedForUtc", "1.2.3.4", 6085, "x", utc(2024, 1, 1, 12, 0, 0, 0), hours{24},
                    std::string("<134>1 2024-01-01T12:00:00.000+00:00 1.2.3.4 marovex - 6085 " + origin() + " ") +
                        kBom + "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatSyslogMessageTime, countsBackFrom1970AndStopsAtYearZero) {
    const auto line = bytes_of("x");
    const auto stamp = [&](sys_time<milliseconds> t, minutes offset) {
        const std::string m = text_of(format_syslog_message({"1.2.3.4", 6085, line}, t, offset));
        // "<134>1 " is seven characters, so the stamp starts at index 7 and ends before the next
        // blank. This relies on the default format's three-digit PRI.
        return m.substr(7, m.find(' ', 7) - 7);
    };
    // One millisecond before the epoch is a count of -1, which must round down to the previous
    // day; rounding toward zero would land in 1970.
    EXPECT_EQ(stamp(utc(1969, 12, 31, 23, 59, 59, 999), minutes{0}), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(stamp(utc(0, 1, 1, 0, 30, 0, 0), minutes{0}), "0000-01-01T00:30:00.000+00:00");
    // The UTC time is in year 0, but an hour less is 23:30 on the last day of year -1, which four
    // digits can't express.
    EXPECT_EQ(stamp(utc(0, 1, 1, 0, 30, 0, 0), -hours{1}), "-");
}

// The chosen facility and severity make the PRI; a chosen SD-ID adds its element with the port.
TEST(FormatSyslogMessageFormat, takesThePriorityAndTheSdIdFromTheFormat) {
    const auto text = bytes_of("x");
    // A call per case rather than a table: MinGW's GCC 12 warns, wrongly, of a table entry's string
    // as maybe uninitialized.
    const auto check = [&](const MessageFormat& format, const std::string& head) {
        const std::string message =
            text_of(format_syslog_message({"1.2.3.4", 6085, text}, utc(2024, 1, 1, 0, 0, 0, 0), minutes{0}, format));
        EXPECT_EQ(message, head + " " + kBom + "x");
    };
    check(MessageFormat{}, "<134>1 2024-01-01T00:00:00.000+00:00 1.2.3.4 marovex - 6085 " + origin());
    // PRI is facility * 8 + severity without padding, so 0 and 0 give one digit, and 23 and 7
    // below give 191. An empty SD-ID adds no element.
    check(MessageFormat{0, 0, ""}, "<0>1 2024-01-01T00:00:00.000+00:00 1.2.3.4 marovex - 6085 " + origin());
    check(MessageFormat{23, 7, "lane@32473.1"},
          "<191>1 2024-01-01T00:00:00.000+00:00 1.2.3.4 marovex - 6085 " + origin() + "[lane@32473.1 port=\"6085\"]");
    check(MessageFormat{3, 4, "x@1"},
          "<28>1 2024-01-01T00:00:00.000+00:00 1.2.3.4 marovex - 6085 " + origin() + "[x@1 port=\"6085\"]");
}

struct EscapeCase {
    const char* value;
    const char* escaped;
};

TEST(EscapeSdValue, backslashesQuoteBackslashAndClosingBracketOnly) {
    // The literals are escaped for C++ too: the three characters "\] in the last row but one must
    // come out as six.
    const EscapeCase cases[] = {
        {"6085", "6085"},         {"", ""},
        {"a\"b", "a\\\"b"},       {"a\\b", "a\\\\b"},
        {"a]b", "a\\]b"},         {"[x=y]", "[x=y\\]"},
        {"\"\\]", "\\\"\\\\\\]"}, {"\xE4\xBD\xA0", "\xE4\xBD\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_sd_value(c.value), c.escaped) << c.value;
    }
}

// The count covers the message alone, without its own digits or the blank after them.
TEST(FrameOctetCounted, prefixesTheLengthInOctets) {
    const struct {
        std::string message;
        std::string frame;
    } cases[] = {
        {"", "0 "},
        {"<134>1 -", "8 <134>1 -"},
        {"\xE4\xBD\xA0\n", "4 \xE4\xBD\xA0\n"}, // octets, not characters; a line feed is data
        {std::string(1000, 'a'), "1000 " + std::string(1000, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(frame_octet_counted(bytes_of(c.message))), c.frame);
    }
}

} // namespace
} // namespace marovex::relay
