// The readiness bookkeeping of the Windows socket engine, in the orders in which the link's thread
// (its wait noting FD_WRITE) and another thread's send (finding no room) can meet.
#include "net/ready_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marovex::net::io {
namespace {

constexpr std::uint32_t R = ReadyFlags::kReadable;
constexpr std::uint32_t W = ReadyFlags::kWritable;

// One step: "mark" (a send begins), "full" (that send found no room), "W"/"R"/"RW" (the wait
// noted the socket writable, readable or both), "empty" (a receive found nothing).
struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::uint32_t pending; // what the next wait finds without waiting
};

class ReadyFlagsOrder : public testing::TestWithParam<Case> {};

TEST_P(ReadyFlagsOrder, keepsEveryWakeUpThatCameAfterTheSendBegan) {
    ReadyFlags flags;
    ReadyFlags::SendMark mark = 0;
    for (const std::string& step : GetParam().steps) {
        if (step == "mark")
            mark = flags.before_send();
        else if (step == "full")
            flags.send_found_no_room(mark);
        else if (step == "empty")
            flags.receive_found_nothing();
        else
            flags.saw((step.find('R') != std::string::npos ? R : 0u) | (step.find('W') != std::string::npos ? W : 0u));
    }
    EXPECT_EQ(flags.pending(R | W), GetParam().pending);
}

INSTANTIATE_TEST_SUITE_P(Orders, ReadyFlagsOrder,
                         testing::Values(
                             // The send that found no room uses the notice up: the next FD_WRITE is awaited.
                             Case{"noticeThenFullSend", {"W", "mark", "full"}, 0},
                             // The lost wake-up: FD_WRITE came and was noted between the send and its clear.
                             Case{"noticeBetweenSendAndClear", {"W", "mark", "W", "full"}, W},
                             Case{"noticeAfterTheClear", {"W", "mark", "full", "W"}, W},
                             // A later send that finds no room again clears it, with a mark of its own.
                             Case{"laterSendClearsAgain", {"W", "mark", "W", "full", "mark", "full"}, 0},
                             // A readable notice does not count as a writable one, and is kept by a full send.
                             Case{"readableNoticeDuringSend", {"W", "mark", "R", "full"}, R},
                             Case{"bothNoticesDuringSend", {"mark", "RW", "full"}, R | W},
                             Case{"receiveUsesUpOnlyReadable", {"RW", "empty"}, W},
                             Case{"receiveThenSend", {"RW", "empty", "mark", "full"}, 0}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace marovex::net::io
