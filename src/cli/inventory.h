#pragma once

#include "cli/arguments.h"

namespace marovex::cli {

class Console;
class Session;

// inventory: the scan, then every answering device's versions (and box state) at once, as a
// table, JSON or CSV, saved and compared with a baseline.
int run_inventory(const InventoryArgs& args, Session& session, Console& console);

} // namespace marovex::cli
