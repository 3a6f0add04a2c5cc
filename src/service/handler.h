#pragma once

#include <functional>

namespace marovex::service {

// Runs one handler of a timer, a socket or an answered dialog. The window shows what escapes the
// handler in its error box and goes on; the command line reports it its own way.
using RunHandler = std::function<void(const std::function<void()>& handler)>;

} // namespace marovex::service
