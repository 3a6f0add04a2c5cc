// The build number on platforms whose executables carry no version resource: the number given to
// the build as MAROVEX_BUILD_NUMBER, read as decimal (leading zeros allowed), 0 to 65535.

#include "base/caption.h"

namespace marovex::base {

#ifdef MAROVEX_BUILD_NUMBER

namespace {

#define MAROVEX_STRINGIFY_VALUE(x) #x
#define MAROVEX_STRINGIFY(x) MAROVEX_STRINGIFY_VALUE(x)

std::optional<unsigned> parse_build_number(std::string_view text) {
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFF) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<unsigned> executable_build_number() {
    return parse_build_number(MAROVEX_STRINGIFY(MAROVEX_BUILD_NUMBER));
}

#else

std::optional<unsigned> executable_build_number() { return std::nullopt; }

#endif

} // namespace marovex::base
