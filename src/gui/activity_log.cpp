#include "gui/activity_log.h"

#include "base/gbk_codec.h"
#include "base/log_writer.h"
#include "service/activity_record.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTimer>

namespace marovex::gui {

ActivityLog::ActivityLog(QPlainTextEdit* mmo1, QPlainTextEdit* mmo2, QPlainTextEdit* mmo_info,
                         service::ActivityRecord* record, QObject* parent)
    : QObject(parent), m_mmo1(mmo1), m_mmo2(mmo2), m_mmo_info(mmo_info), m_record(record), m_feed1(mmo1), m_feed2(mmo2),
      m_feed_info(mmo_info), m_flush_timer(new QTimer(this)), m_step_timer(new QTimer(this)),
      m_calm_timer(new QTimer(this)) {
    for (QPlainTextEdit* memo : {m_mmo1, m_mmo2, m_mmo_info}) {
        memo->setMaximumBlockCount(kMemoMaxLines);
        memo->installEventFilter(this); // shown, a memo takes what waits for it
    }
    m_flush_timer->setSingleShot(true);
    m_flush_timer->setInterval(kFlushMs);
    connect(m_flush_timer, &QTimer::timeout, this, &ActivityLog::flush_when_due);
    m_step_timer->setSingleShot(true);
    m_step_timer->setInterval(0);
    connect(m_step_timer, &QTimer::timeout, this, &ActivityLog::append_step);
    m_calm_timer->setSingleShot(true);
    m_calm_timer->setInterval(250);
    connect(m_calm_timer, &QTimer::timeout, this, &ActivityLog::schedule_step);
    m_rate_clock.start();
    if (m_record)
        m_record->set_front({[this](const service::ActivityRecord::Line& line) { show_line(line.time, line.gbk); },
                             [this] { flush_in_turns(); },
                             {}});
}

ActivityLog::~ActivityLog() {
    if (m_record)
        m_record->set_front({});
}

void ActivityLog::add_mmo_info(std::string_view gbk_text) noexcept {
    try {
        // The record hands the line back (show_line), after the line that names the file when
        // this line made it choose one.
        if (m_record) {
            m_record->add(gbk_text);
            return;
        }
        show_line(base::local_time_now(), gbk_text);
        schedule_flush();
    } catch (...) {
        // The activity log never fails its caller.
    }
}

void ActivityLog::show_line(const base::LocalTime& time, std::string_view gbk_text) {
    // Kept as UTF-8 and made into one QString per batch: a flood brings a hundred thousand
    // lines a second. A line that fails half-way leaves nothing behind.
    std::string line = base::format_local_time(time, base::kShownLineStamp);
    line += base::utf8_from_gbk(gbk_text);
    if (!m_pending.empty())
        m_pending += '\n';
    m_pending += line;
}

void ActivityLog::add_mmo_info_utf8(std::string_view utf8_text) noexcept {
    try {
        add_mmo_info(base::gbk_from_utf8(utf8_text));
    } catch (...) {
    }
}

void ActivityLog::add_upgrade_info(const QString& text) {
    m_pending_info.push_back(text);
    schedule_flush();
}

void ActivityLog::schedule_flush() {
    // Not restarted by later lines: the first line of a batch waits kFlushMs at most.
    if (!m_flush_timer->isActive())
        m_flush_timer->start();
}

void ActivityLog::flush() {
    m_flush_timer->stop();
    // The file first: the record writes its batch, then the memos take it.
    if (m_record)
        m_record->flush();
    take_batch();
    for (MemoFeed* feed : {&m_feed1, &m_feed2, &m_feed_info})
        feed->append_all();
}

void ActivityLog::flush_when_due() {
    // With a record, the memos never get ahead of the file: its flush writes the batch and then
    // calls flush_in_turns().
    if (m_record)
        m_record->flush();
    else
        flush_in_turns();
}

void ActivityLog::flush_in_turns() {
    take_batch();
    schedule_step();
}

void ActivityLog::take_batch() {
    if (!m_pending.empty()) {
        const QString block = QString::fromUtf8(m_pending.data(), static_cast<qsizetype>(m_pending.size()));
        const int lines = line_count(block);
        m_pending.clear();
        m_feed1.add(block, lines);
        m_feed2.add(block, lines);
        m_rate_lines += lines;
    }
    if (!m_pending_info.isEmpty()) {
        const QString block = m_pending_info.join(QLatin1Char('\n'));
        m_pending_info.clear();
        m_feed_info.add(block, line_count(block));
    }
}

bool ActivityLog::flooding() {
    const qint64 elapsed = m_rate_clock.elapsed();
    if (elapsed >= 1000) {
        m_flooding = m_rate_lines * 1000 / elapsed > kFloodLinesPerSecond;
        m_rate_lines = 0;
        m_rate_clock.restart();
    }
    return m_flooding || m_rate_lines > kFloodLinesPerSecond;
}

bool ActivityLog::may_take_now(const MemoFeed& feed, bool flooding) const {
    return feed.has_work() && (!flooding || feed.memo()->isVisible());
}

void ActivityLog::append_step() {
    const bool flood = flooding();
    MemoFeed* const feeds[] = {&m_feed1, &m_feed2, &m_feed_info};
    // In turns, from the memo after the one served last.
    for (int i = 1; i <= 3; ++i) {
        const int at = (m_last_served + i) % 3;
        if (may_take_now(*feeds[at], flood)) {
            feeds[at]->step();
            m_last_served = at;
            break;
        }
    }
    bool more = false;
    for (MemoFeed* feed : feeds) {
        more = more || may_take_now(*feed, flood);
        if (feed->has_work() && !may_take_now(*feed, flood) && !m_calm_timer->isActive())
            m_calm_timer->start();
    }
    if (more)
        schedule_step();
}

void ActivityLog::schedule_step() {
    // A zero timer rather than a posted call: the event loop runs those after the window
    // system's events, so that a click or a ping is answered between two steps.
    if (!m_step_timer->isActive())
        m_step_timer->start();
}

bool ActivityLog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show)
        schedule_step();
    return QObject::eventFilter(watched, event);
}

void ActivityLog::clear(MemoFeed& feed) {
    // The other memos keep what waits for them; this one drops it with its text. What the record
    // holds goes to the file first.
    m_flush_timer->stop();
    if (m_record)
        m_record->flush();
    take_batch();
    feed.drop();
    feed.memo()->clear();
    schedule_step();
}

void ActivityLog::clear_mmo1() { clear(m_feed1); }

void ActivityLog::clear_mmo2() { clear(m_feed2); }

void ActivityLog::clear_mmo_info() { clear(m_feed_info); }

} // namespace marovex::gui
