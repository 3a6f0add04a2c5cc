// The log writer's platform parts on Windows: the path as UTF-16, and the file shared with other
// programs that read or write it meanwhile (an editor, a second copy of the tool).

#include "base/log_file_open.h"

#include <share.h>

namespace marovex::base::platform {

std::FILE* open_for_append(const std::filesystem::path& path) { return _wfsopen(path.c_str(), L"ab", _SH_DENYNO); }

std::tm local_calendar_time(std::time_t seconds) {
    std::tm tm{};
    localtime_s(&tm, &seconds);
    return tm;
}

} // namespace marovex::base::platform
