/*
 * Drives ReconnectBackoff with made-up time points through failures and a connection, and checks
 * when the next attempt is due. Each failure sets the next attempt from the time passed in, and a
 * connection takes the delay back to its start.
 */
#include "relay/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace marovex::relay {
namespace {

using namespace std::chrono_literals;
using Clock = ReconnectBackoff::Clock;

TEST(ReconnectBackoff, waitsDoublingDelaysUpToThirtySecondsAndStartsOverOnceConnected) {
    const Clock::time_point t0{1h};
    ReconnectBackoff backoff;
    EXPECT_TRUE(backoff.due(t0)); // the first attempt goes at once

    // Each failure at the moment its attempt became due.
    std::vector<std::chrono::milliseconds> waits;
    Clock::time_point now = t0;
    for (int i = 0; i < 9; ++i) {
        backoff.failed(now);
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(backoff.next_attempt() - now));
        // One millisecond early is not due, the exact moment is.
        EXPECT_FALSE(backoff.due(backoff.next_attempt() - 1ms));
        now = backoff.next_attempt();
        EXPECT_TRUE(backoff.due(now));
    }
    // 16 s doubled would be 32 s, so the delay stops at 30 s and stays there.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));

    backoff.connected();
    backoff.failed(now); // the connection drops
    EXPECT_EQ(backoff.next_attempt() - now, 500ms);
    backoff.failed(now + 500ms);
    // The second failure comes 500 ms after now and waits 1 s, which makes 1500 ms.
    EXPECT_EQ(backoff.next_attempt() - now, 1500ms);
}

TEST(ReconnectBackoff, takesOtherDelays) {
    ReconnectBackoff backoff(100ms, 250ms);
    const Clock::time_point t0{1h};
    backoff.failed(t0);
    backoff.failed(t0);
    backoff.failed(t0);
    // The delays run 100 ms, 200 ms, then 400 ms cut to 250 ms. Failures at the same instant do
    // not add up: the last one alone sets the time.
    EXPECT_EQ(backoff.next_attempt() - t0, 250ms);
}

} // namespace
} // namespace marovex::relay
