#pragma once

// The messages on their way to the collector, oldest first, held while it cannot be reached.
//
// The queue is bounded by a number of messages: past the bound the oldest are dropped and counted,
// and drop_report says when to tell the user so. A message leaves the queue only once all its bytes
// have been written: the transport writes from unsent() or unsent_bytes() and reports how many
// bytes went out with written(), however few. A message that is partly written is never dropped,
// since the rest of it must follow on the same stream for the collector to keep the framing. When
// the stream breaks, rewind() makes that message go again from its first byte on the next one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marovex::relay {

inline constexpr std::size_t kDefaultQueueBound = 100'000;
inline constexpr std::chrono::seconds kDropReportInterval{60};

class ForwardQueue {
public:
    using Clock = std::chrono::steady_clock;

    // A bound of 0 is taken as 1.
    explicit ForwardQueue(std::size_t bound = kDefaultQueueBound);

    // Adds a message (framed as the transport needs it). At the bound, the oldest message that has
    // no byte written yet is dropped: the one being written stays, so with a bound of 1 that is the
    // new one.
    void push(std::vector<std::uint8_t> message);

    bool empty() const { return m_messages.empty(); }
    std::size_t size() const { return m_messages.size(); }
    std::size_t bound() const { return m_bound; }

    // The message `index` places after the oldest, whole (index < size()).
    std::span<const std::uint8_t> at(std::size_t index) const { return m_messages[index]; }

    // The bytes of the oldest message that have not been written yet (empty when the queue is).
    std::span<const std::uint8_t> unsent() const;

    // unsent() followed by as many whole messages as fit in `max_bytes` in all (unsent() alone when
    // it is longer), for a stream transport to write in one go.
    std::vector<std::uint8_t> unsent_bytes(std::size_t max_bytes) const;

    // `bytes` from the start of unsent_bytes() went out; the messages they complete leave the queue.
    // More bytes than are queued is a caller's error: the queue is then emptied.
    void written(std::size_t bytes);

    // The stream broke: the message that was partly written goes again from its start.
    void rewind() { m_written_of_first = 0; }

    std::uint64_t dropped_total() const { return m_dropped_total; }

    // The text to report when messages were dropped since the last report and that report (if any)
    // is at least kDropReportInterval old. The first drops are reported at the first call after them.
    std::optional<std::string> drop_report(Clock::time_point now);

    // The drops since the last report regardless of time, for the end of a run.
    std::optional<std::string> final_drop_report();

private:
    std::string take_report();

    std::size_t m_bound;
    std::deque<std::vector<std::uint8_t>> m_messages;
    std::size_t m_written_of_first = 0;
    std::uint64_t m_dropped_total = 0;
    std::uint64_t m_dropped_unreported = 0;
    std::optional<Clock::time_point> m_last_report;
};

} // namespace marovex::relay
