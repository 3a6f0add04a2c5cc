/*
 * Spaces out connection attempts by a capped, doubling delay.
 */
#include "relay/reconnect_backoff.h"

#include <algorithm>

namespace marovex::relay {

ReconnectBackoff::ReconnectBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds longest)
    : m_initial(initial), m_longest(std::max(longest, initial)), m_delay(initial),
      m_next_attempt(Clock::time_point::min()) {}

void ReconnectBackoff::failed(Clock::time_point now) {
    // Uses the delay before doubling it: the defaults wait 500 ms, 1 s, 2 s, up to 16 s, then 30
    // s.
    m_next_attempt = now + m_delay;
    m_delay = std::min(m_delay * 2, m_longest);
}

} // namespace marovex::relay
