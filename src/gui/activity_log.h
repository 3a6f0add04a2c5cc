#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

class QPlainTextEdit;
class QTimer;

namespace marovex::base {
struct LocalTime;
}
namespace marovex::service {
class ActivityRecord;
}

namespace marovex::gui {

// The activity log's memos: each line, after the time ("09:03:05 "), goes to the memos of pages 1
// and 3; the upgrade page's lines go, untimed, to its own memo only.
//
// Lines are GBK bytes (the tool's own texts encoded, the devices' text as it arrived); the memos
// show them decoded. Each memo keeps its newest 200,000 lines, and fewer when they are long (at
// most 32 million characters); the file keeps everything.
//
// A log flood brings up to a hundred thousand lines a second, so the work is done per batch
// rather than per line: the lines of up to kFlushMs go to each memo with one append. With an
// activity record, every line goes through the record, which writes the file (the line that
// names it first) and hands each line back for the memos, and whose batches the memos follow:
// a batch is shown once the file has it. Without one, the memos alone (a test, a benchmark).
class ActivityLog : public QObject {
    Q_OBJECT
public:
    ActivityLog(QPlainTextEdit* mmo1, QPlainTextEdit* mmo2, QPlainTextEdit* mmo_info,
                service::ActivityRecord* record = nullptr, QObject* parent = nullptr);
    ~ActivityLog() override;

    // One line of the activity log (GBK bytes, without time and line break). Never fails.
    void add_mmo_info(std::string_view gbk_text) noexcept;
    // The same for one of the tool's own texts given as UTF-8.
    void add_mmo_info_utf8(std::string_view utf8_text) noexcept;
    // One untimed line of the upgrade memo.
    void add_upgrade_info(const QString& text);

    void clear_mmo1();
    void clear_mmo2();
    void clear_mmo_info();

    // Writes and appends what is batched now (a timer does it by itself within kFlushMs).
    void flush();

private:
    // One line for mmo1 and mmo2, stamped with its time.
    void show_line(const base::LocalTime& time, std::string_view gbk_text);
    void schedule_flush();
    void flush_when_due();
    void flush_in_turns();
    void flush_except_mmo2();
    void append_mmo2();
    // `block_lines` is line_count(block), counted once for the two memos that take the block.
    static void append(QPlainTextEdit* memo, const QString& block, int block_lines);

    QPlainTextEdit* m_mmo1;
    QPlainTextEdit* m_mmo2;
    QPlainTextEdit* m_mmo_info;
    service::ActivityRecord* m_record;
    std::string m_pending;      // lines for mmo1 and mmo2, stamped, UTF-8, joined by line feeds
    QStringList m_pending_info; // lines for mmo_info
    QString m_mmo2_block;       // lines that mmo1 has and mmo2 is yet to get
    int m_mmo2_block_lines = 0;
    QTimer* m_flush_timer;
};

inline constexpr int kMemoMaxLines = 200000;
// The longest a line waits for its batch.
inline constexpr int kFlushMs = 20;
inline constexpr int kMemoMaxCharacters = 32 * 1024 * 1024;

} // namespace marovex::gui
