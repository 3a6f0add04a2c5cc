#pragma once

// The activity log's file: one file per run in the directory "log" beside the executable, named
// after the local time of the run's first line ("YYYYMMDD_HHMMSS_ZZZ.log"), one line
// "[YYYY-MM-DD HH:MM:SS.ZZZ] text" per call, each line break stored as CR LF. Where the directory
// beside the executable cannot be written (an installed /usr/bin), the "log" directory goes to the
// next directory the caller offers (the user's data directory).
//
// The text is written as the bytes it is given (code page 936), without a byte-order mark. Each
// write opens the file, appends and closes it again: a single line at once (write_log_line), or
// the lines kept since the last flush in one go (queue_log_line, flush_log_lines), so the closed
// file holds every line handed to it and other programs may read and write it meanwhile.
// Failures are never reported to the caller beyond the result: the next write tries again.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::base {

// Local date and time, as the clock of the computer shows it.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
    int hour = 0;  // 0 to 23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

using LocalClock = std::function<LocalTime()>;

// The computer's local time now.
LocalTime local_time_now();

// `pattern` with each field written zero-padded to its letters' width: yyyy the year, mm the month,
// dd the day, hh the hour, nn the minute, ss the second, zzz the millisecond; every other
// character as it stands ("hh:nn:ss " gives "09:03:05 ").
std::string format_local_time(const LocalTime& time, std::string_view pattern);

// "YYYYMMDD_HHMMSS_ZZZ", the log file's name without its extension.
std::string log_file_stamp(const LocalTime& time);

// "YYYY-MM-DD HH:MM:SS.ZZZ", the stamp of a file line.
std::string log_line_stamp(const LocalTime& time);

// The bytes of one file line: "[stamp] text" and a line feed, at most 4095 bytes as formed (a
// longer text is cut between two code page 936 characters, so that the line keeps its line feed),
// then every line feed as CR LF. The text ends at a zero byte.
std::string log_file_line(std::string_view stamp, std::string_view text);
// The same, appended to `out`.
void append_log_file_line(std::string& out, std::string_view stamp, std::string_view text);

// The file operations the writer needs, so that tests can make them fail.
class LogFileSystem {
public:
    virtual ~LogFileSystem() = default;
    // True when a file or directory of this path exists.
    virtual bool exists(const std::filesystem::path& path) = 0;
    // Creates one directory level; its parent exists.
    virtual void create_directory(const std::filesystem::path& path) = 0;
    // Opens the file for appending (created when missing, shared for reading and writing with
    // other programs), writes the bytes at its end and closes it. False when it cannot be opened
    // or not every byte reached it.
    virtual bool append(const std::filesystem::path& path, std::string_view bytes) = 0;
};

// The file operations with the reason of a failure.
class CheckedLogFileSystem : public LogFileSystem {
public:
    // Why the last append() that failed did (the system's text).
    virtual std::string last_error() const = 0;
};

// The computer's file system. A write counts only when every byte reached the file (checked at
// the close); one that fails part-way is cut back, so that the file never holds half a batch.
CheckedLogFileSystem& system_log_file_system();

// The run's first activity line: this text, then the log file's full path.
inline constexpr std::string_view kLogFileLine = "日志文件:";

// The pattern of the time before each activity line where it is shown (the memos, the command
// line's standard output): "09:03:05 ".
inline constexpr std::string_view kShownLineStamp = "hh:nn:ss ";

// A log directory named by the user (the command line's --log-dir), taken as it is instead of a
// "log" directory inside the places of the executable.
struct LogDirectory {
    std::filesystem::path path;
};

// A log file that the caller has chosen and opened already (the command line, which must know
// that it takes a file before it starts): every line goes to it.
struct LogFilePath {
    std::filesystem::path path;
};

class LogWriter {
public:
    // `executable_dir` is the directory that holds the executable; `clock` gives local time.
    LogWriter(std::filesystem::path executable_dir, LocalClock clock,
              LogFileSystem& file_system = system_log_file_system());
    // `directories` may each hold the "log" directory, in the order of preference: the one of the
    // executable first, then the fallbacks (created with their missing parents when chosen).
    LogWriter(std::vector<std::filesystem::path> directories, LocalClock clock,
              LogFileSystem& file_system = system_log_file_system());
    // The file in `directory` itself, created with its missing parents at the first line.
    LogWriter(LogDirectory directory, LocalClock clock, LogFileSystem& file_system = system_log_file_system());
    LogWriter(LogFilePath file, LocalClock clock, LogFileSystem& file_system = system_log_file_system());

    // Appends one line with the current time to the run's log file, choosing the file first if
    // none is chosen yet; lines kept by queue_log_line() go out before it. True when the file system
    // took the line (see LogFileSystem::append). Never throws.
    bool write_log_line(std::string_view text) noexcept;

    // Batched writing, for a log that takes many lines a second (a log flood): the line is formed
    // now, with the time now, and kept; flush_log_lines() appends what is kept with one open,
    // write and close. The first line names the file as write_log_line does. True when the line
    // was kept (a file is named). Never throws.
    bool queue_log_line(std::string_view text) noexcept;
    // Appends the kept lines to the run's file in one open, write and close, and forgets them;
    // true when the file system took them (or nothing was kept). When it does not, the lines are
    // lost as a single line is, and the next flush tries the same file again. Never throws.
    bool flush_log_lines() noexcept;
    bool has_queued_lines() const { return !m_queued.empty(); }

    // Makes sure the log directory exists and chooses the file's path from the time now; true
    // when the path was chosen. Until then every line tries again; once chosen, the path is kept
    // for the whole run (a directory removed later is not created again).
    //
    // The first directory whose "log" directory exists or can be made and in which the file can
    // be opened for appending is chosen (the file is created then, empty). When no file can be
    // opened in any of them, the first whose "log" directory exists is chosen all the same, and
    // each line tries that file again.
    bool open_log_file() noexcept;

    // Ends the current file (the kept lines are appended to it first): the next line chooses a new
    // one, as the first line of a run does. For a relay that starts a file a day.
    void start_new_file() noexcept;

    bool log_file_named() const { return m_log_file_named; }
    // Empty until chosen.
    const std::filesystem::path& log_file_path() const { return m_log_file_path; }
    // The directory "log" of the chosen directory; before the choice, the one beside the
    // executable.
    std::filesystem::path log_directory() const;

private:
    // True when the directory exists or was made, with its missing parents.
    bool make_directories(const std::filesystem::path& directory);

    std::vector<std::filesystem::path> m_log_directories; // in the order of preference
    LocalClock m_clock;
    LogFileSystem& m_file_system;
    std::filesystem::path m_log_file_path;
    bool m_log_file_named = false;
    std::string m_queued; // the file bytes of the lines kept for the next flush
};

} // namespace marovex::base
