/*
 * Formats the figures an upgrade displays, with no state kept between calls. progress_line builds
 * its line from one snapshot and takes the rate and the time left from the other formatters, while
 * ten_percent_steps turns two percentages into the milestones passed between them.
 */
#include "cli/progress.h"

#include "cli/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marovex::cli {

std::string format_rate(double bytes_per_second) {
    char text[32];
    // The unit is chosen before rounding, so just under a limit the figure can read 1024:
    // 1,048,575 bytes per second prints as "1024 KB/s".
    if (bytes_per_second < 1024)
        std::snprintf(text, sizeof text, "%.0f B/s", bytes_per_second);
    else if (bytes_per_second < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.0f KB/s", bytes_per_second / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_second / (1024 * 1024));
    return text;
}

std::string format_clock(std::chrono::seconds duration) {
    const long long total = std::max<long long>(duration.count(), 0);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string format_elapsed(std::chrono::milliseconds duration) {
    const long long ms = std::max<long long>(duration.count(), 0);
    // The limit is tested before rounding: 119,960 ms still prints as "120.0 s", 120,000 ms as
    // "2:00".
    if (ms >= 120'000)
        return format_clock(std::chrono::seconds(ms / 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    return text;
}

std::string progress_line(const ProgressState& state, std::size_t width) {
    const int percent = std::clamp(state.percent, 0, 100);
    std::string tail;
    if (!state.phase.empty()) {
        tail = "  " + state.phase;
    } else {
        char figure[8];
        std::snprintf(figure, sizeof figure, "%3d%%", percent);
        tail = std::string("  ") + figure;
        if (state.bytes_per_second)
            tail += "  " + format_rate(*state.bytes_per_second);
        if (state.left)
            tail += "  " + format_clock(*state.left) + " left";
    }
    const std::string head = state.device;
    // The bar takes what is left of the line beside the widest figures ("  100%  999 KB/s  99:59
    // left"), from 10 to 40 columns, so that it keeps its length while the figures change; without
    // room, no bar.
    constexpr std::size_t kFrame = 4; // two blanks and the brackets
    constexpr std::size_t kFigures = 30;
    // With an address of 13 columns fixed is 47, so a bar needs a width of 57; at 80 columns it
    // has 33 cells, and 37% fills 33 * 37 / 100 = 12 of them, rounded down.
    const std::size_t fixed = display_width(head) + kFrame + kFigures;
    std::string line = head;
    if (state.phase.empty() && width >= fixed + 10) {
        const std::size_t cells = std::min<std::size_t>(40, width - fixed);
        const auto done = static_cast<std::size_t>(cells * static_cast<std::size_t>(percent) / 100);
        line += "  [" + std::string(done, '#') + std::string(cells - done, '.') + "]";
    }
    line += tail;
    // A line that does not fit is cut (by bytes: what is cut is ASCII in practice).
    while (display_width(line) > width && !line.empty())
        line.pop_back();
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::vector<int> ten_percent_steps(int before, int now) {
    std::vector<int> steps;
    // Starts at the first multiple of 10 above before: 37 to 62 gives 40, 50 and 60. A before of
    // -1 starts at 10, not 0, since -1 / 10 is 0 in integer division.
    for (int step = (std::max(before, -1) / 10 + 1) * 10; step <= std::min(now, 100); step += 10)
        if (step > before)
            steps.push_back(step);
    return steps;
}

} // namespace marovex::cli
