#pragma once

#include "cli/arguments.h"

#include <filesystem>
#include <vector>

namespace marovex::cli {

class Console;
class Session;

// upgrade FILE IP...: the window's upgrade job on each device in turn (or on several at once), with
// progress, the optional version check around it, and the table (or JSON) of results. Each
// upgrade is recorded in the history of the first of `log_dirs` that takes it.
int run_upgrade(const UpgradeArgs& args, Session& session, Console& console,
                const std::vector<std::filesystem::path>& log_dirs);

} // namespace marovex::cli
