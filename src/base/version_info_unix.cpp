// The build number on platforms whose executables carry no version resource: the number given to
// the build (MAROVEX_BUILD_NUMBER), if any.

#include "base/caption.h"
#include "base/version.h"

namespace marovex::base {

std::optional<unsigned> executable_build_number() { return kBuildNumber; }

} // namespace marovex::base
