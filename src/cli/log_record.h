#pragma once

// The recording side of logs: the run's activity record (the log file, opened before anything is
// received, batched, rotated daily when asked, guarded against a full disk) and standard output,
// which shows the device lines in the same batches. The tool's own lines go to standard error at
// once.

#include "base/log_writer.h"
#include "cli/output_encoding.h"
#include "service/activity_record.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::cli {

class Console;

class LogRecord {
public:
    using Refusal = service::ActivityRecord::Refusal;
    using Rotation = service::ActivityRecord::Rotation;

    // `clock` gives the local time of the file's name, its lines and the shown stamps.
    LogRecord(Console& console, OutputEncoding encoding, Rotation rotation,
              base::LocalClock clock = base::local_time_now);

    // Opens the run's file in the first of `directories` (each the log directory itself, made
    // with its missing parents) that takes one, and writes the line that names it. When none
    // does, the refusals, one per directory.
    std::vector<Refusal> open(const std::vector<std::filesystem::path>& directories) {
        return m_record.open(directories);
    }
    // The file being written: the one open() took, then each one a rotation started.
    const std::filesystem::path& path() const { return m_record.path(); }

    // One line (code page 936) for the file and, for a device line, standard output, batched for
    // at most kFlushMs. A line that is not a device's also goes to standard error at once.
    void device_line(std::string_view gbk) { m_record.add(gbk, service::ActivityRecord::Kind::device); }
    void activity_line(std::string_view gbk);

    // Writes what is batched now.
    void flush() { m_record.flush(); }

    std::uint64_t lines() const { return m_record.lines(); }
    // Lines that did not reach the file (it could not be opened or written, or was not tried
    // again yet after a failure).
    std::uint64_t lost_lines() const { return m_record.lost_lines(); }

    static constexpr int kFlushMs = service::ActivityRecord::kFlushMs;

private:
    Console& m_console;
    OutputEncoding m_encoding;
    std::string m_out; // standard output's part of the batch
    service::ActivityRecord m_record;
};

} // namespace marovex::cli
