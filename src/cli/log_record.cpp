/*
 * Connects the activity record to the console: the record's callbacks gather device lines in m_out
 * and write them to standard output together, while notices and the tool's own lines go out as
 * messages.
 */
#include "cli/log_record.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/utf8_path.h"

#include <utility>

namespace marovex::cli {

namespace {

service::ActivityRecord::Options record_options(Console& console, LogRecord::Rotation rotation,
                                                base::LocalClock clock) {
    service::ActivityRecord::Options options;
    options.clock = std::move(clock);
    options.rotation = rotation;
    // A relay runs unattended: a full disk is said once and the file tried again each minute.
    options.guard_full_disk = true;
    // Holds the console by reference, so it must outlive the record.
    options.notice = [&console](const std::string& text) { console.message(text); };
    return options;
}

} // namespace

LogRecord::LogRecord(Console& console, OutputEncoding encoding, Rotation rotation, base::LocalClock clock)
    : m_console(console), m_encoding(encoding), m_record(record_options(console, rotation, std::move(clock))) {
    // These callbacks capture `this`, so the object must stay at its address while the record can
    // call them.
    m_record.set_front(
        {[this](const service::ActivityRecord::Line& line) {
             // activity_line() already shows the other lines itself; without this they would
             // appear twice.
             if (line.kind != service::ActivityRecord::Kind::device)
                 return;
             m_out += base::format_local_time(line.time, base::kShownLineStamp);
             if (m_encoding == OutputEncoding::utf8)
                 m_out += base::utf8_from_gbk(line.gbk);
             else
                 m_out += line.gbk;
             m_out += '\n';
         },
         [this] {
             if (!m_out.empty()) {
                 m_console.out(m_out);
                 m_out.clear();
             }
         },
         [this](const std::filesystem::path& file) { m_console.message("recording in " + utf8_of(file)); }});
}

void LogRecord::activity_line(std::string_view gbk) {
    m_record.add(gbk, service::ActivityRecord::Kind::activity);
    // Converted whatever m_encoding says, which governs only the device lines.
    m_console.message(base::utf8_from_gbk(gbk));
}

} // namespace marovex::cli
