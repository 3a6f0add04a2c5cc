#include "gui/activity_log.h"

#include "base/gbk_codec.h"
#include "base/log_writer.h"
#include "service/activity_record.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace marovex::gui {

namespace {

// The lines that appending `text` adds to a memo that is not empty: the memo starts a new line
// at CR, LF, CR LF and the paragraph separator.
int line_count(const QString& text) {
    int lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            continue;
        lines += c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
    }
    return lines;
}

} // namespace

ActivityLog::ActivityLog(QPlainTextEdit* mmo1, QPlainTextEdit* mmo2, QPlainTextEdit* mmo_info,
                         service::ActivityRecord* record, QObject* parent)
    : QObject(parent), m_mmo1(mmo1), m_mmo2(mmo2), m_mmo_info(mmo_info), m_record(record),
      m_flush_timer(new QTimer(this)) {
    for (QPlainTextEdit* memo : {m_mmo1, m_mmo2, m_mmo_info})
        memo->setMaximumBlockCount(kMemoMaxLines);
    m_flush_timer->setSingleShot(true);
    m_flush_timer->setInterval(kFlushMs);
    connect(m_flush_timer, &QTimer::timeout, this, &ActivityLog::flush_when_due);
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
    flush_except_mmo2();
    append_mmo2();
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
    flush_except_mmo2();
    // mmo2's append follows at the next turn, so that a click waits for one memo's work at most
    // (a memo at its cap now and then compacts its whole text, some tens of milliseconds).
    if (!m_mmo2_block.isEmpty())
        QMetaObject::invokeMethod(this, &ActivityLog::append_mmo2, Qt::QueuedConnection);
}

void ActivityLog::flush_except_mmo2() {
    if (!m_pending.empty()) {
        append_mmo2(); // what mmo1 has already
        m_mmo2_block = QString::fromUtf8(m_pending.data(), static_cast<qsizetype>(m_pending.size()));
        m_mmo2_block_lines = line_count(m_mmo2_block);
        m_pending.clear();
        append(m_mmo1, m_mmo2_block, m_mmo2_block_lines);
    }
    if (!m_pending_info.isEmpty()) {
        const QString block = m_pending_info.join(QLatin1Char('\n'));
        m_pending_info.clear();
        append(m_mmo_info, block, line_count(block));
    }
}

void ActivityLog::append_mmo2() {
    if (m_mmo2_block.isEmpty())
        return;
    const QString block = std::move(m_mmo2_block);
    m_mmo2_block.clear();
    append(m_mmo2, block, m_mmo2_block_lines);
}

void ActivityLog::append(QPlainTextEdit* memo, const QString& block, int block_lines) {
    // The oldest lines go first, in one step, so that the new ones fit under both caps. Qt's own
    // line cap would drop them one block at a time and lay each out before it goes, which at the
    // cap costs more than the appending itself. The character cap keeps a flood of long lines
    // (200,000 of a few thousand characters each) from taking gigabytes.
    QTextDocument* document = memo->document();
    if (!document->isEmpty()) {
        const int excess_lines = document->blockCount() + block_lines - kMemoMaxLines;
        const qsizetype excess_characters = document->characterCount() + block.size() + 1 - kMemoMaxCharacters;
        QTextBlock first_kept = excess_lines > 0 ? document->findBlockByNumber(excess_lines) : document->firstBlock();
        while (first_kept.isValid() && first_kept.position() < excess_characters)
            first_kept = first_kept.next();
        if (!first_kept.isValid()) {
            memo->clear();
        } else if (first_kept.position() > 0) {
            QTextCursor cursor(document);
            cursor.setPosition(first_kept.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    memo->appendPlainText(block);
}

void ActivityLog::clear_mmo1() {
    flush();
    m_mmo1->clear();
}

void ActivityLog::clear_mmo2() {
    flush();
    m_mmo2->clear();
}

void ActivityLog::clear_mmo_info() {
    flush();
    m_mmo_info->clear();
}

} // namespace marovex::gui
