#pragma once

#include "cli/arguments.h"

#include <filesystem>

namespace marovex::cli {

class Console;
class Session;

// logs: the four log servers and the registration of the window's pages 1 and 3, every line to
// the log file and to standard output, and with --syslog to a collector. `executable_dir` holds
// the default "log" directory.
int run_logs(const LogsArgs& args, Session& session, Console& console, const std::filesystem::path& executable_dir);

} // namespace marovex::cli
