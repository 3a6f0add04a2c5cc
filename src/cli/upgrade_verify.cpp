/*
 * Judges an upgraded device from observations passed in: scan outcomes with their times, and the
 * version texts from before and after. RestartWatch is fed one scan after another until it leaves
 * the watching state, and version_problem compares the versions. Nothing here scans, waits or
 * reads a clock.
 */
#include "cli/upgrade_verify.h"

#include <algorithm>

namespace marovex::cli {

RestartWatch::State RestartWatch::scanned(bool answered, std::chrono::milliseconds since_end) {
    // The first verdict is final, so later scans cannot change it.
    if (m_state != State::watching)
        return m_state;
    if (!answered) {
        // Only the first miss sets the start of the quiet time. With a first miss at 5 s, a miss
        // at 65 s still watches and one at 65.001 s gives not_back.
        if (!m_quiet_since)
            m_quiet_since = since_end;
        else if (since_end - *m_quiet_since > kBackBound)
            m_state = State::not_back;
    } else if (m_quiet_since) {
        m_state = State::back;
    } else if (since_end > kQuietBound) {
        // Reached only while no scan has been missed; an answer at exactly 30 s still leaves the
        // watch open.
        m_state = State::never_quiet;
    }
    return m_state;
}

std::string RestartWatch::failure() const {
    if (m_state == State::never_quiet)
        return "it answered every scan for " + std::to_string(kQuietBound.count()) +
               " s after the transfer: it did not restart";
    return "it went quiet and did not answer a scan again within " + std::to_string(kBackBound.count()) + " s";
}

std::optional<std::string> version_problem(const DeviceVersions& before, const DeviceVersions& after, bool allow_same,
                                           const std::optional<std::string>& expect) {
    const bool same = before.platform == after.platform && before.application == after.application &&
                      before.compile_time == after.compile_time;
    if (same && !allow_same)
        return "the versions after are those before (" + versions_text(after) + ", compiled " + after.compile_time +
               "); --allow-same-version accepts a re-flash of the same image";
    if (expect && after.platform.find(*expect) == std::string::npos &&
        after.application.find(*expect) == std::string::npos)
        return "neither version after (" + versions_text(after) + ") contains " + *expect;
    return std::nullopt;
}

std::vector<std::string> distinct_devices(const std::vector<std::string>& ips) {
    std::vector<std::string> devices;
    for (const std::string& ip : ips)
        if (std::find(devices.begin(), devices.end(), ip) == devices.end())
            devices.push_back(ip);
    return devices;
}

} // namespace marovex::cli
