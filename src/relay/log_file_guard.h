#pragma once

// The relay's log file on a disk that may fill up. A relay runs unattended for months: when its
// file cannot be written (a full disk, a quota, an I/O error), that is said once, the lines go on
// to the collector, and the file is not touched again until a minute has passed; then the next
// line tries it again, and once it is written the end of the outage is said with the number of
// lines that missed the file.

#include "base/log_writer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace marovex::relay {

inline constexpr std::chrono::seconds kLogFileRetry{60};

// The file operations of the log writer with the reason of a failure (the computer's are
// base::system_log_file_system()).
using base::CheckedLogFileSystem;

class LogFileGuard final : public base::LogFileSystem {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Notice = std::function<void(const std::string& text)>;

    LogFileGuard(CheckedLogFileSystem& files, Now now, Notice notice);

    bool exists(const std::filesystem::path& path) override { return m_files.exists(path); }
    void create_directory(const std::filesystem::path& path) override { m_files.create_directory(path); }
    // While failing and within a minute of the last failure, refuses at once (the lines are
    // counted as missed); otherwise writes through.
    bool append(const std::filesystem::path& path, std::string_view bytes) override;

    bool failing() const { return m_failing; }
    std::uint64_t missed_lines() const { return m_missed_lines; }

private:
    CheckedLogFileSystem& m_files;
    Now m_now;
    Notice m_notice;
    bool m_failing = false;
    Clock::time_point m_retry_at{};
    std::uint64_t m_missed_lines = 0; // in this outage
};

} // namespace marovex::relay
