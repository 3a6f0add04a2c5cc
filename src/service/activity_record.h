#pragma once

// The activity record of a run, the same for the window and the command line: it owns the log
// file's writer, picks the file's place, puts the line that names the file first, and batches the
// lines. A flood brings a hundred thousand lines a second, so the lines of up to kFlushMs go to the
// file with one open, write and close; then the front end (the window's memos, the command line's
// standard output) is told to show what it was handed since the last batch, so that a line is
// never shown before the file has it.
//
// Each line goes to the front end as it is recorded, with its time and kind: the line that names
// the file ("日志文件:" and its path) comes before the line that made the record choose the file.
//
// Options for a relay that runs for months: daily files and how many days they are kept, and a
// guard for a full disk (said once, the file tried again each minute, the lines that missed it
// counted).

#include "base/log_writer.h"
#include "relay/log_file_guard.h"
#include "relay/log_rotation.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::service {

class ActivityRecord {
public:
    enum class Kind {
        naming,   // the line that names the file, written by the record itself
        activity, // the tool's own lines
        device,   // a device's log line
    };

    // One recorded line. The text (code page 936) is valid during the call only.
    struct Line {
        base::LocalTime time;
        std::string_view gbk;
        Kind kind;
    };

    struct Front {
        // Every line as it is recorded, in order.
        std::function<void(const Line& line)> line;
        // After each batch went to the file (or failed to): show the lines handed since the last.
        std::function<void()> flushed;
        // A rotation started this file (its naming line has been handed already).
        std::function<void(const std::filesystem::path& file)> next_file;
    };

    struct Rotation {
        bool daily = false;
        std::optional<int> keep_days; // none: nothing is removed
    };

    struct Options {
        // The local time of the file's name, of its lines and of the lines as shown.
        base::LocalClock clock = base::local_time_now;
        Rotation rotation;
        // A file that cannot be written is said once through `notice` and not touched again for a
        // minute (the relay's, unattended).
        bool guard_full_disk = false;
        std::function<std::chrono::steady_clock::time_point()> steady_now = std::chrono::steady_clock::now;
        // The record's own notices (a full disk, an expired file removed), UTF-8.
        std::function<void(const std::string& text)> notice;
        // The file system; none: the computer's.
        base::CheckedLogFileSystem* files = nullptr;
    };

    // A place that took no file, and why.
    struct Refusal {
        std::filesystem::path directory;
        std::string reason;
    };

    // The window's: the computer's clock and files, one file for the run, unguarded.
    ActivityRecord();
    explicit ActivityRecord(Options options);
    // Writes what is batched (the front end is not told any more).
    ~ActivityRecord();
    ActivityRecord(const ActivityRecord&) = delete;
    ActivityRecord& operator=(const ActivityRecord&) = delete;

    void set_front(Front front) { m_front = std::move(front); }

    // The window's way: the file goes into the "log" directory of the first of `places` that takes
    // one (see base::LogWriter), chosen at the first line.
    void choose_at_first_line(std::vector<std::filesystem::path> places);
    // The command line's way, before anything is received: the file in the first of `directories`
    // (each the log directory itself, made with its missing parents) that takes one, and its
    // naming line written at once. When none does, the refusals, one per directory.
    std::vector<Refusal> open(const std::vector<std::filesystem::path>& directories);

    // One line (code page 936, without time and line break) for the file and the front end; the
    // batch goes out within kFlushMs. Never fails its caller.
    void add(std::string_view gbk, Kind kind = Kind::activity) noexcept;
    // Writes what is batched now, then tells the front end.
    void flush() noexcept;

    // The file being written; empty until one is chosen.
    const std::filesystem::path& path() const { return m_path; }
    // Every line recorded, the naming lines included.
    std::uint64_t lines() const { return m_lines; }
    // Lines that did not reach the file (none was chosen, it could not be opened or written, or
    // was not tried again yet after a failure).
    std::uint64_t lost_lines() const { return m_lost_lines; }

    static constexpr int kFlushMs = 20;

private:
    void queue_line(std::string_view gbk, Kind kind);
    // Counts the batch as lost when the file did not take it.
    void settle_batch(bool written);

    base::LocalClock m_clock;
    std::function<void(const std::string&)> m_notice;
    base::CheckedLogFileSystem& m_files;
    std::unique_ptr<relay::LogFileGuard> m_guard; // the writer's file system when guarded
    relay::LogRotation m_rotation;
    std::unique_ptr<base::LogWriter> m_writer;
    Front m_front;
    std::filesystem::path m_path;
    std::uint64_t m_batched_lines = 0; // file lines in the batch
    std::uint64_t m_lines = 0;
    std::uint64_t m_lost_lines = 0;
    QTimer m_flush;
};

} // namespace marovex::service
