#pragma once

#include <string_view>

namespace marovex::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// What a command returns when a signal ended it (Ctrl+C: 128 + 2). main() makes it 128 and the
// number of the signal that came (143 for SIGTERM, 129 for SIGHUP), as a shell reports a program
// that the signal ended.
inline constexpr int kExitInterrupted = 130;

inline constexpr int exit_status_of_signal(int signal_number) { return 128 + signal_number; }

// The exit statuses of every command, as --help, the manual page and the README list them.
struct ExitStatusRow {
    std::string_view status;
    std::string_view meaning;
};
inline constexpr ExitStatusRow kExitStatusRows[] = {
    {"0", "success"},
    {"1", "a failure (a device that does not answer, a file that fails, a port in use, lost lines)"},
    {"2", "a usage error"},
    {"128+N", "ended by signal N: 130 SIGINT (Ctrl+C), 143 SIGTERM, 129 SIGHUP"},
};

} // namespace marovex::cli
