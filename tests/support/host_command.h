#pragma once

#include <string>

namespace marovex::testing {

// Runs `command` with /bin/sh on the Linux host of the test (stdout and stderr together into
// `output` when given) and returns its exit status, -1 when it could not run or did not end
// within `timeout_ms`. On Linux through popen. A Windows test under wine starts the host's shell
// as well (wine runs Linux programs), but gets no handle of it: it waits for the status file that
// the command writes last. The command must hold no double quote there.
int run_on_host(const std::string& command, std::string* output = nullptr, int timeout_ms = 20000);

// A path of the host as this program names it: the same on Linux, on wine's drive Z: on Windows.
inline std::string host_path(const std::string& path) {
#if defined(_WIN32)
    return path.starts_with('/') ? "Z:" + path : path;
#else
    return path;
#endif
}

} // namespace marovex::testing
