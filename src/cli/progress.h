#pragma once

// What an upgrade shows while it runs on a terminal or in a log: the one-line bar with the rate and
// the time left, the 10% steps, and the figures of the results table.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marovex::cli {

// "980 B/s", "412 KB/s", "1.3 MB/s" (1 KB = 1024 bytes).
std::string format_rate(double bytes_per_second);
// "0:03", "12:05", "1:02:03".
std::string format_clock(std::chrono::seconds duration);
// "0.8 s", "12.4 s", "2:05" from two minutes on.
std::string format_elapsed(std::chrono::milliseconds duration);

struct ProgressState {
    std::string device;
    std::string phase; // shown instead of the figures before the transfer ("connecting")
    int percent = 0;
    std::optional<double> bytes_per_second;
    std::optional<std::chrono::seconds> left;
};

// One line of at most `width` display columns, for a terminal that rewrites it:
// "192.168.1.201  [#######.............]  37%  412 KB/s  0:03 left".
std::string progress_line(const ProgressState& state, std::size_t width);

// The multiples of 10 above `before` up to `now` (0 to 100 each): the lines of a log.
std::vector<int> ten_percent_steps(int before, int now);

} // namespace marovex::cli
