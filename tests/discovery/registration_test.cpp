/*
 * Checks how a list of local address texts becomes a registration frame, and how the outcome of
 * sending it is put into log lines. The payload tests feed the hex text from
 * receiver_registration_payload into encode_device_frame, because the limit on addresses depends
 * on the encoded size with its escapes, not on the payload's length. The remaining tests cover the
 * address order, the failing/working state behind the send messages, and the exact bytes of one
 * failure line.
 */
#include "discovery/registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/gbk_codec.h"
#include "protocol/frame_codec.h"

namespace {

using namespace marovex::discovery;
using marovex::protocol::encode_device_frame;
using Bytes = std::vector<std::uint8_t>;

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct PayloadCase {
    const char* name;
    std::vector<std::string> addresses;
    std::string payload;
    Bytes frame;
};

class RegistrationPayloadTable : public testing::TestWithParam<PayloadCase> {};

TEST_P(RegistrationPayloadTable, listsTheAddressesInOrder) {
    const RegistrationPayload registration = receiver_registration_payload(GetParam().addresses);
    EXPECT_EQ(registration.payload_hex, GetParam().payload);
    // Holds only for rows short enough to escape the cut; the RegistrationPayloadCut tests cover
    // longer lists.
    EXPECT_EQ(registration.address_count, GetParam().addresses.size());
    EXPECT_EQ(encode_device_frame(registration.payload_hex), GetParam().frame);
}

// The byte before the closing FF is the XOR of the payload bytes: for no_address, 08 ^ E3 ^ 01 ^
// 00 = EA.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationPayloadTable,
    testing::Values(
        PayloadCase{"no_address", {}, "08E30100", {0xFF, 0xFF, 0x08, 0xE3, 0x01, 0x00, 0xEA, 0xFF}},
        PayloadCase{"one_address",
                    {"192.168.1.5"},
                    "08E30101c0a80105",
                    {0xFF, 0xFF, 0x08, 0xE3, 0x01, 0x01, 0xC0, 0xA8, 0x01, 0x05, 0x87, 0xFF}},
        PayloadCase{"two_addresses",
                    {"192.168.1.5", "10.0.0.7"},
                    "08E30102c0a801050a000007",
                    {0xFF, 0xFF, 0x08, 0xE3, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x05, 0x0A, 0x00, 0x00, 0x07, 0x89, 0xFF}},
        // Text that is no address travels as FF FF FF FF, each byte escaped.
        PayloadCase{"no_address_text",
                    {"nohost"},
                    "08E30101ffffffff",
                    {0xFF, 0xFF, 0x08, 0xE3, 0x01, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xEB, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistrationPayloadCut, fortyAddressesKeepTheFirstThirty_inAFullFrame) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 40; ++i) {
        addresses.push_back("10.0.0." + std::to_string(i));
    }
    const RegistrationPayload registration = receiver_registration_payload(addresses);

    EXPECT_EQ(registration.address_count, 30u);
    std::string expected = "08E3011E";
    for (int i = 1; i <= 30; ++i) {
        char hex[9];
        // Lower case matters, as the payload is compared as text: its header digits are upper
        // case, its address digits lower case.
        std::snprintf(hex, sizeof hex, "0a0000%02x", i);
        expected += hex;
    }
    EXPECT_EQ(registration.payload_hex, expected);
    // 2 leading FF, 4 header bytes, 30 * 4 address bytes, the BCC and the closing FF make 128; a
    // 31st address would make 132.
    EXPECT_EQ(encode_device_frame(registration.payload_hex).size(), 128u);
}

TEST(RegistrationPayloadCut, escapedOctetsCutEarlier_theBccEscapeIncluded) {
    // C0 A8 FE FF: six bytes per address on the wire. Twenty would fill 128 bytes exactly, but
    // their BCC is FE, whose escape makes 129: nineteen remain.
    const std::vector<std::string> addresses(25, "192.168.254.255");
    const RegistrationPayload registration = receiver_registration_payload(addresses);

    EXPECT_EQ(registration.address_count, 19u);
    EXPECT_EQ(registration.payload_hex.substr(0, 8), "08E30113");
    EXPECT_EQ(registration.payload_hex.size(), 8u + 19 * 8);
    // 2 + 4 + 19 * 6 + 1 + 1 = 122: with nineteen addresses the BCC is 90 and needs no escape.
    EXPECT_EQ(encode_device_frame(registration.payload_hex).size(), 122u);
}

TEST(RegistrationAddressOrder, dependsOnlyOnTheSetOfAddresses) {
    const std::vector<std::string> expected{"10.0.0.7", "10.0.0.20", "127.0.0.1", "192.168.1.5", "nohost"};
    EXPECT_EQ(registration_address_order({"192.168.1.5", "nohost", "10.0.0.20", "127.0.0.1", "10.0.0.7"}), expected);
    EXPECT_EQ(registration_address_order({"10.0.0.7", "127.0.0.1", "192.168.1.5", "10.0.0.7", "10.0.0.20", "nohost"}),
              expected);
}

// The calls share one report and each expectation depends on those before it, so their order
// matters.
TEST(RegistrationSendReport, logsOnceWhenSendingStartsFailingAndOnceWhenItWorksAgain) {
    RegistrationSendReport report;
    using marovex::base::gbk_from_utf8;

    EXPECT_EQ(report.send_succeeded(), std::nullopt);
    EXPECT_EQ(report.send_failed("Network unreachable"), gbk_from_utf8("日志接收注册发送失败: Network unreachable"));
    EXPECT_TRUE(report.failing());
    EXPECT_EQ(report.send_failed("Network unreachable"), std::nullopt);
    // A different reason during the same outage stays silent too.
    EXPECT_EQ(report.send_failed("Host unreachable"), std::nullopt);
    EXPECT_EQ(report.send_succeeded(), gbk_from_utf8("日志接收注册发送已恢复"));
    EXPECT_FALSE(report.failing());
    EXPECT_EQ(report.send_succeeded(), std::nullopt);
    // After a recovery the next failure counts as a new outage and is logged again.
    EXPECT_TRUE(report.send_failed("x"));
}

TEST(LocalAddressFailureLine, isCodePage936) {
    // The bytes are spelled out, so this check does not depend on gbk_from_utf8.
    EXPECT_EQ(local_address_failure_line(), "\xBB\xF1\xC8\xA1\xB1\xBE\xBB\xFA"
                                            "IP\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC");
}

} // namespace
