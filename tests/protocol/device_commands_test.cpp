/*
 * Checks the planners that turn a command's inputs into a CommandPlan, a variant that holds either
 * a CommandSend or a CommandRefusal. The helpers sent() and refused() unwrap a plan and report a
 * failure when it is of the other kind. Two tables carry ready plans: one compares the encoded
 * frame, destination, log text and button lock, the other the refusal's kind and text. Separate
 * tests cover the pending flag, the guard against setting one address on a whole lane, and the
 * constant reset frame.
 */
#include "protocol/device_commands.h"

#include "base/gbk_codec.h"
#include "protocol/frame_codec.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace marovex::protocol {
namespace {

using base::gbk_from_utf8;

// Returns a reference into the plan, so the plan must outlive its use. A temporary plan lasts to
// the end of the full expression, which is enough for the one-line checks below. ADD_FAILURE does
// not leave the function, so a refused plan still needs some object to refer to.
const CommandSend& sent(const CommandPlan& plan) {
    if (const auto* refusal = std::get_if<CommandRefusal>(&plan)) {
        ADD_FAILURE() << "refused: " << refusal->text;
        // Static, because the caller reads it through a reference after this function has
        // returned.
        static const CommandSend none;
        return none;
    }
    return std::get<CommandSend>(plan);
}

// Returns a copy, unlike sent(), so the result can be kept after a temporary plan is gone, as the
// lane-wide test does with the plans its lambda returns.
CommandRefusal refused(const CommandPlan& plan) {
    if (!std::holds_alternative<CommandRefusal>(plan)) {
        ADD_FAILURE() << "sent: " << std::get<CommandSend>(plan).payload_hex;
        return {};
    }
    return std::get<CommandRefusal>(plan);
}

// The payload is hex text without start bytes, BCC and end byte. The encoder adds those, so the
// table compares complete frames.
std::vector<std::uint8_t> frame_of(const CommandPlan& plan) { return encode_device_frame(sent(plan).payload_hex); }

// One row per command that is sent: the exact frame and what goes with it.
struct SendCase {
    const char* name;
    // Built while the rows of the table are evaluated, before the test body runs; the body just
    // inspects the result.
    CommandPlan plan;
    const char* frame;
    Destination destination;
    const char* log_after_send; // UTF-8, nullptr: none
    bool locks;
    // GoogleTest finds this by argument-dependent lookup. Without it, a failure would dump the
    // row's raw bytes.
    friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class CommandFrame : public ::testing::TestWithParam<SendCase> {};

TEST_P(CommandFrame, sendsTheExactFrameToItsDestination) {
    const SendCase& c = GetParam();
    const CommandSend& send = sent(c.plan);
    EXPECT_EQ(frame_of(c.plan), wire(c.frame));
    EXPECT_EQ(send.destination, c.destination);
    // Rows with Destination::Unchanged put no demand on the host. The literal repeats the text of
    // kDevice, which the rows pass in.
    if (c.destination == Destination::SelectedDevice) {
        EXPECT_EQ(send.host, "192.168.1.20");
    }
    // nullptr asks for an absent optional, which is not the same as a present but empty text.
    if (c.log_after_send != nullptr) {
        EXPECT_EQ(send.log_after_send, gbk_from_utf8(c.log_after_send));
    } else {
        EXPECT_FALSE(send.log_after_send.has_value());
    }
    EXPECT_EQ(send.locks_button, c.locks);
}

const char* const kDevice = "192.168.1.20";

// The BCC is the XOR of the payload bytes before escaping. For setSync, 08^E6^00^01^10 is FF,
// which travels as FE 01; its 10 is the time 16 in hex. Texts that are no address become FF FF FF
// FF, so setIp with x, y and z carries twelve escaped FFs, which cancel out in the XOR and leave
// 08^E8^01 = E1. A time of 250 is capped at 100 (64), abc gives 15 (0F) and -5 gives 0.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandFrame,
    ::testing::Values(
        SendCase{"setIp", plan_set_ip(kDevice, "192.168.1.100", "255.255.255.0", "192.168.1.1"),
                 "FF FF 08 E8 01 C0 A8 01 64 FE 01 FE 01 FE 01 00 C0 A8 01 01 7B FF", Destination::SelectedDevice,
                 nullptr, true},
        SendCase{"setIpWithTextsThatAreNoAddress", plan_set_ip(kDevice, "x", "y", "z"),
                 "FF FF 08 E8 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 E1 FF",
                 Destination::SelectedDevice, nullptr, true},
        SendCase{"locate", plan_locate(kDevice), "FF FF 08 E9 00 E1 FF", Destination::SelectedDevice,
                 "定位RSU指令已发出.", false},
        SendCase{"getVersion", plan_get_version(kDevice), "FF FF 08 E1 00 E9 FF", Destination::SelectedDevice,
                 "获取版本号指令已发出.", true},
        SendCase{"setBoxState", plan_set_box_state(kDevice, "192.168.1.10", true, false),
                 "FF FF 08 E2 01 C0 A8 01 0A 01 00 89 FF", Destination::SelectedDevice, nullptr, true},
        SendCase{"setBoxStateWithShortestAddress", plan_set_box_state(kDevice, "1.2.3.4", false, true),
                 "FF FF 08 E2 01 01 02 03 04 00 01 EE FF", Destination::SelectedDevice, nullptr, true},
        SendCase{"getBoxState", plan_get_box_state(kDevice), "FF FF 08 E2 00 EA FF", Destination::SelectedDevice,
                 nullptr, true},
        SendCase{"setSync", plan_set_sync(0, 1, "16"), "FF FF 08 E6 00 01 10 FE 01 FF", Destination::Unchanged,
                 "设置同步指令已发出.", false},
        SendCase{"setSyncCapsTimeAt100", plan_set_sync(1, 0, "250"), "FF FF 08 E6 01 00 64 8B FF",
                 Destination::Unchanged, "设置同步指令已发出.", false},
        SendCase{"setSyncTimeThatIsNoNumberGives15", plan_set_sync(1, 0, "abc"), "FF FF 08 E6 01 00 0F E0 FF",
                 Destination::Unchanged, "设置同步指令已发出.", false},
        SendCase{"setSyncWithoutSelectionOrNegativeTimeKeepsLayout", plan_set_sync(-1, -1, "-5"),
                 "FF FF 08 E6 00 00 00 EE FF", Destination::Unchanged, "设置同步指令已发出.", false},
        SendCase{"querySync", plan_query_sync(), "FF FF 08 E6 02 00 00 EC FF", Destination::Unchanged,
                 "查询同步指令已发出.", false},
        SendCase{"setStrategy", plan_set_strategy(0, "5", "5"), "FF FF 08 E4 01 00 05 05 ED FF", Destination::Unchanged,
                 "跟车干扰策略指令已发出.", false},
        SendCase{"setStrategyBoundsEveryField", plan_set_strategy(-1, "100", "-1"), "FF FF 08 E4 01 00 64 00 89 FF",
                 Destination::Unchanged, "跟车干扰策略指令已发出.", false},
        SendCase{"queryStrategy", plan_query_strategy(), "FF FF 08 E4 00 00 00 00 EC FF", Destination::Unchanged,
                 "跟车干扰策略指令已发出.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A set-address reply is acted on only while a set-IP is pending, as the reply parser's tests
// show, so other commands must leave this flag down.
TEST(SetIp, setsThePendingFlagAndOnlySetIpDoes) {
    EXPECT_TRUE(sent(plan_set_ip(kDevice, "1.2.3.4", "255.0.0.0", "1.2.3.1")).sets_set_ip_pending);
    EXPECT_FALSE(sent(plan_get_version(kDevice)).sets_set_ip_pending);
    EXPECT_FALSE(sent(plan_set_box_state(kDevice, "1.2.3.4", false, false)).sets_set_ip_pending);
}

// One row per refusal: the first failing check, in the command's order, gives the only message.
struct RefusalCase {
    const char* name;
    CommandPlan plan;
    RefusalKind kind;
    const char* text; // UTF-8
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class CommandRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandRefused, showsTheFirstFailedCheckOnly) {
    const RefusalCase& c = GetParam();
    const CommandRefusal refusal = refused(c.plan);
    EXPECT_EQ(refusal.kind, c.kind);
    // Message boxes take UTF-8, the activity log GBK.
    EXPECT_EQ(refusal.text, c.kind == RefusalKind::MessageBox ? std::string(c.text) : gbk_from_utf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCheck, CommandRefused,
    ::testing::Values(
        RefusalCase{"setIpNoNewIp", plan_set_ip(kDevice, "", "255.255.255.0", ""), RefusalKind::MessageBox,
                    "请填写新IP地址!"},
        RefusalCase{"setIpNoMask", plan_set_ip("", "1.2.3.4", "", ""), RefusalKind::MessageBox, "请填写新子网!"},
        RefusalCase{"setIpNoGateway", plan_set_ip(kDevice, "1.2.3.4", "255.0.0.0", ""), RefusalKind::MessageBox,
                    "请填写新网关!"},
        RefusalCase{"setIpNoDevice", plan_set_ip("", "1.2.3.4", "255.0.0.0", "1.2.3.1"), RefusalKind::LogLine,
                    "请填写收到的IP地址."},
        RefusalCase{"locateNoDevice", plan_locate(""), RefusalKind::LogLine, "请填写收到的IP地址."},
        RefusalCase{"locateDeviceWithoutDot", plan_locate("abc"), RefusalKind::LogLine, "IP地址异常"},
        RefusalCase{"getVersionNoDevice", plan_get_version(""), RefusalKind::LogLine, "请填写收到的IP地址."},
        RefusalCase{"setBoxStateNoAddress", plan_set_box_state("", "", true, true), RefusalKind::MessageBox,
                    "请填写IP地址!"},
        RefusalCase{"setBoxStateAddressUnder7Bytes", plan_set_box_state(kDevice, "1.2.3", true, true),
                    RefusalKind::MessageBox, "IP地址异常!"},
        RefusalCase{"setBoxStateNoDevice", plan_set_box_state("", "1.2.3.4", true, true), RefusalKind::LogLine,
                    "请填写收到的IP地址."},
        RefusalCase{"getBoxStateNoDevice", plan_get_box_state(""), RefusalKind::LogLine, "请填写收到的IP地址."},
        RefusalCase{"setSyncNoTime", plan_set_sync(0, 0, ""), RefusalKind::LogLine, "请填写时间."},
        RefusalCase{"setStrategyNoLevel", plan_set_strategy(0, "", ""), RefusalKind::LogLine, "请填写降功率档位."},
        RefusalCase{"setStrategyNoCount", plan_set_strategy(0, "5", ""), RefusalKind::LogLine, "请填写VST个数."}),
    [](const auto& info) { return std::string(info.param.name); });

// One click to the whole lane would give every device the same address.
TEST(SetIp, toAnAddressThatEveryDeviceHearsIsRefusedWithABox) {
    const std::vector<base::Ipv4Subnet> cards{{0xC0A8010Au, 0xFFFFFF00u}}; // 192.168.1.10/24
    auto to = [&](const char* device) {
        return refuse_lane_wide_set_ip(plan_set_ip(device, "192.168.1.50", "255.255.255.0", "192.168.1.1"), cards);
    };
    // The hex spelling and the texts with a leading blank or trailing tab name the same addresses
    // as the plain forms, so a comparison of the raw text would miss them.
    for (const char* device : {"255.255.255.255", "0xffffffff", " 255.255.255.255", "224.0.0.5", "0.0.0.0",
                               "192.168.1.255", "192.168.1.255\t", "192.168.1.0"}) {
        const CommandRefusal refusal = refused(to(device));
        EXPECT_EQ(refusal.kind, RefusalKind::MessageBox) << device;
        EXPECT_EQ(refusal.text, "不能向广播、组播或全零地址设置新IP!") << device;
    }
    // One device's address, one outside this PC's subnets, or a name: sent as before.
    for (const char* device : {"192.168.1.20", "192.168.2.255", "lane-box"}) {
        // A plan that passes the guard keeps its host text as given, even when that is a name and
        // not an address.
        const CommandPlan plan = to(device);
        EXPECT_EQ(sent(plan).host, device);
    }
    // The edits' own checks come first.
    EXPECT_EQ(refused(refuse_lane_wide_set_ip(plan_set_ip("255.255.255.255", "", "", ""), cards)).text,
              "请填写新IP地址!");
}

// The reset command exists both as a ready frame and as a payload for the encoder, and the two
// must stay in step. Its BCC is 08^E0 = E8.
TEST(FixedFrames, areTheEncoderOutputOfTheirPayloads) {
    const std::vector<std::uint8_t> reset(kResetFrame.begin(), kResetFrame.end());
    EXPECT_EQ(reset, wire("FF FF 08 E0 E8 FF"));
    EXPECT_EQ(encode_device_frame(kResetPayload), reset);
}

} // namespace
} // namespace marovex::protocol
