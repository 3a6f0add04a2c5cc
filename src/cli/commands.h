#pragma once

// The device commands of the command line: each sends the window's frames for its action through
// the session, waits for the reply where there is one, prints the lines the window logs (or JSON)
// and returns the exit status.

#include "cli/arguments.h"

namespace marovex::cli {

class Console;
class Session;

int run_scan(const ScanArgs& args, Session& session, Console& console);
int run_locate(const LocateArgs& args, Session& session, Console& console);
int run_version(const VersionArgs& args, Session& session, Console& console);
int run_box_state(const BoxStateArgs& args, Session& session, Console& console);
int run_set_ip(const SetIpArgs& args, Session& session, Console& console);

} // namespace marovex::cli
