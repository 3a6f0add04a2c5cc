#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

class QPlainTextEdit;
class QTimer;

namespace marovex::gui {

// The activity log: each line goes to the log file first, then, after the time ("09:03:05 "), to
// the memos of pages 1 and 3; the upgrade page's lines go, untimed, to its own memo only.
//
// Lines are GBK bytes (the tool's own texts encoded, the devices' text as it arrived), so the
// file receives exactly those bytes; the memos show them decoded. Each memo keeps its newest
// 200,000 lines, and fewer when they are long (at most 32 million characters); the file keeps
// everything.
//
// A log flood brings up to a hundred thousand lines a second, so the work is done per batch
// rather than per line: the lines of up to kFlushMs go to the file with one open, write and close
// (so each line is in the closed file within that time, plus at most one turn of the event loop),
// and to each memo with one append. With a flush writer, the file writer only keeps the line and
// the flush writer writes what was kept; without one, every line is written as it comes.
class ActivityLog : public QObject {
    Q_OBJECT
public:
    using FileWriter = std::function<void(std::string_view gbk_text)>;
    using FileFlush = std::function<void()>;

    ActivityLog(QPlainTextEdit* mmo1, QPlainTextEdit* mmo2, QPlainTextEdit* mmo_info, FileWriter write_file,
                QObject* parent = nullptr);
    ActivityLog(QPlainTextEdit* mmo1, QPlainTextEdit* mmo2, QPlainTextEdit* mmo_info, FileWriter queue_file_line,
                FileFlush flush_file, QObject* parent);
    // Writes the lines still kept for the file.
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
    void schedule_flush();
    void flush_in_turns();
    void flush_except_mmo2();
    void append_mmo2();
    // `block_lines` is line_count(block), counted once for the two memos that take the block.
    static void append(QPlainTextEdit* memo, const QString& block, int block_lines);

    QPlainTextEdit* m_mmo1;
    QPlainTextEdit* m_mmo2;
    QPlainTextEdit* m_mmo_info;
    FileWriter m_write_file;
    FileFlush m_flush_file;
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
