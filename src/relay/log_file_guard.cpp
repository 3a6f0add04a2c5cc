#include "relay/log_file_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <share.h>
#endif

namespace marovex::relay {
namespace {

class CheckedSystemFileSystem final : public CheckedLogFileSystem {
public:
    bool exists(const std::filesystem::path& path) override {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    }

    void create_directory(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::create_directory(path, ec);
    }

    bool append(const std::filesystem::path& path, std::string_view bytes) override {
        std::error_code ec;
        const auto size_before = std::filesystem::file_size(path, ec);
        const bool existed = !ec;
        // Binary mode: the writer has made every line feed CR LF. Shared with other readers and
        // writers, as the window's file is.
        errno = 0;
#ifdef _WIN32
        std::FILE* file = _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
#else
        std::FILE* file = std::fopen(path.c_str(), "ab");
#endif
        if (!file) {
            m_error = std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        int error = written ? 0 : errno;
        if (std::fflush(file) != 0 && written) {
            written = false;
            error = errno;
        }
        if (std::fclose(file) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            m_error = std::strerror(error != 0 ? error : EIO);
            // What went in of a batch that did not fit is taken out again.
            std::error_code ignored;
            if (existed)
                std::filesystem::resize_file(path, size_before, ignored);
        }
        return written;
    }

    std::string last_error() const override { return m_error; }

private:
    std::string m_error;
};

// The path for a notice, in UTF-8 whatever the system's narrow encoding.
std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::uint64_t lines_in(std::string_view bytes) {
    return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

} // namespace

CheckedLogFileSystem& checked_system_file_system() {
    static CheckedSystemFileSystem files;
    return files;
}

LogFileGuard::LogFileGuard(CheckedLogFileSystem& files, Now now, Notice notice)
    : m_files(files), m_now(std::move(now)), m_notice(std::move(notice)) {}

bool LogFileGuard::append(const std::filesystem::path& path, std::string_view bytes) {
    const Clock::time_point now = m_now();
    if (m_failing && now < m_retry_at) {
        m_missed_lines += lines_in(bytes);
        return false;
    }
    if (m_files.append(path, bytes)) {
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
