#pragma once

// What --verify asks of an upgraded device, as plain rules over what the command line observed:
// the device went quiet (it restarted on the new image) and answered a scan again, and the
// versions it reports afterwards show the new image.

#include "cli/upgrade_report.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace marovex::cli {

// The scans after the transfer, one at a time: the device must miss one (it writes the image
// and restarts) within kQuietBound of the transfer's end, and answer again within kBackBound of
// going quiet.
class RestartWatch {
public:
    static constexpr std::chrono::seconds kQuietBound{30};
    static constexpr std::chrono::seconds kBackBound{60};

    enum class State { watching, back, never_quiet, not_back };

    // One scan's outcome, `since_end` after the transfer's end.
    State scanned(bool answered, std::chrono::milliseconds since_end);
    // Why the device is not verified (never_quiet, not_back).
    std::string failure() const;

private:
    State m_state = State::watching;
    std::optional<std::chrono::milliseconds> m_quiet_since;
};

// Why the versions after the upgrade do not show the new image, or nothing. The versions are
// the same when the platform and application versions and the compile time all are; with
// `allow_same` that passes. `expect`: text that the platform or the application version after
// must contain.
std::optional<std::string> version_problem(const DeviceVersions& before, const DeviceVersions& after, bool allow_same,
                                           const std::optional<std::string>& expect);

// The addresses in their order, each once.
std::vector<std::string> distinct_devices(const std::vector<std::string>& ips);

} // namespace marovex::cli
