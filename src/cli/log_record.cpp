#include "cli/log_record.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/utf8_path.h"
#include "control/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <share.h>
#endif

namespace marovex::cli {

bool CheckedLogFileSystem::exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void CheckedLogFileSystem::create_directory(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directory(path, error);
}

bool CheckedLogFileSystem::append(const std::filesystem::path& path, std::string_view bytes) {
    // Binary mode: the writer has made every line feed CR LF. Shared with other readers and
    // writers, as the window's file is.
    errno = 0;
#ifdef _WIN32
    std::FILE* file = _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
#else
    std::FILE* file = std::fopen(path.c_str(), "ab");
#endif
    if (file == nullptr) {
        m_problem = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        m_problem = std::strerror(error != 0 ? error : EIO);
    return written;
}

std::string CheckedLogFileSystem::take_problem() { return std::exchange(m_problem, {}); }

LogRecord::LogRecord(Console& console, OutputEncoding encoding) : m_console(console), m_encoding(encoding) {
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    QObject::connect(&m_flush, &QTimer::timeout, [this] { flush(); });
}

std::vector<LogRecord::Refusal> LogRecord::open(const std::vector<std::filesystem::path>& directories) {
    std::vector<Refusal> refusals;
    const std::string name = base::log_file_stamp(base::local_time_now()) + ".log";
    for (const std::filesystem::path& directory : directories) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (!std::filesystem::is_directory(directory)) {
            refusals.push_back({directory, error ? error.message() : std::string("not a directory")});
            continue;
        }
        const std::filesystem::path file = directory / name;
        // Whether a file can be made there is learnt by making it, not from permission bits,
        // which do not bind every user (root) or every file system.
        if (!m_file_system.append(file, {})) {
            refusals.push_back({directory, m_file_system.take_problem()});
            continue;
        }
        m_path = file;
        m_writer = std::make_unique<base::LogWriter>(base::LogFilePath{file}, base::local_time_now, m_file_system);
        // As the window's: the file's first line names it.
        queue(base::gbk_from_utf8(control::log_file_naming_line(file)));
        flush();
        return {};
    }
    if (directories.empty())
        refusals.push_back({{}, "no directory offered"});
    return refusals;
}

void LogRecord::queue(std::string_view gbk) {
    ++m_lines;
    if (m_writer && m_writer->queue_log_line(gbk))
        ++m_batched_lines;
    else
        ++m_lost_lines;
    if (!m_flush.isActive())
        m_flush.start();
}

void LogRecord::device_line(std::string_view gbk) {
    queue(gbk);
    m_out += base::format_local_time(base::local_time_now(), base::kShownLineStamp);
    if (m_encoding == OutputEncoding::utf8)
        m_out += base::utf8_from_gbk(gbk);
    else
        m_out += gbk;
    m_out += '\n';
}

void LogRecord::activity_line(std::string_view gbk) {
    queue(gbk);
    m_console.message(base::utf8_from_gbk(gbk));
}

void LogRecord::flush() {
    m_flush.stop();
    if (m_writer && m_writer->has_queued_lines()) {
        if (!m_writer->flush_log_lines()) {
            m_lost_lines += m_batched_lines;
            const std::string problem = m_file_system.take_problem();
            // Once while it fails, and once when it works again.
            if (!std::exchange(m_failing, true))
                m_console.message("cannot write the log file " + utf8_of(m_path) +
                                  (problem.empty() ? "" : ": " + problem));
        } else if (std::exchange(m_failing, false)) {
            m_console.message("the log file " + utf8_of(m_path) + " takes lines again");
        }
    }
    m_batched_lines = 0;
    if (!m_out.empty()) {
        m_console.out(m_out);
        m_out.clear();
    }
}

} // namespace marovex::cli
