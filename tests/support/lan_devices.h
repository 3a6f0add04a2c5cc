#pragma once

// The simulated devices of a test LAN that scripts/testlan made: their environment, their
// processes and the summaries they write as they end.

#include "host_command.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace marovex::testing {

// A device's summary: its key=value lines.
using Summary = std::map<std::string, std::string>;

inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Summary read_summary(const std::filesystem::path& path) {
    Summary summary;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            summary[line.substr(0, eq)] = line.substr(eq + 1);
    return summary;
}

// Device k's program: the one process testlan started in the namespace devk, or -1. (The devices
// are the host's processes, also for the Windows build under wine: run_on_host reaches them.)
inline long process_in_namespace(int k) {
    std::string pids;
    if (run_on_host("ip netns pids dev" + std::to_string(k), &pids) != 0)
        return -1;
    try {
        return std::stol(pids);
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace marovex::testing
