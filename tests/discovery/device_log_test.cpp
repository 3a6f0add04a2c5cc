/*
 * Checks how a datagram from a device becomes a log line: the local port it arrived on decides
 * between text, hex digits and no line at all. A table covers the ports and odd contents, and two
 * further tests cover the length limit and the separate parts of the line.
 */
#include "discovery/device_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using marovex::discovery::device_log_line;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct LogCase {
    const char* name;
    std::uint16_t port;
    std::string sender;
    std::vector<std::uint8_t> datagram;
    // nullopt means that no line is made for this port. An empty datagram on a log port is
    // different: it still gives the "<-[sender]  " head.
    std::optional<std::string> line;
};

class DeviceLogLine : public testing::TestWithParam<LogCase> {};

TEST_P(DeviceLogLine, dependsOnTheLocalPort) {
    EXPECT_EQ(device_log_line(GetParam().port, GetParam().sender, GetParam().datagram), GetParam().line);
}

// Text stops at the first zero byte, so 'a' 'b' 00 'c' shows as "ab", while hex goes on past it:
// 61 00 AB gives "6100AB".
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLogLine,
    testing::Values(
        LogCase{"text_58888", 58888, "192.168.1.20", bytes_of("hello"), "<-[192.168.1.20]  hello"},
        LogCase{"text_6085", 6085, "192.168.1.20", bytes_of("hello"), "<-[192.168.1.20]  hello"},
        LogCase{"hex_32776", 32776, "192.168.1.21", {0x01, 0x02, 0xFE}, "<-[192.168.1.21]  0102FE"},
        LogCase{"silent_1234", 1234, "192.168.1.21", bytes_of("hello"), std::nullopt},
        LogCase{"zero_byte_ends_the_text", 6085, "10.0.0.7", {'a', 'b', 0x00, 'c'}, "<-[10.0.0.7]  ab"},
        LogCase{"zero_byte_in_hex", 32776, "10.0.0.7", {'a', 0x00, 0xAB}, "<-[10.0.0.7]  6100AB"},
        LogCase{"empty_text", 6085, "10.0.0.7", {}, "<-[10.0.0.7]  "},
        LogCase{"empty_hex", 32776, "10.0.0.7", {}, "<-[10.0.0.7]  "},
        LogCase{"missing_sender", 58888, "", bytes_of("x"), "<-[]  x"},
        // The device's own code page 936 bytes pass unchanged.
        LogCase{"gbk_text", 58888, "10.0.0.7", {0xD6, 0xD0, 0xCE, 0xC4, 0x80}, "<-[10.0.0.7]  \xD6\xD0\xCE\xC4\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceLogLine, onlyTheFirst2048BytesOfALongDatagramAreShown) {
    std::vector<std::uint8_t> datagram(3000, 'a');
    // The tail has another letter, so one byte too many would show up as a 'b'.
    std::fill(datagram.begin() + 2048, datagram.end(), 'b');
    EXPECT_EQ(device_log_line(6085, "10.0.0.7", datagram), "<-[10.0.0.7]  " + std::string(2048, 'a'));

    std::string digits;
    // The limit counts datagram bytes, not characters: 2048 bytes give 4096 hex digits.
    for (int i = 0; i < 2048; ++i) {
        digits += "61";
    }
    EXPECT_EQ(device_log_line(32776, "10.0.0.7", datagram), "<-[10.0.0.7]  " + digits);
}

// The parts are those of the line's text: its sender, its port and what follows "]  ".
TEST(DeviceLogLine, givesTheSenderThePortAndTheBody) {
    // The data itself begins with brackets and a space, so the parts can't be found by searching
    // the text for "]". The zero byte ends the text body after three bytes, while hex shows all
    // five.
    const std::vector<std::uint8_t> datagram{'[', ']', ' ', 0x00, 'x'};
    struct Parts {
        std::uint16_t port;
        std::string sender;
        std::string body;
        bool hex;
    };
    for (const Parts& expected : {Parts{58888, "192.168.1.20", "[] ", false}, Parts{32776, "", "5B5D200078", true}}) {
        const auto line = device_log_line(expected.port, expected.sender, datagram);
        // Must be an ASSERT: the lines below dereference the optional.
        ASSERT_TRUE(line) << expected.port;
        EXPECT_EQ(line->text(), "<-[" + expected.sender + "]  " + expected.body);
        EXPECT_EQ(line->sender(), expected.sender);
        EXPECT_EQ(line->port(), expected.port);
        EXPECT_EQ(line->body(), expected.body);
        EXPECT_EQ(line->hex(), expected.hex);
    }
}

} // namespace
