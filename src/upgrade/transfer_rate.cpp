/*
 * Measures a transfer's speed over a sliding window and words it for the progress bar. Recording
 * trims the queue, so the rate needs only its two ends. Without a rate, the text is the bare
 * percentage.
 */
#include "upgrade/transfer_rate.h"

#include <cmath>
#include <cstdio>

namespace marovex::upgrade {

// With a record every 250 ms, the one at 1250 drops the one at 0, because the one at 250 is then
// 1000 ms old.
void TransferRate::record(std::uint32_t now_ms, std::uint64_t bytes_sent) {
    m_records.push_back({now_ms, bytes_sent});
    // Keep one record at least a window old as the base, and none older.
    while (m_records.size() > 2 && static_cast<std::uint32_t>(now_ms - m_records[1].at_ms) >= kWindowMs)
        m_records.pop_front();
}

std::optional<double> TransferRate::bytes_per_second() const {
    if (m_records.size() < 2)
        return std::nullopt;
    const Record& base = m_records.front();
    const Record& newest = m_records.back();
    const std::uint32_t span_ms = newest.at_ms - base.at_ms;
    // A byte count below the base's would wrap in the unsigned subtraction below.
    if (span_ms < kWindowMs || newest.bytes < base.bytes)
        return std::nullopt;
    return static_cast<double>(newest.bytes - base.bytes) * 1000.0 / span_ms;
}

std::string rate_text(std::optional<double> bytes_per_second, std::uint64_t bytes_left) {
    if (!bytes_per_second || !(*bytes_per_second > 0))
        return {};
    const double kilobytes = *bytes_per_second / 1024.0;
    // 2500 bytes at 1000 a second take 2.5 seconds, shown as 0:03.
    const double seconds = std::ceil(static_cast<double>(bytes_left) / *bytes_per_second);
    const auto left = static_cast<unsigned long long>(seconds);
    char text[96];
    // From 9.95 on, one decimal would print as 10.0.
    if (kilobytes >= 9.95)
        std::snprintf(text, sizeof text, "  %.0f KB/s  剩余 %llu:%02llu", kilobytes, left / 60, left % 60);
    else
        std::snprintf(text, sizeof text, "  %.1f KB/s  剩余 %llu:%02llu", kilobytes, left / 60, left % 60);
    return text;
}

std::string progress_text(int percent, std::optional<double> bytes_per_second, std::uint64_t bytes_left) {
    return std::to_string(percent) + "%" + rate_text(bytes_per_second, bytes_left);
}

} // namespace marovex::upgrade
