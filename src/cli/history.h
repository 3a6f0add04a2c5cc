#pragma once

#include "cli/arguments.h"

#include <filesystem>
#include <vector>

namespace marovex::cli {

class Console;

// history: the upgrade history of the first of `log_dirs` that has one, as a table or JSON.
int run_history(const HistoryArgs& args, Console& console, const std::vector<std::filesystem::path>& log_dirs);

} // namespace marovex::cli
