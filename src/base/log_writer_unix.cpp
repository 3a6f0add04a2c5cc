// The log writer's platform parts on Linux and other POSIX systems.

#include "base/log_file_open.h"

namespace marovex::base::platform {

std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ab"); }

std::tm local_calendar_time(std::time_t seconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

} // namespace marovex::base::platform
