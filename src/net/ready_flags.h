#pragma once

// The readiness that a stream socket's wait saw and that a receive or send has not used up yet,
// for an engine whose system reports readiness once per change (Winsock's FD_READ and FD_WRITE
// come again only after a receive or send found nothing to do). Plain C++, shared by the link's
// thread (wait, receive, send) and the UI thread (send), so tested on every platform.
//
// A send that found no room clears the writable mark, as the next FD_WRITE will set it again.
// But that FD_WRITE may already have come and been noted by the waiting thread between the send
// and the clear; clearing it then would lose the only wake-up. So each writable notice advances a
// count, and a send clears the mark only when no notice came since it began.

#include <atomic>
#include <cstdint>

namespace marovex::net::io {

class ReadyFlags {
public:
    // The bits, as socket_io.h's Ready has them.
    static constexpr std::uint32_t kReadable = 1;
    static constexpr std::uint32_t kWritable = 2;

    // What a send hands to send_found_no_room(): taken before the system's send.
    using SendMark = std::uint32_t;

    // Notes what a wait saw (kReadable, kWritable or both).
    void saw(std::uint32_t bits) {
        std::uint32_t old = m_state.load();
        std::uint32_t next;
        do {
            next = (old | (bits & kBits)) + ((bits & kWritable) ? kNotice : 0u);
        } while (!m_state.compare_exchange_weak(old, next));
    }

    // The readiness bits noted and not used up, of those `wanted`.
    std::uint32_t pending(std::uint32_t wanted) const { return m_state.load() & wanted & kBits; }

    SendMark before_send() const { return m_state.load() & ~kBits; }

    // A send found no room: the mark goes, unless a writable notice came after `mark`.
    void send_found_no_room(SendMark mark) {
        std::uint32_t old = m_state.load();
        while ((old & ~kBits) == mark && !m_state.compare_exchange_weak(old, old & ~kWritable)) {
        }
    }

    // A receive found nothing (receives run on the waiting thread only).
    void receive_found_nothing() { m_state.fetch_and(~kReadable); }

    void reset() { m_state.store(0); }

private:
    static constexpr std::uint32_t kBits = kReadable | kWritable;
    static constexpr std::uint32_t kNotice = 4; // the count of writable notices, above the bits

    std::atomic<std::uint32_t> m_state{0};
};

} // namespace marovex::net::io
