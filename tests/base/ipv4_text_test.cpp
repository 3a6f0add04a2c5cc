/*
 * Checks two readers of IPv4 text that differ in strictness. parse_ipv4 takes the classic forms
 * with one to four parts in decimal, octal or hex, and stops at white space after the address.
 * parse_dotted_ipv4 takes four plain decimal parts and nothing else. Several texts accepted in the
 * first reader's table appear again in the second one's list of refusals, which keeps the two
 * apart.
 */
#include "base/ipv4_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace marovex::base {
namespace {

struct Ipv4Case {
    const char* text;
    std::optional<std::uint32_t> address;
};

class ParseIpv4 : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(ParseIpv4, readsTheClassicForms) {
    EXPECT_EQ(parse_ipv4(GetParam().text), GetParam().address) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Accepted, ParseIpv4,
                         ::testing::Values(Ipv4Case{"192.168.1.10", 0xC0A8010Au},
                                           Ipv4Case{"255.255.255.255", 0xFFFFFFFFu}, Ipv4Case{"0.0.0.0", 0x00000000u},
                                           // The last part fills the bytes that are left.
                                           Ipv4Case{"127.1", 0x7F000001u}, Ipv4Case{"1.2.3", 0x01020003u},
                                           Ipv4Case{"10.1.65535", 0x0A01FFFFu}, Ipv4Case{"10.16777215", 0x0AFFFFFFu},
                                           Ipv4Case{"3232235786", 0xC0A8010Au}, Ipv4Case{"4294967295", 0xFFFFFFFFu},
                                           // Octal after a leading 0, hex after 0x or 0X.
                                           Ipv4Case{"0x0a.1", 0x0A000001u}, Ipv4Case{"0XC0.0xA8.0x1.0xa", 0xC0A8010Au},
                                           Ipv4Case{"0300.0250.01.012", 0xC0A8010Au},
                                           Ipv4Case{"010.0.0.00", 0x08000000u}, Ipv4Case{"0xffffffff", 0xFFFFFFFFu},
                                           // The address ends at the first white space; what follows is ignored.
                                           Ipv4Case{"10.0.0.1 ", 0x0A000001u}, Ipv4Case{"10.0.0.1\tjunk", 0x0A000001u},
                                           Ipv4Case{"10.0.0.1\n", 0x0A000001u}));

INSTANTIATE_TEST_SUITE_P(Refused, ParseIpv4,
                         ::testing::Values(Ipv4Case{"", std::nullopt}, Ipv4Case{" 10.0.0.1", std::nullopt},
                                           Ipv4Case{"abc", std::nullopt}, Ipv4Case{"1.2.3.4.5", std::nullopt},
                                           Ipv4Case{"1..2", std::nullopt}, Ipv4Case{"1.2.3.", std::nullopt},
                                           Ipv4Case{".1.2.3", std::nullopt}, Ipv4Case{"1.2.3.4x", std::nullopt},
                                           Ipv4Case{"-1.2.3.4", std::nullopt}, Ipv4Case{"+1", std::nullopt},
                                           Ipv4Case{"08.1.1.1", std::nullopt}, Ipv4Case{"0x.1", std::nullopt},
                                           Ipv4Case{"0xg", std::nullopt},
                                           // Overflow of a part, of the bytes it fills, or of 32 bits.
                                           Ipv4Case{"256.1.1.1", std::nullopt}, Ipv4Case{"1.2.3.256", std::nullopt},
                                           Ipv4Case{"1.2.65536", std::nullopt}, Ipv4Case{"1.16777216", std::nullopt},
                                           Ipv4Case{"4294967296", std::nullopt}, Ipv4Case{"0x100000000", std::nullopt},
                                           Ipv4Case{"99999999999999999999999", std::nullopt}));

TEST(ParseDottedIpv4, readsFourPlainDecimalParts) {
    EXPECT_EQ(parse_dotted_ipv4("192.168.1.10"), 0xC0A8010Au);
    EXPECT_EQ(parse_dotted_ipv4("0.0.0.0"), 0x00000000u);
    EXPECT_EQ(parse_dotted_ipv4("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_dotted_ipv4("10.0.100.9"), 0x0A006409u);
}

// The short, octal and hex forms that the classic reader takes, and anything around the address.
TEST(ParseDottedIpv4, refusesEveryOtherForm) {
    for (const char* text : {"", "192.168.1", "3232235786", "010.0.0.1", "10.0.0.01", "10.0.0.00", "0x0A.0.0.1",
                             "10.0.0.1 ", " 10.0.0.1", "10.0.0.1\n", "10.0.0.1x", "1.2.3.4.5", "1..2.3", "1.2.3.",
                             "+1.2.3.4", "256.1.1.1", "1.2.3.256", "1.2.3.1000"}) {
        EXPECT_EQ(parse_dotted_ipv4(text), std::nullopt) << '"' << text << '"';
    }
}

// The explicit lengths matter: 9 takes in the zero byte after the address, 8 stops before it. A
// reader that treated the text as a C string would accept both.
TEST(ParseDottedIpv4, endsOnlyAtTheEndOfTheText) {
    EXPECT_FALSE(parse_dotted_ipv4(std::string_view("10.0.0.1\0", 9)));
    EXPECT_EQ(parse_dotted_ipv4(std::string_view("10.0.0.1\0", 8)), 0x0A000001u);
}

} // namespace
} // namespace marovex::base
