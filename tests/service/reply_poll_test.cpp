// The reply poll's sorting of what arrives on a control client: discovery answers, replies (with
// their code and status), what the awaited device sent that is no reply (as hex, cut at a frame's
// longest), and what is passed over.
#include "service/reply_poll.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace marovex::service {
namespace {

struct SortCase {
    const char* name;
    const char* bytes; // wire_text.h's notation
    bool from_awaited;
    // "answer IP", "reply CODE STATUS DECODED", "unreadable HEX" or "pass".
    std::string sorted;
};

std::string describe(const SortedDatagram& sorted) {
    if (const auto* answer = std::get_if<protocol::DiscoveryAnswer>(&sorted))
        return "answer " + answer->address;
    if (const auto* polled = std::get_if<PolledReply>(&sorted)) {
        const std::string head = polled->head ? polled->head->code + " " + polled->head->status : "-";
        return "reply " + head + " " + polled->reply.decoded;
    }
    if (const auto* unreadable = std::get_if<UnreadableDatagram>(&sorted))
        return "unreadable " + unreadable->hex;
    return "pass";
}

class SortDatagram : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortDatagram, tellsAnswersRepliesAndWhatTheAwaitedDeviceCouldNotSay) {
    const SortCase& c = GetParam();
    const SortedDatagram sorted = sort_datagram(wire(c.bytes), c.from_awaited, false);
    EXPECT_EQ(describe(sorted), c.sorted);
    if (const auto* polled = std::get_if<PolledReply>(&sorted)) {
        ASSERT_FALSE(polled->reply.effects.log_lines.empty());
        EXPECT_EQ(polled->reply.effects.log_lines.front(), polled->reply.decoded);
    }
}

const std::string k128Bytes(256, '1');

INSTANTIATE_TEST_SUITE_P(
    Cases, SortDatagram,
    ::testing::Values(SortCase{"discoveryAnswer", "C0 A8 01 64", false, "answer 192.168.1.100"},
                      // A scan answer of the device a reply is awaited from is no failed reply.
                      SortCase{"discoveryAnswerOfTheAwaitedDevice", "C0 A8 01 64", true, "answer 192.168.1.100"},
                      SortCase{"shortNoise", "AA 55", false, "pass"},
                      SortCase{"shortNoiseOfTheAwaitedDevice", "AA 55", true, "unreadable AA55"},
                      SortCase{"emptyDatagramOfTheAwaitedDevice", "", true, "unreadable "},
                      SortCase{"wholeReply", "FF FF 08 1E 00 01 02 03 04 32 30 32 30 12 FF", false,
                               "reply 1E 00 FFFF081E00010203043230323012FF"},
                      SortCase{"wholeReplyOfTheAwaitedDevice", "FF FF 08 1E 00 01 02 03 04 32 30 32 30 12 FF", true,
                               "reply 1E 00 FFFF081E00010203043230323012FF"},
                      SortCase{"wholeFrameTooShortToRead", "FF 08 3E 01 37 FF", true, "pass"},
                      // The window reads any datagram of eight bytes or more as a reply; only from the awaited
                      // device is a cut frame something it could not say.
                      SortCase{"cutFrame", "FF FF 08 1E 00 01 02 03 04 32 30 32 30", false,
                               "reply 1E 00 FFFF081E000102030432303230"},
                      SortCase{"cutFrameOfTheAwaitedDevice", "FF FF 08 1E 00 01 02 03 04 32 30 32 30", true,
                               "unreadable FFFF081E000102030432303230"},
                      SortCase{"wrongBccOfTheAwaitedDevice", "FF FF 08 3E 00 C0 A8 01 64 00 FF", true,
                               "unreadable FFFF083E00C0A8016400FF"},
                      SortCase{"frameLongOfTheAwaitedDevice", "11x128", true, "unreadable " + k128Bytes},
                      SortCase{"overlongNoiseOfTheAwaitedDeviceIsCutAtAFramesLongest", "11x200", true,
                               "unreadable " + k128Bytes + "..."}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace marovex::service
