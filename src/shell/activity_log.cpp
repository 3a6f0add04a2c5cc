/*
 * Collects log lines and writes them to the memos in batches. Adding text only queues it and
 * schedules one flush for the next turn of the event loop, so a burst of lines costs a single
 * append per memo. Activity lines also go to the file writer, if one is set, at once and without
 * the time prefix.
 */
#include "shell/activity_log.h"

#include "shell/gbk_codec.h"

#include <QPlainTextEdit>
#include <QTime>
#include <QTimer>

namespace marovex::shell {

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
        const std::string utf8 = utf8_from_gbk(gbk_text);
        QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss "));
        line += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        pending_.push_back(std::move(line));
        schedule_flush();
    } catch (...) {
        // The activity log never fails its caller.
    }
}

// Goes through GBK because add_mmo_info hands its text to the file unchanged; the catch here
// covers that first conversion.
void ActivityLog::add_mmo_info_utf8(std::string_view utf8_text) noexcept {
    try {
        add_mmo_info(gbk_from_utf8(utf8_text));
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
    // Reset before the appends, so that text added from here on schedules a flush of its own.
    flush_scheduled_ = false;
    if (!pending_.isEmpty()) {
        const QString block = pending_.join(QLatin1Char('\n'));
        pending_.clear();
        mmo1_->appendPlainText(block);
        mmo2_->appendPlainText(block);
    }
    if (!pending_info_.isEmpty()) {
        const QString block = pending_info_.join(QLatin1Char('\n'));
        pending_info_.clear();
        mmo_info_->appendPlainText(block);
    }
}

void ActivityLog::clear_mmo1() {
    // Lines still queued must reach mmo2 as well, and must not turn up in mmo1 after the clear.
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

} // namespace marovex::shell
