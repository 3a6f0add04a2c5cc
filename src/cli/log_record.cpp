#include "cli/log_record.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/utf8_path.h"
#include "service/log_file.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace marovex::cli {

LogRecord::LogRecord(Console& console, OutputEncoding encoding, Rotation rotation, base::LocalClock clock)
    : m_console(console), m_encoding(encoding), m_clock(std::move(clock)),
      m_file_system(relay::checked_system_file_system()),
      m_guard(m_file_system, std::chrono::steady_clock::now,
              [this](const std::string& text) { m_console.message(text); }),
      m_rotation(rotation.daily, rotation.keep_days, m_clock,
                 [this](const std::string& text) { m_console.message(text); }) {
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    QObject::connect(&m_flush, &QTimer::timeout, [this] { flush(); });
}

std::vector<LogRecord::Refusal> LogRecord::open(const std::vector<std::filesystem::path>& directories) {
    std::vector<Refusal> refusals;
    const std::string name = base::log_file_stamp(m_clock()) + ".log";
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
            refusals.push_back({directory, m_file_system.last_error()});
            continue;
        }
        m_path = file;
        m_writer = std::make_unique<base::LogWriter>(base::LogFilePath{file}, m_clock, m_guard);
        // As the window's: the file's first line names it.
        queue_line(base::gbk_from_utf8(service::log_file_naming_line(file)));
        flush();
        return {};
    }
    if (directories.empty())
        refusals.push_back({{}, "no directory offered"});
    return refusals;
}

void LogRecord::queue(std::string_view gbk) {
    if (m_writer) {
        const bool batched = m_writer->has_queued_lines();
        m_rotation.before_line(*m_writer);
        if (!m_writer->log_file_named()) {
            // The rotation ended the file, giving it the batch; the guard tells whether it took it.
            if (batched)
                settle_batch(!m_guard.failing());
            // The new file's first line names it, as the run's first file's does.
            if (const auto naming = service::choose_log_file(*m_writer)) {
                m_path = m_writer->log_file_path();
                queue_line(base::gbk_from_utf8(*naming));
                m_console.message("recording in " + utf8_of(m_path));
            }
        }
    }
    queue_line(gbk);
}

void LogRecord::queue_line(std::string_view gbk) {
    ++m_lines;
    if (m_writer && m_writer->queue_log_line(gbk))
        ++m_batched_lines;
    else
        ++m_lost_lines;
    if (!m_flush.isActive())
        m_flush.start();
}

void LogRecord::settle_batch(bool written) {
    if (!written)
        m_lost_lines += m_batched_lines;
    m_batched_lines = 0;
}

void LogRecord::device_line(std::string_view gbk) {
    queue(gbk);
    m_out += base::format_local_time(m_clock(), base::kShownLineStamp);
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
    // A failure is reported by the guard: once, and again when the file takes lines.
    if (m_writer && m_writer->has_queued_lines())
        settle_batch(m_writer->flush_log_lines());
    m_batched_lines = 0;
    if (!m_out.empty()) {
        m_console.out(m_out);
        m_out.clear();
    }
}

} // namespace marovex::cli
