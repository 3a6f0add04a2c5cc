#include "service/activity_record.h"

#include "base/gbk_codec.h"
#include "service/log_file.h"

#include <system_error>
#include <utility>

namespace marovex::service {

ActivityRecord::ActivityRecord() : ActivityRecord(Options{}) {}

ActivityRecord::ActivityRecord(Options options)
    : m_clock(std::move(options.clock)), m_notice(std::move(options.notice)),
      m_files(options.files ? *options.files : base::system_log_file_system()),
      m_rotation(options.rotation.daily, options.rotation.keep_days, m_clock, [this](const std::string& text) {
          if (m_notice)
              m_notice(text);
      }) {
    if (options.guard_full_disk)
        m_guard = std::make_unique<relay::LogFileGuard>(m_files, std::move(options.steady_now),
                                                        [this](const std::string& text) {
                                                            if (m_notice)
                                                                m_notice(text);
                                                        });
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    QObject::connect(&m_flush, &QTimer::timeout, [this] { flush(); });
}

ActivityRecord::~ActivityRecord() {
    m_flush.stop();
    if (m_writer)
        m_writer->flush_log_lines();
}

void ActivityRecord::choose_at_first_line(std::vector<std::filesystem::path> places) {
    base::LogFileSystem& files = m_guard ? static_cast<base::LogFileSystem&>(*m_guard) : m_files;
    m_writer = std::make_unique<base::LogWriter>(std::move(places), m_clock, files);
}

std::vector<ActivityRecord::Refusal> ActivityRecord::open(const std::vector<std::filesystem::path>& directories) {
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
        if (!m_files.append(file, {})) {
            refusals.push_back({directory, m_files.last_error()});
            continue;
        }
        m_path = file;
        base::LogFileSystem& files = m_guard ? static_cast<base::LogFileSystem&>(*m_guard) : m_files;
        m_writer = std::make_unique<base::LogWriter>(base::LogFilePath{file}, m_clock, files);
        queue_line(base::gbk_from_utf8(log_file_naming_line(file)), Kind::naming);
        flush();
        return {};
    }
    if (directories.empty())
        refusals.push_back({{}, "no directory offered"});
    return refusals;
}

void ActivityRecord::add(std::string_view gbk, Kind kind) noexcept {
    try {
        if (m_writer) {
            const bool batched = m_writer->has_queued_lines();
            m_rotation.before_line(*m_writer);
            if (!m_writer->log_file_named()) {
                // A rotation ended the file, giving it the batch; the guard tells whether it took it.
                if (batched)
                    settle_batch(!m_guard || !m_guard->failing());
                // The file's first line names it: chosen here, it goes before the line that chose it.
                if (const auto naming = choose_log_file(*m_writer)) {
                    const bool next = !m_path.empty();
                    m_path = m_writer->log_file_path();
                    queue_line(base::gbk_from_utf8(*naming), Kind::naming);
                    if (next && m_front.next_file)
                        m_front.next_file(m_path);
                }
            }
        }
        queue_line(gbk, kind);
    } catch (...) {
        // The record never fails its caller.
    }
}

void ActivityRecord::queue_line(std::string_view gbk, Kind kind) {
    ++m_lines;
    if (m_writer && m_writer->queue_log_line(gbk))
        ++m_batched_lines;
    else
        ++m_lost_lines;
    // Not restarted by later lines: the first line of a batch waits kFlushMs at most.
    if (!m_flush.isActive())
        m_flush.start();
    if (m_front.line)
        m_front.line({m_clock(), gbk, kind});
}

void ActivityRecord::settle_batch(bool written) {
    if (!written)
        m_lost_lines += m_batched_lines;
    m_batched_lines = 0;
}

void ActivityRecord::flush() noexcept {
    m_flush.stop();
    // A failure under the guard is reported by the guard: once, and again when the file takes lines.
    if (m_writer && m_writer->has_queued_lines())
        settle_batch(m_writer->flush_log_lines());
    m_batched_lines = 0;
    if (m_front.flushed) {
        try {
            m_front.flushed();
        } catch (...) {
        }
    }
}

} // namespace marovex::service
