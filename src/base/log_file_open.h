#pragma once

// The log writer's platform parts, one file per platform behind this header (log_writer_unix.cpp,
// log_writer_win.cpp).

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace marovex::base::platform {

// The file opened for appending in binary mode, created when missing and shared for reading and
// writing with other programs; null when it cannot be opened (errno says why).
std::FILE* open_for_append(const std::filesystem::path& path);

// The local calendar time of `seconds`.
std::tm local_calendar_time(std::time_t seconds);

} // namespace marovex::base::platform
