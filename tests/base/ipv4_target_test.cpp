/*
 * Checks how an IPv4 address is judged before it is used as a target or given to a device. One
 * table classifies targets against the subnets of a PC's cards, and another checks a new address
 * together with its mask and gateway. The last test covers the text forms of addresses and
 * subnets. Addresses are written as dotted text and parsed by the helper below, so these tests
 * also depend on parse_ipv4.
 */
#include "base/ipv4_target.h"
#include "base/ipv4_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace marovex::base {
namespace {

// A typing error in a table does not pass silently: value() throws when the text is not an
// address.
std::uint32_t ip(const char* text) { return parse_ipv4(text).value(); }

// The PC of the cases: the lane's card, a second card on a /16, a point-to-point /31 and a
// VPN's /32.
const std::vector<Ipv4Subnet> kCards{{ip("192.168.1.10"), ip("255.255.255.0")},
                                     {ip("172.16.5.5"), ip("255.255.0.0")},
                                     {ip("10.9.9.0"), ip("255.255.255.254")},
                                     {ip("10.8.0.6"), ip("255.255.255.255")}};

// The card is the index into kCards of the subnet that holds the address, or nullopt when none
// does. Reordering kCards therefore means changing the numbers in the table.
struct TargetCase {
    const char* address;
    TargetKind kind;
    std::optional<std::size_t> card;
};

class ClassifyTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ClassifyTarget, tellsHostsFromAddressesThatReachEveryDevice) {
    const TargetClass got = classify_target(ip(GetParam().address), kCards);
    EXPECT_EQ(got.kind, GetParam().kind) << GetParam().address;
    EXPECT_EQ(got.card, GetParam().card) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTarget,
    ::testing::Values(TargetCase{"0.0.0.0", TargetKind::zero, std::nullopt},
                      TargetCase{"255.255.255.255", TargetKind::limited_broadcast, std::nullopt},
                      TargetCase{"224.0.0.1", TargetKind::multicast, std::nullopt},
                      TargetCase{"239.255.255.250", TargetKind::multicast, std::nullopt},
                      // Just outside 224.0.0.0/4 on either side.
                      TargetCase{"223.255.255.255", TargetKind::host, std::nullopt},
                      TargetCase{"240.0.0.1", TargetKind::host, std::nullopt},
                      // The lane's /24 and the second card's /16.
                      TargetCase{"192.168.1.0", TargetKind::network_address, 0},
                      TargetCase{"192.168.1.255", TargetKind::broadcast_address, 0},
                      TargetCase{"192.168.1.1", TargetKind::host, 0}, TargetCase{"192.168.1.254", TargetKind::host, 0},
                      TargetCase{"172.16.0.0", TargetKind::network_address, 1},
                      TargetCase{"172.16.255.255", TargetKind::broadcast_address, 1},
                      // Inside the /16, what would be a /24's edges are hosts.
                      TargetCase{"172.16.1.255", TargetKind::host, 1}, TargetCase{"172.16.2.0", TargetKind::host, 1},
                      // A /31 and a /32 have no edges.
                      TargetCase{"10.9.9.0", TargetKind::host, 2}, TargetCase{"10.9.9.1", TargetKind::host, 2},
                      TargetCase{"10.8.0.6", TargetKind::host, 3},
                      // In no card's subnet, whatever it would be elsewhere.
                      TargetCase{"192.168.2.255", TargetKind::host, std::nullopt},
                      TargetCase{"10.0.0.0", TargetKind::host, std::nullopt}));

TEST(ClassifyTargetWithoutCards, refusesOnlyTheFixedKinds) {
    EXPECT_EQ(classify_target(ip("255.255.255.255"), {}).kind, TargetKind::limited_broadcast);
    const TargetClass lane_edge = classify_target(ip("192.168.1.255"), {});
    EXPECT_EQ(lane_edge.kind, TargetKind::host);
    EXPECT_FALSE(lane_edge.card);
}

// One problem is expected per row, even where several apply, so the rows also fix which check
// comes first.
struct NewAddressCase {
    const char* address;
    const char* mask;
    const char* gateway;
    NewAddressProblem problem;
};

class CheckNewAddress : public ::testing::TestWithParam<NewAddressCase> {};

TEST_P(CheckNewAddress, takesOnlyAHostAddressWithAGatewayInItsSubnet) {
    const NewAddressCase& c = GetParam();
    EXPECT_EQ(check_new_address(ip(c.address), ip(c.mask), ip(c.gateway)), c.problem)
        << c.address << " " << c.mask << " " << c.gateway;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckNewAddress,
    ::testing::Values(
        NewAddressCase{"192.168.1.50", "255.255.255.0", "192.168.1.1", NewAddressProblem::none},
        NewAddressCase{"10.0.3.255", "255.255.0.0", "10.0.0.1", NewAddressProblem::none},
        NewAddressCase{"192.168.1.50", "255.255.255.252", "192.168.1.49", NewAddressProblem::none},
        NewAddressCase{"0.0.0.0", "255.255.255.0", "192.168.1.1", NewAddressProblem::address_not_host},
        NewAddressCase{"255.255.255.255", "255.255.255.0", "192.168.1.1", NewAddressProblem::address_not_host},
        NewAddressCase{"224.0.0.9", "255.255.255.0", "224.0.0.1", NewAddressProblem::address_not_host},
        NewAddressCase{"192.168.1.50", "255.255.255.254", "192.168.1.51", NewAddressProblem::mask_too_long},
        NewAddressCase{"192.168.1.50", "255.255.255.255", "192.168.1.50", NewAddressProblem::mask_too_long},
        NewAddressCase{"192.168.1.0", "255.255.255.0", "192.168.1.1", NewAddressProblem::address_network},
        NewAddressCase{"192.168.1.255", "255.255.255.0", "192.168.1.1", NewAddressProblem::address_broadcast},
        NewAddressCase{"192.168.1.50", "255.255.255.0", "0.0.0.0", NewAddressProblem::gateway_not_host},
        NewAddressCase{"192.168.1.50", "255.255.255.0", "192.168.2.1", NewAddressProblem::gateway_outside},
        NewAddressCase{"192.168.1.50", "255.255.255.128", "192.168.1.129", NewAddressProblem::gateway_outside},
        NewAddressCase{"192.168.1.50", "255.255.255.0", "192.168.1.0", NewAddressProblem::gateway_network},
        NewAddressCase{"192.168.1.50", "255.255.255.0", "192.168.1.255", NewAddressProblem::gateway_broadcast}));

TEST(Ipv4TargetText, namesAddressesAndSubnets) {
    EXPECT_EQ(dotted_ipv4(ip("10.0.200.7")), "10.0.200.7");
    EXPECT_EQ(subnet_text(ip("192.168.1.10"), ip("255.255.255.0")), "192.168.1.0/24");
    EXPECT_EQ(subnet_text(ip("172.16.5.5"), ip("255.240.0.0")), "172.16.0.0/12");
    EXPECT_EQ(subnet_text(ip("10.8.0.6"), ip("255.255.255.255")), "10.8.0.6/32");
}

} // namespace
} // namespace marovex::base
