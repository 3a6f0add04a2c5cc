/*
 * Reads dates out of log file names and compares them with the local date to decide when a file
 * ends and which files go. before_line reads the clock once, asks the writer for a new file if the
 * name's date differs, then sweeps when the date is not the one in m_swept. The sweep lists the
 * directory, filters the names through expired_log_files and removes those it returns.
 */
#include "relay/log_rotation.h"

#include <chrono>
#include <system_error>

namespace marovex::relay {
namespace {

// Empty text passes, so the caller checks the length first.
bool digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Expects digits only; the callers pass four at most, so the int cannot overflow.
int number(std::string_view text) {
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

std::chrono::sys_days days_of(const LocalDate& date) {
    using namespace std::chrono;
    return sys_days{year{date.year} / month{static_cast<unsigned>(date.month)} / day{static_cast<unsigned>(date.day)}};
}

} // namespace

LocalDate date_of(const base::LocalTime& time) { return {time.year, time.month, time.day}; }

std::optional<LocalDate> log_file_date(std::string_view name) {
    // YYYYMMDD_HHMMSS_ZZZ.log
    if (name.size() != 23 || name.substr(19) != ".log" || name[8] != '_' || name[15] != '_' ||
        !digits(name.substr(0, 8)) || !digits(name.substr(9, 6)) || !digits(name.substr(16, 3)))
        return std::nullopt;
    const LocalDate date{number(name.substr(0, 4)), number(name.substr(4, 2)), number(name.substr(6, 2))};
    using namespace std::chrono;
    const year_month_day ymd{year{date.year}, month{static_cast<unsigned>(date.month)},
                             day{static_cast<unsigned>(date.day)}};
    // A name such as 20230230_101500_123.log has the right form but no real date, so it gives
    // none.
    if (!ymd.ok())
        return std::nullopt;
    return date;
}

int days_between(const LocalDate& from, const LocalDate& to) {
    return static_cast<int>((days_of(to) - days_of(from)).count());
}

bool new_file_due(std::string_view current_file_name, const base::LocalTime& now) {
    const auto date = log_file_date(current_file_name);
    return date && *date != date_of(now);
}

std::vector<std::string> expired_log_files(const std::vector<std::string>& names, const LocalDate& today, int keep_days,
                                           std::string_view current) {
    std::vector<std::string> expired;
    for (const std::string& name : names) {
        if (name == current)
            continue;
        const auto date = log_file_date(name);
        // With 7 days to keep and today 10 March, a file of 3 March stays and one of 2 March goes.
        if (date && days_between(*date, today) > keep_days)
            expired.push_back(name);
    }
    return expired;
}

LogRotation::LogRotation(bool daily, std::optional<int> keep_days, base::LocalClock clock, Notice notice)
    : m_daily(daily), m_keep_days(keep_days), m_clock(std::move(clock)), m_notice(std::move(notice)) {}

void LogRotation::before_line(base::LogWriter& writer) noexcept {
    try {
        if (!m_daily && !m_keep_days)
            return;
        const base::LocalTime now = m_clock();
        if (m_daily && writer.log_file_named() && new_file_due(writer.log_file_path().filename().string(), now))
            writer.start_new_file();
        const LocalDate today = date_of(now);
        if (m_keep_days && writer.log_file_named() && m_swept != today) {
            // Set before the removal, so that a sweep that throws is not repeated at each line of
            // the same day.
            m_swept = today;
            remove_expired(writer.log_directory(), today, writer.log_file_path().filename().string());
        }
    } catch (...) {
        // A file that cannot be listed or removed now is tried again tomorrow.
    }
}

// Needs m_keep_days to hold a value, which before_line checks. Names are collected first, so the
// directory is not changed while it is being listed.
void LogRotation::remove_expired(const std::filesystem::path& directory, const LocalDate& today,
                                 std::string_view current) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            names.push_back(it->path().filename().string());
    for (const std::string& name : expired_log_files(names, today, *m_keep_days, current)) {
        std::error_code removed;
        // A file already gone gives false without an error, so neither notice is sent.
        if (std::filesystem::remove(directory / name, removed) && m_notice)
            m_notice("removed the log file " + (directory / name).string() + ", older than " +
                     std::to_string(*m_keep_days) + (*m_keep_days == 1 ? " day" : " days"));
        else if (removed && m_notice)
            m_notice("cannot remove the log file " + (directory / name).string() + ": " + removed.message());
    }
}

} // namespace marovex::relay
