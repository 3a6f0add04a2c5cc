#pragma once

// The recording side of logs: the log file, opened before anything is received, and standard
// output, both written in batches (a flood brings a hundred thousand lines a second, and one open,
// write and close per line would lose them).

#include "base/log_writer.h"
#include "cli/output_encoding.h"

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

// The file operations of the log writer, each failure kept with the system's reason.
class CheckedLogFileSystem final : public base::LogFileSystem {
public:
    bool exists(const std::filesystem::path& path) override;
    void create_directory(const std::filesystem::path& path) override;
    // False when the file cannot be opened or the bytes cannot all be written and closed.
    bool append(const std::filesystem::path& path, std::string_view bytes) override;

    // The reason of the last failure, empty when none came since the last call.
    std::string take_problem();

private:
    std::string m_problem;
};

class LogRecord {
public:
    // A place that took no file, and why.
    struct Refusal {
        std::filesystem::path directory;
        std::string reason;
    };

    LogRecord(Console& console, OutputEncoding encoding);

    // Opens the run's file in the first of `directories` (each the log directory itself, made
    // with its missing parents) that takes one, and writes the line that names it. When none
    // does, the refusals, one per directory.
    std::vector<Refusal> open(const std::vector<std::filesystem::path>& directories);
    const std::filesystem::path& path() const { return m_path; }

    // One line (code page 936) for the file and, for a device line, standard output, batched for
    // at most kFlushMs. A line that is not a device's also goes to standard error at once.
    void device_line(std::string_view gbk);
    void activity_line(std::string_view gbk);

    // Writes what is batched now.
    void flush();

    std::uint64_t lines() const { return m_lines; }
    // Lines that did not reach the file (the file could not be opened or written).
    std::uint64_t lost_lines() const { return m_lost_lines; }

    static constexpr int kFlushMs = 20;

private:
    void queue(std::string_view gbk);

    Console& m_console;
    OutputEncoding m_encoding;
    CheckedLogFileSystem m_file_system;
    std::unique_ptr<base::LogWriter> m_writer;
    std::filesystem::path m_path;
    std::string m_out;                 // standard output's part of the batch
    std::uint64_t m_batched_lines = 0; // file lines in the batch
    std::uint64_t m_lines = 0;
    std::uint64_t m_lost_lines = 0;
    bool m_failing = false; // the last flush failed
    QTimer m_flush;
};

} // namespace marovex::cli
