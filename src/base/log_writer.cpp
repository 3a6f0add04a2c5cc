#include "base/log_writer.h"

#include "base/gbk_codec.h"
#include "base/log_file_open.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

namespace marovex::base {
namespace {

// One file line is formed in a buffer of 4096 bytes, its terminating zero included.
constexpr std::size_t kMaxLineBytes = 4095;

class SystemLogFileSystem final : public CheckedLogFileSystem {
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
        const auto size_before = bytes.empty() ? 0 : std::filesystem::file_size(path, ec);
        const bool existed = !bytes.empty() && !ec;
        // Binary mode: the caller has already written every line feed as CR LF.
        errno = 0;
        std::FILE* file = platform::open_for_append(path);
        if (file == nullptr) {
            m_error = std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        // An empty view may have no data pointer, which fwrite must not get.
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

// `value` zero-padded to `digits` (more when it needs more), as "%0*d" writes it; by hand, since
// every log line takes seven of them.
void append_number(std::string& out, int value, int digits) {
    char buffer[16];
    char* end = buffer + sizeof buffer;
    char* at = end;
    const bool negative = value < 0;
    unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (end - at < digits - (negative ? 1 : 0) && at > buffer + 1) {
        *--at = '0';
    }
    if (negative) {
        *--at = '-';
    }
    out.append(at, static_cast<std::size_t>(end - at));
}

} // namespace

LocalTime local_time_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const std::tm tm = platform::local_calendar_time(seconds);
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    LocalTime time;
    time.year = tm.tm_year + 1900;
    time.month = tm.tm_mon + 1;
    time.day = tm.tm_mday;
    time.hour = tm.tm_hour;
    time.minute = tm.tm_min;
    time.second = tm.tm_sec;
    time.millisecond = static_cast<int>(since_epoch.count() % 1000);
    return time;
}

std::string format_local_time(const LocalTime& time, std::string_view pattern) {
    // The fields by their letter, and how many digits each is written with.
    struct Field {
        std::string_view token;
        int value;
    };
    const Field fields[] = {{"yyyy", time.year}, {"mm", time.month},  {"dd", time.day},         {"hh", time.hour},
                            {"nn", time.minute}, {"ss", time.second}, {"zzz", time.millisecond}};
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size();) {
        const Field* match = nullptr;
        for (const Field& field : fields)
            if (pattern.substr(i, field.token.size()) == field.token)
                match = &field;
        if (match) {
            append_number(out, match->value, static_cast<int>(match->token.size()));
            i += match->token.size();
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

std::string log_file_stamp(const LocalTime& time) { return format_local_time(time, "yyyymmdd_hhnnss_zzz"); }

std::string log_line_stamp(const LocalTime& time) { return format_local_time(time, "yyyy-mm-dd hh:nn:ss.zzz"); }

void append_log_file_line(std::string& out, std::string_view stamp, std::string_view text) {
    // The line is formed as a C string: a zero byte in the text ends it.
    text = text.substr(0, text.find('\0'));
    // A text too long for the line buffer is cut between two characters so that the line keeps
    // its line feed: every entry is one line of the file, whatever its length.
    const std::size_t head = 1 + stamp.size() + 2;
    const std::size_t room = head + 1 < kMaxLineBytes ? kMaxLineBytes - 1 - head : 0;
    text = text.substr(0, gbk_prefix_length(text, room));

    // Every line feed goes to the file as CR LF (the stamp's and the text's, and the line's end).
    const auto put = [&out](std::string_view part) {
        for (const char c : part) {
            if (c == '\n') {
                out += '\r';
            }
            out += c;
        }
    };
    out += '[';
    put(stamp);
    out += "] ";
    put(text);
    out += "\r\n";
}

std::string log_file_line(std::string_view stamp, std::string_view text) {
    std::string line;
    line.reserve(stamp.size() + text.size() + 8);
    append_log_file_line(line, stamp, text);
    return line;
}

CheckedLogFileSystem& system_log_file_system() {
    static SystemLogFileSystem file_system;
    return file_system;
}

LogWriter::LogWriter(std::filesystem::path executable_dir, LocalClock clock, LogFileSystem& file_system)
    : LogWriter(std::vector<std::filesystem::path>{std::move(executable_dir)}, std::move(clock), file_system) {}

LogWriter::LogWriter(std::vector<std::filesystem::path> directories, LocalClock clock, LogFileSystem& file_system)
    : m_clock(std::move(clock)), m_file_system(file_system) {
    for (const std::filesystem::path& base : directories) {
        m_log_directories.push_back(base / "log");
    }
}

LogWriter::LogWriter(LogDirectory directory, LocalClock clock, LogFileSystem& file_system)
    : m_log_directories{std::move(directory.path)}, m_clock(std::move(clock)), m_file_system(file_system) {}

LogWriter::LogWriter(LogFilePath file, LocalClock clock, LogFileSystem& file_system)
    : m_log_directories{file.path.parent_path()}, m_clock(std::move(clock)), m_file_system(file_system),
      m_log_file_path(std::move(file.path)), m_log_file_named(true) {}

std::filesystem::path LogWriter::log_directory() const {
    if (!m_log_file_path.empty()) {
        return m_log_file_path.parent_path();
    }
    return m_log_directories.empty() ? std::filesystem::path("log") : m_log_directories.front();
}

bool LogWriter::open_log_file() noexcept {
    try {
        std::string name; // from the time of the first directory that exists
        std::filesystem::path unopened;
        for (const std::filesystem::path& directory : m_log_directories) {
            if (!make_directories(directory)) {
                continue;
            }
            std::filesystem::path path;
            try {
                if (name.empty()) {
                    name = log_file_stamp(m_clock()) + ".log";
                }
                path = directory / name;
            } catch (const std::bad_alloc&) {
                // No memory for the name: the run counts as named, and no line of it reaches a file.
                m_log_file_path.clear();
                m_log_file_named = true;
                return false;
            }
            // Whether the directory can be written is learnt by opening the file, not from
            // permission bits, which do not bind every user (root) or every file system.
            if (m_file_system.append(path, {})) {
                m_log_file_path = std::move(path);
                m_log_file_named = true;
                return true;
            }
            if (unopened.empty()) {
                unopened = std::move(path);
            }
        }
        if (unopened.empty()) {
            return false;
        }
        m_log_file_path = std::move(unopened);
        m_log_file_named = true;
        return true;
    } catch (...) {
        return false;
    }
}

bool LogWriter::make_directories(const std::filesystem::path& directory) {
    if (m_file_system.exists(directory)) {
        return true;
    }
    const std::filesystem::path parent = directory.parent_path();
    if (!parent.empty() && parent != directory && !make_directories(parent)) {
        return false;
    }
    m_file_system.create_directory(directory);
    return m_file_system.exists(directory);
}

bool LogWriter::write_log_line(std::string_view text) noexcept { return queue_log_line(text) && flush_log_lines(); }

bool LogWriter::queue_log_line(std::string_view text) noexcept {
    try {
        if (!m_log_file_named && !open_log_file()) {
            return false;
        }
        if (m_log_file_path.empty()) {
            return false;
        }
        append_log_file_line(m_queued, log_line_stamp(m_clock()), text);
        return true;
    } catch (...) {
        return false;
    }
}

bool LogWriter::flush_log_lines() noexcept {
    if (m_queued.empty()) {
        return true;
    }
    try {
        const bool opened = m_file_system.append(m_log_file_path, m_queued);
        m_queued.clear();
        return opened;
    } catch (...) {
        m_queued.clear();
        return false;
    }
}

void LogWriter::start_new_file() noexcept {
    flush_log_lines();
    m_log_file_path.clear();
    m_log_file_named = false;
}

} // namespace marovex::base
