#include "gui/activity_log.h"

#include "base/gbk_codec.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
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
                         FileWriter write_file, QObject* parent)
    : QObject(parent), mmo1_(mmo1), mmo2_(mmo2), mmo_info_(mmo_info), write_file_(std::move(write_file)) {
    for (QPlainTextEdit* memo : {mmo1_, mmo2_, mmo_info_})
        memo->setMaximumBlockCount(kMemoMaxLines);
}

void ActivityLog::add_mmo_info(std::string_view gbk_text) noexcept {
    try {
        if (write_file_)
            write_file_(gbk_text);
        const std::string utf8 = base::utf8_from_gbk(gbk_text);
        QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss "));
        line += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        pending_.push_back(std::move(line));
        schedule_flush();
    } catch (...) {
        // The activity log never fails its caller.
    }
}

void ActivityLog::add_mmo_info_utf8(std::string_view utf8_text) noexcept {
    try {
        add_mmo_info(base::gbk_from_utf8(utf8_text));
    } catch (...) {
    }
}

void ActivityLog::add_upgrade_info(const QString& text) {
    pending_info_.push_back(text);
    schedule_flush();
}

void ActivityLog::schedule_flush() {
    if (flush_scheduled_)
        return;
    flush_scheduled_ = true;
    QTimer::singleShot(0, this, &ActivityLog::flush);
}

void ActivityLog::flush() {
    flush_scheduled_ = false;
    if (!pending_.isEmpty()) {
        const QString block = pending_.join(QLatin1Char('\n'));
        pending_.clear();
        append(mmo1_, block);
        append(mmo2_, block);
    }
    if (!pending_info_.isEmpty()) {
        const QString block = pending_info_.join(QLatin1Char('\n'));
        pending_info_.clear();
        append(mmo_info_, block);
    }
}

void ActivityLog::append(QPlainTextEdit* memo, const QString& block) {
    // The oldest lines go first, in one step, so that the new ones fit under both caps. Qt's own
    // line cap would drop them one block at a time and lay each out before it goes, which at the
    // cap costs more than the appending itself. The character cap keeps a flood of long lines
    // (200,000 of a few thousand characters each) from taking gigabytes.
    QTextDocument* document = memo->document();
    if (!document->isEmpty()) {
        const int excess_lines = document->blockCount() + line_count(block) - kMemoMaxLines;
        const qsizetype excess_characters =
            document->characterCount() + block.size() + 1 - kMemoMaxCharacters;
        QTextBlock first_kept =
            excess_lines > 0 ? document->findBlockByNumber(excess_lines) : document->firstBlock();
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
    mmo1_->clear();
}

void ActivityLog::clear_mmo2() {
    flush();
    mmo2_->clear();
}

void ActivityLog::clear_mmo_info() {
    flush();
    mmo_info_->clear();
}

} // namespace marovex::gui
