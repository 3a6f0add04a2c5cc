#pragma once

// Where the activity log's file goes and how it is announced, the same for the window and the
// command line.

#include "base/log_writer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marovex::control {

// The file that the Windows installer leaves beside the programs it installs.
inline constexpr const char* kInstalledMarker = "marovex-installed";

// The places offered for the "log" directory, in order: beside the executable, and where that
// cannot be written (an installed /usr/bin), the user's data directory. A copy beside the
// installer's marker offers the user's data directory alone.
std::vector<std::filesystem::path> log_places(const std::filesystem::path& executable_dir);

// Chooses the run's file when none is chosen yet. When this call chose one, the line that names
// it ("日志文件:" and the path as the system writes it), in UTF-8, to go first in the log.
std::optional<std::string> choose_log_file(base::LogWriter& writer);

} // namespace marovex::control
