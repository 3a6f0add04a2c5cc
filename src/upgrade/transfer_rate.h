#pragma once

// The speed of a transfer and the time it still needs, for the text of the upgrade's progress
// bar while blocks go out: "37%  412 KB/s  剩余 0:03".

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace marovex::upgrade {

// The rate at which a transfer's bytes go out, over its last second or so. The caller records
// the bytes sent so far at times of its own choosing (every 250 ms, say); the rate is taken from
// the newest record back to the newest one at least a second older. Times are a millisecond
// tick counter; differences are taken modulo 2^32, so the counter may wrap.
class TransferRate {
public:
    static constexpr std::uint32_t kWindowMs = 1000;

    void record(std::uint32_t now_ms, std::uint64_t bytes_sent);
    // Bytes per second, once the records span a second; nothing before that.
    std::optional<double> bytes_per_second() const;
    void reset() { m_records.clear(); }

private:
    struct Record {
        std::uint32_t at_ms;
        std::uint64_t bytes;
    };
    std::deque<Record> m_records; // oldest first; the first is the base of the window
};

// What the progress bar shows after the percentage (UTF-8): two blanks, the rate in KB/s (1024
// bytes; whole numbers from 10 on, one decimal below), two blanks and "剩余 m:ss", the time for
// `bytes_left` at that rate, rounded up to whole seconds. Empty without a rate (none yet, or 0).
std::string rate_text(std::optional<double> bytes_per_second, std::uint64_t bytes_left);

// The whole text for `percent`: "37%" and the rate text.
std::string progress_text(int percent, std::optional<double> bytes_per_second, std::uint64_t bytes_left);

} // namespace marovex::upgrade
