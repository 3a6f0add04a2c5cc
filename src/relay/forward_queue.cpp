/*
 * Keeps byte messages in a deque, with one offset that says how much of the front message has gone
 * out. A transport takes bytes from unsent or unsent_bytes, then gives the count it sent to
 * written, which moves the offset and pops what is complete. push makes room at the bound and
 * raises two drop counters; a report quotes both and resets one.
 */
#include "relay/forward_queue.h"

#include <algorithm>
#include <iterator>

namespace marovex::relay {

ForwardQueue::ForwardQueue(std::size_t bound) : m_bound(std::max<std::size_t>(bound, 1)) {}

void ForwardQueue::push(std::vector<std::uint8_t> message) {
    if (m_messages.size() >= m_bound) {
        ++m_dropped_total;
        ++m_dropped_unreported;
        if (m_written_of_first == 0) {
            m_messages.pop_front();
        } else if (m_messages.size() > 1) {
            // With A partly written and B and C behind it, B goes, so the offset still refers to
            // A.
            m_messages.erase(std::next(m_messages.begin()));
        } else {
            return; // the only message is being written: the new one is the oldest not begun
        }
    }
    m_messages.push_back(std::move(message));
}

std::span<const std::uint8_t> ForwardQueue::unsent() const {
    if (m_messages.empty()) {
        return {};
    }
    // The span views the front message's own storage, so it must not be used after that message is
    // popped.
    return std::span<const std::uint8_t>(m_messages.front()).subspan(m_written_of_first);
}

std::vector<std::uint8_t> ForwardQueue::unsent_bytes(std::size_t max_bytes) const {
    const auto first = unsent();
    std::vector<std::uint8_t> bytes(first.begin(), first.end());
    for (auto it = m_messages.begin() + (m_messages.empty() ? 0 : 1); it != m_messages.end(); ++it) {
        // The first test keeps the subtraction from wrapping below zero. With a limit of 10 and 6
        // bytes taken, a message of 4 still fits.
        if (it->size() > max_bytes || bytes.size() > max_bytes - it->size()) {
            break;
        }
        bytes.insert(bytes.end(), it->begin(), it->end());
    }
    return bytes;
}

void ForwardQueue::written(std::size_t bytes) {
    // With messages of 5 and 3 bytes and 2 already written, a count of 4 finishes the first and
    // leaves the offset at 1.
    while (bytes > 0 && !m_messages.empty()) {
        const std::size_t rest = m_messages.front().size() - m_written_of_first;
        if (bytes < rest) {
            m_written_of_first += bytes;
            return;
        }
        bytes -= rest;
        m_messages.pop_front();
        m_written_of_first = 0;
    }
    // An empty message is written as soon as the bytes before it are.
    while (bytes == 0 && !m_messages.empty() && m_messages.front().empty()) {
        m_messages.pop_front();
    }
}

std::optional<std::string> ForwardQueue::drop_report(Clock::time_point now) {
    if (m_dropped_unreported == 0 || (m_last_report && now - *m_last_report < kDropReportInterval)) {
        return std::nullopt;
    }
    m_last_report = now;
    return take_report();
}

std::optional<std::string> ForwardQueue::final_drop_report() {
    if (m_dropped_unreported == 0) {
        return std::nullopt;
    }
    return take_report();
}

std::string ForwardQueue::take_report() {
    const std::uint64_t count = m_dropped_unreported;
    m_dropped_unreported = 0;
    return std::string("syslog: ") + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " dropped from the full queue (" + std::to_string(m_bound) + (m_bound == 1 ? " line" : " lines") +
           ") while the collector could not take them; " + std::to_string(m_dropped_total) + " in all";
}

} // namespace marovex::relay
