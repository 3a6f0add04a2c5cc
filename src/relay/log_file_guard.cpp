/*
 * Passes appends through to the file system until one fails, then counts newlines instead of
 * writing until the retry time comes. One failing flag, one retry time and one count serve all
 * paths. The first failure gives a notice, and so does the first later success that has bytes to
 * write.
 */
#include "relay/log_file_guard.h"

#include <algorithm>

namespace marovex::relay {
namespace {

// The path for a notice, in UTF-8 whatever the system's narrow encoding.
std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::uint64_t lines_in(std::string_view bytes) {
    return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

} // namespace

LogFileGuard::LogFileGuard(CheckedLogFileSystem& files, Now now, Notice notice)
    : m_files(files), m_now(std::move(now)), m_notice(std::move(notice)) {}

bool LogFileGuard::append(const std::filesystem::path& path, std::string_view bytes) {
    const Clock::time_point now = m_now();
    if (m_failing && now < m_retry_at) {
        m_missed_lines += lines_in(bytes);
        return false;
    }
    if (m_files.append(path, bytes)) {
        // An empty append shows nothing about the disk, so it does not end the outage.
        if (m_failing && !bytes.empty()) {
            m_failing = false;
            if (m_notice)
                m_notice("log file " + text_of(path) + " written again; " + std::to_string(m_missed_lines) +
                         (m_missed_lines == 1 ? " line" : " lines") + " could not be written to it meanwhile");
            m_missed_lines = 0;
        }
        return true;
    }
    m_missed_lines += lines_in(bytes);
    // Each failed try moves this on: failures at 0 s and 75 s put the next try at 135 s.
    m_retry_at = now + kLogFileRetry;
    if (!m_failing) {
        m_failing = true;
        if (m_notice)
            m_notice("cannot write the log file " + text_of(path) + " (" + m_files.last_error() +
                     "); lines are still shown and forwarded, the file is tried again every minute");
    }
    return false;
}

} // namespace marovex::relay
