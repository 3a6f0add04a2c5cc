#pragma once

// Where the activity log's file goes and how it is announced, the same for the window and the
// command line.

#include "base/log_writer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marovex::service {

// The file that the Windows installer leaves beside the programs it installs.
inline constexpr const char* kInstalledMarker = "marovex-installed";

// The places offered for the "log" directory, in order: beside the executable, and where that
// cannot be written (a read-only share), the user's data directory. An executable installed
// under /usr (a package's /usr/bin, /usr/local/bin) has the user's data directory alone, whoever
// runs it: a package never writes into the system's directories. A portable folder and a
// Windows folder keep "log" beside the executable.
// A copy beside the Windows installer's marker offers the user's data directory alone.
std::vector<std::filesystem::path> log_places(const std::filesystem::path& executable_dir);

// True for an executable directory inside the system's installed tree (/usr on Linux).
bool is_system_install(const std::filesystem::path& executable_dir);

// The line that names the run's file: "日志文件:" and the path as the system writes it, UTF-8.
std::string log_file_naming_line(const std::filesystem::path& file);

// Chooses the run's file when none is chosen yet. When this call chose one, the line that names
// it ("日志文件:" and the path as the system writes it), in UTF-8, to go first in the log.
std::optional<std::string> choose_log_file(base::LogWriter& writer);

} // namespace marovex::service
