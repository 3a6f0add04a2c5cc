#pragma once

// The upgrade history: every upgrade, from the window or the command line, as one JSON line of
// upgrade-history.jsonl in the log directory.

#include "upgrade/upgrade_job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marovex::service {

inline constexpr const char* kHistoryFileName = "upgrade-history.jsonl";

struct RecordedVersions {
    std::string platform;
    std::string application;
    std::string compile_time;
};

struct UpgradeRecord {
    std::string time;      // local time with its offset, ISO 8601
    std::string front_end; // "window" or "cli"
    std::string device;
    std::string file; // the path as given or chosen (UTF-8)
    std::uint64_t size = 0;
    std::string sha256; // of the file, lower-case hex
    std::string result; // "ok", "failed: ...", "interrupted ..."
    double seconds = 0;
    std::optional<RecordedVersions> before;
    std::optional<RecordedVersions> after;
};

// {"time", "front_end", "device", "file", "size", "sha256", "result", "seconds", "before", "after"}
// on one line, with its line feed.
std::string history_line(const UpgradeRecord& record);

// Appends the line to the history file of the first log directory that takes it (directories as
// the log file's: `log_dirs` in their order, each made where missing), in one write to a file
// opened for appending, so that two programs writing at once never interleave their lines. The
// file written, or none when no directory took it.
std::optional<std::filesystem::path> append_history_line(const std::vector<std::filesystem::path>& log_dirs,
                                                         const std::string& line);

// The log directories for the places of log_places(): "log" in each.
std::vector<std::filesystem::path> log_dirs_of(const std::vector<std::filesystem::path>& places);

// The history file of the first of `log_dirs` that has one.
std::optional<std::filesystem::path> find_history_file(const std::vector<std::filesystem::path>& log_dirs);

// How the window's job ended, as a record's result: "ok", or "failed: " and why.
std::string job_end_result(upgrade::JobEnd end);

// Now, as the record's time: "2026-12-26T07:55:01+01:00".
std::string history_time_now();

// The SHA-256 of the file's bytes in lower-case hex, or none when it cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

} // namespace marovex::service
