/*
 * Fills a ForwardQueue with short texts and compares what is left after writes, rewinds and pushes
 * past the bound. The helper contents() drains a copy, so a test can look at its queue between
 * steps and carry on with it. Written bytes count against the front message, and that progress
 * decides which message a full queue may drop. Time is passed in by the drop report tests as plain
 * values, so no test waits.
 */
#include "relay/forward_queue.h"

#include "bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marovex::relay {
namespace {

using namespace std::chrono_literals;

// The messages still queued, the first one as far as it is unsent.
std::vector<std::string> contents(ForwardQueue queue) {
    // The parameter is a copy, so emptying it here leaves the caller's queue and its written bytes
    // as they were.
    std::vector<std::string> out;
    while (!queue.empty()) {
        out.push_back(text_of(queue.unsent()));
        // Reporting the whole rest as written removes exactly one message per round, which is what
        // ends the loop.
        queue.written(out.back().size());
    }
    return out;
}

ForwardQueue queue_of(std::size_t bound, std::initializer_list<const char*> messages) {
    ForwardQueue queue(bound);
    for (const char* m : messages)
        queue.push(bytes_of(m));
    return queue;
}

TEST(ForwardQueue, pastTheBoundDropsTheOldestAndCountsThem) {
    auto queue = queue_of(3, {"a", "b", "c", "d", "e"});
    EXPECT_EQ(contents(queue), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(queue.dropped_total(), 2u);
}

TEST(ForwardQueue, aMessageIsRemovedOnlyOnceAllItsBytesAreWritten) {
    auto queue = queue_of(10, {"abc", "de", "fgh"});
    queue.written(1);
    queue.written(1);
    // Two of the three bytes of "abc" are gone, yet it still counts as a message and "c" is its
    // rest.
    EXPECT_EQ(contents(queue), (std::vector<std::string>{"c", "de", "fgh"}));
    queue.written(1);
    EXPECT_EQ(contents(queue), (std::vector<std::string>{"de", "fgh"}));
    // One write across the end of one message and into the next.
    queue.written(3);
    // Three bytes are the two of "de" and the first of "fgh", so one call removes a message and
    // begins the next.
    EXPECT_EQ(contents(queue), (std::vector<std::string>{"gh"}));
    queue.written(2);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.unsent().empty());
    queue.written(5); // more than was queued: nothing to remove
    EXPECT_TRUE(queue.empty());
}

TEST(ForwardQueue, thePartlyWrittenMessageIsNeverDropped) {
    auto queue = queue_of(2, {"abc", "de"});
    queue.written(1);
    queue.push(bytes_of("fg"));
    // The bound of two is reached and "abc" has begun, so "de" makes room for "fg".
    EXPECT_EQ(contents(queue), (std::vector<std::string>{"bc", "fg"}));
    EXPECT_EQ(queue.dropped_total(), 1u);

    // With a bound of one the new message is the oldest that has not begun.
    auto single = queue_of(1, {"abc"});
    single.written(1);
    single.push(bytes_of("de"));
    // The only queued message has begun, so the pushed "de" is itself the one dropped and counted.
    EXPECT_EQ(contents(single), (std::vector<std::string>{"bc"}));
    single.written(2);
    single.push(bytes_of("fg"));
    EXPECT_EQ(contents(single), (std::vector<std::string>{"fg"}));
    EXPECT_EQ(single.dropped_total(), 1u);
}

TEST(ForwardQueue, rewindSendsThePartlyWrittenMessageAgainFromItsStart) {
    auto queue = queue_of(10, {"abc", "de"});
    // The fourth byte begins "de"; "abc" is complete and does not come back with the rewind.
    queue.written(4); // "abc" and the "d" of "de"
    queue.rewind();
    EXPECT_EQ(contents(queue), (std::vector<std::string>{"de"}));
    // Once rewound it may be dropped again like any message not begun.
    auto full = queue_of(2, {"abc", "de"});
    full.written(1);
    full.rewind();
    full.push(bytes_of("fg"));
    EXPECT_EQ(contents(full), (std::vector<std::string>{"de", "fg"}));
}

TEST(ForwardQueue, unsentBytesTakesWholeMessagesUpToTheLimit) {
    auto queue = queue_of(10, {"abcd", "ef", "ghi", "j"});
    queue.written(1);
    // The rest of the first message comes back even at limit 0. After its 3 bytes, "ef" fits from
    // 5, "ghi" from 8 and "j" from 9; a message that would cross the limit is left out whole.
    const struct {
        std::size_t limit;
        const char* bytes;
    } cases[] = {{0, "bcd"}, {3, "bcd"}, {4, "bcd"}, {5, "bcdef"}, {7, "bcdef"}, {8, "bcdefghi"}, {100, "bcdefghij"}};
    for (const auto& c : cases)
        EXPECT_EQ(text_of(queue.unsent_bytes(c.limit)), c.bytes) << c.limit;
    EXPECT_TRUE(ForwardQueue().unsent_bytes(100).empty());
}

TEST(ForwardQueue, dropsAreReportedAtOnceThenAtMostOnceAMinute) {
    const ForwardQueue::Clock::time_point t0{1h};
    ForwardQueue queue(2);
    EXPECT_EQ(queue.drop_report(t0), std::nullopt);
    for (const char* m : {"a", "b", "c"})
        queue.push(bytes_of(m));
    EXPECT_EQ(queue.drop_report(t0),
              "syslog: 1 line dropped from the full queue (2 lines) while the collector could not take "
              "them; 1 in all");
    EXPECT_EQ(queue.drop_report(t0 + 1s), std::nullopt); // nothing new

    for (const char* m : {"d", "e", "f"})
        queue.push(bytes_of(m));
    // The three drops are held back 59 s after the last report and come out together at 60 s, with
    // the total at 1 + 3 = 4.
    EXPECT_EQ(queue.drop_report(t0 + 59s), std::nullopt);
    EXPECT_EQ(queue.drop_report(t0 + 60s),
              "syslog: 3 lines dropped from the full queue (2 lines) while the collector could not take "
              "them; 4 in all");

    // A quiet spell: the next drop after it is reported at once.
    queue.push(bytes_of("g"));
    EXPECT_EQ(queue.drop_report(t0 + 10min).value_or("").substr(0, 23), "syslog: 1 line dropped ");
    queue.push(bytes_of("h"));
    EXPECT_EQ(queue.drop_report(t0 + 10min + 5s), std::nullopt);
    // The final report does not wait for the minute, but it too gives nothing when no drop is new.
    EXPECT_EQ(queue.final_drop_report().value_or("").substr(0, 23), "syslog: 1 line dropped ");
    EXPECT_EQ(queue.final_drop_report(), std::nullopt);
}

TEST(ForwardQueue, defaultBoundIsAHundredThousandLines) {
    // The numbers 0 to 100000 are one message too many, so "0" is dropped and "1" leads.
    ForwardQueue queue;
    for (int i = 0; i < 100'001; ++i)
        queue.push(bytes_of(std::to_string(i)));
    EXPECT_EQ(queue.size(), 100'000u);
    EXPECT_EQ(text_of(queue.unsent()), "1");
    EXPECT_EQ(queue.dropped_total(), 1u);
}

} // namespace
} // namespace marovex::relay
