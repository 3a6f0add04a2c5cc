#pragma once

#include "cli/arguments.h"

namespace marovex::cli {

class Console;
class Session;

// upgrade FILE IP...: the window's upgrade job on each device in turn, with progress, the
// optional version check around it, and the table (or JSON) of results.
int run_upgrade(const UpgradeArgs& args, Session& session, Console& console);

} // namespace marovex::cli
