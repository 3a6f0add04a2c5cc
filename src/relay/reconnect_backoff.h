#pragma once

// When to try to reach a stream collector again: at once at first, then after a delay that starts
// at `initial` and doubles with every failure up to `longest`, back to `initial` once a connection
// is made.

#include <chrono>

namespace marovex::relay {

inline constexpr std::chrono::milliseconds kReconnectFirstDelay{500};
inline constexpr std::chrono::milliseconds kReconnectLongestDelay{30'000};

class ReconnectBackoff {
public:
    using Clock = std::chrono::steady_clock;

    explicit ReconnectBackoff(std::chrono::milliseconds initial = kReconnectFirstDelay,
                              std::chrono::milliseconds longest = kReconnectLongestDelay);

    // True when an attempt may be made at `now`.
    bool due(Clock::time_point now) const { return now >= m_next_attempt; }
    Clock::time_point next_attempt() const { return m_next_attempt; }

    // An attempt failed, or a connection was lost, at `now`: the next attempt waits the delay,
    // and the delay after it doubles.
    void failed(Clock::time_point now);

    // A connection was made: the next failure waits the initial delay again.
    void connected() { m_delay = m_initial; }

private:
    std::chrono::milliseconds m_initial;
    std::chrono::milliseconds m_longest;
    std::chrono::milliseconds m_delay;
    Clock::time_point m_next_attempt{};
};

} // namespace marovex::relay
