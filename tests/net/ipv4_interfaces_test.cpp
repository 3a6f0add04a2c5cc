#include "net/ipv4_interfaces.h"

#include "netns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The test network: lan0 with 192.168.1.10/24 and the default route "default dev lan0", no
// gateway, as on the test LAN; lan1 is up without an address. (Under wine 8 the adapter list
// cannot be read with prefixes in such a network, and Qt's interface list is empty there.)
namespace {

using marovex::net::Ipv4Interface;

constexpr std::uint32_t kPc = 0xC0A8010A;      // 192.168.1.10
constexpr std::uint32_t kLanMask = 0xFFFFFF00; // /24

void expect_the_lan_card(const std::optional<std::vector<Ipv4Interface>>& cards) {
    ASSERT_TRUE(cards.has_value()) << "the system could not list its interfaces";
    ASSERT_EQ(cards->size(), 1u) << "loopback and cards without an IPv4 address are left out";
    const Ipv4Interface& card = cards->front();
    EXPECT_EQ(card.addresses, std::vector<std::uint32_t>{kPc});
    EXPECT_EQ(card.masks, std::vector<std::uint32_t>{kLanMask});
    EXPECT_TRUE(card.connected);
    EXPECT_NE(card.index, 0u);
}

TEST(Ipv4Interfaces, areTheCardsThatAreUpWithTheirAddressesAndMasks) {
    expect_the_lan_card(marovex::net::up_ipv4_interfaces());
}

#if defined(_WIN32)
// The address table answers on its own too, so that the fallback is known to work wherever the
// adapter list does, and names the card by the same index.
TEST(Ipv4Interfaces, theAddressTableNamesTheSameCards) {
    const auto table = marovex::net::address_table_ipv4_interfaces();
    expect_the_lan_card(table);
    const auto cards = marovex::net::up_ipv4_interfaces();
    ASSERT_TRUE(table && cards && !table->empty() && !cards->empty());
    EXPECT_EQ(table->front().index, cards->front().index);
}
#endif

} // namespace
