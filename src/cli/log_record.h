#pragma once

// The recording side of logs: the log file, opened before anything is received, and standard
// output, both written in batches (a flood brings a hundred thousand lines a second, and one open,
// write and close per line would lose them). A file that cannot be written (a full disk) is said
// once and tried again each minute, and with daily rotation a new file starts at the first line
// after local midnight.

#include "base/log_writer.h"
#include "cli/output_encoding.h"
#include "relay/log_file_guard.h"
#include "relay/log_rotation.h"

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::cli {

class Console;

class LogRecord {
public:
    // A place that took no file, and why.
    struct Refusal {
        std::filesystem::path directory;
        std::string reason;
    };

    struct Rotation {
        bool daily = false;
        std::optional<int> keep_days; // none: nothing is removed
    };

    // `clock` gives the local time of the file's name, its lines and the shown stamps.
    LogRecord(Console& console, OutputEncoding encoding, Rotation rotation,
              base::LocalClock clock = base::local_time_now);

    // Opens the run's file in the first of `directories` (each the log directory itself, made
    // with its missing parents) that takes one, and writes the line that names it. When none
    // does, the refusals, one per directory.
    std::vector<Refusal> open(const std::vector<std::filesystem::path>& directories);
    // The file being written: the one open() took, then each one a rotation started.
    const std::filesystem::path& path() const { return m_path; }

    // One line (code page 936) for the file and, for a device line, standard output, batched for
    // at most kFlushMs. A line that is not a device's also goes to standard error at once.
    void device_line(std::string_view gbk);
    void activity_line(std::string_view gbk);

    // Writes what is batched now.
    void flush();

    std::uint64_t lines() const { return m_lines; }
    // Lines that did not reach the file (it could not be opened or written, or was not tried
    // again yet after a failure).
    std::uint64_t lost_lines() const { return m_lost_lines; }

    static constexpr int kFlushMs = 20;

private:
    void queue(std::string_view gbk);
    void queue_line(std::string_view gbk);
    // Counts the batch as lost when the file did not take it.
    void settle_batch(bool written);

    Console& m_console;
    OutputEncoding m_encoding;
    base::LocalClock m_clock;
    relay::CheckedLogFileSystem& m_file_system;
    relay::LogFileGuard m_guard; // the writer's file system
    relay::LogRotation m_rotation;
    std::unique_ptr<base::LogWriter> m_writer;
    std::filesystem::path m_path;
    std::string m_out;                 // standard output's part of the batch
    std::uint64_t m_batched_lines = 0; // file lines in the batch
    std::uint64_t m_lines = 0;
    std::uint64_t m_lost_lines = 0;
    QTimer m_flush;
};

} // namespace marovex::cli
