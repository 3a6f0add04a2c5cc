#pragma once

// The relay's log files over months: with daily rotation a new file starts at the first line after
// local midnight, named as every log file is, by the local time of its first line
// ("YYYYMMDD_HHMMSS_ZZZ.log"); with a number of days to keep, the files whose first line is more
// than that many days before today go. The rules are plain functions of the names and the local
// date; LogRotation applies them to a LogWriter and its directory.

#include "base/log_writer.h"

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::relay {

struct LocalDate {
    int year = 1970;
    int month = 1;
    int day = 1;

    friend auto operator<=>(const LocalDate&, const LocalDate&) = default;
};

LocalDate date_of(const base::LocalTime& time);

// The date of a log file's first line from its name, none for a name of another form.
std::optional<LocalDate> log_file_date(std::string_view file_name);

// Whole days from `from` to `to` (negative when `to` is earlier).
int days_between(const LocalDate& from, const LocalDate& to);

// A new file is due when the current one's first line is of another local date than `now`'s
// (midnight has passed, or the clock was set back over it). No current file: none is due.
bool new_file_due(std::string_view current_file_name, const base::LocalTime& now);

// The log files among `names` whose first line's date is more than `keep_days` days before
// `today`, never `current` (the file being written) and never a name of another form.
std::vector<std::string> expired_log_files(const std::vector<std::string>& names, const LocalDate& today, int keep_days,
                                           std::string_view current);

class LogRotation {
public:
    using Notice = std::function<void(const std::string& text)>;

    // `keep_days`: none keeps every file. `clock` is the writer's.
    LogRotation(bool daily, std::optional<int> keep_days, base::LocalClock clock, Notice notice);

    // Before each line: ends the writer's file when a new one is due, and once a day (once a file
    // is named, then at each new date) removes the expired files of its directory, each named in a
    // notice. Never throws.
    void before_line(base::LogWriter& writer) noexcept;

private:
    void remove_expired(const std::filesystem::path& directory, const LocalDate& today, std::string_view current);

    bool m_daily;
    std::optional<int> m_keep_days;
    base::LocalClock m_clock;
    Notice m_notice;
    std::optional<LocalDate> m_swept; // the date of the last removal
};

} // namespace marovex::relay
