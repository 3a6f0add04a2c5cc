#pragma once

#include "gui/memo_feed.h"

#include <QElapsedTimer>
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
// rather than per line: the lines of up to kFlushMs go to each memo's feed as one chunk. With an
// activity record, every line goes through the record, which writes the file (the line that
// names it first) and hands each line back for the memos, and whose batches the memos follow:
// a batch is shown once the file has it. Without one, the memos alone (a test, a benchmark).
//
// The memos take their feeds' lines in steps of at most kMemoSliceLines lines, one memo's step
// per turn of the event loop, after the window system's events, so that a click or a window
// manager's ping never waits for more; at the cap the oldest lines go in steps of their own.
// During a flood (more than kFloodLinesPerSecond lines a second) a memo that is not shown takes
// its lines once the flood has passed, or as soon as it is shown: until then they wait, held to
// the memo's caps, so that the lines the flood would have cut from it anyway never cost the
// window their insertion. flush() brings every memo up to date at once.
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
    bool eventFilter(QObject* watched, QEvent* event) override;
    void schedule_flush();
    void flush_when_due();
    void flush_in_turns();
    // The batch's lines to the memos' feeds.
    void take_batch();
    void clear(MemoFeed& feed);
    // One step of the next memo, in turns, that may take one now; schedules the next step.
    void append_step();
    void schedule_step();
    bool may_take_now(const MemoFeed& feed, bool flooding) const;
    bool flooding();

    QPlainTextEdit* m_mmo1;
    QPlainTextEdit* m_mmo2;
    QPlainTextEdit* m_mmo_info;
    service::ActivityRecord* m_record;
    std::string m_pending;      // lines for mmo1 and mmo2, stamped, UTF-8, joined by line feeds
    QStringList m_pending_info; // lines for mmo_info
    MemoFeed m_feed1;
    MemoFeed m_feed2;
    MemoFeed m_feed_info;
    QTimer* m_flush_timer;
    QTimer* m_step_timer;
    int m_last_served = 2;      // the feed that took the last step (so mmo1 comes first)
    QTimer* m_calm_timer;       // looks again whether a flood has passed, for the memos not shown
    QElapsedTimer m_rate_clock; // the lines of the current second
    qint64 m_rate_lines = 0;
    bool m_flooding = false; // over the last whole second
};

// The longest a line waits for its batch.
inline constexpr int kFlushMs = 20;
inline constexpr int kFloodLinesPerSecond = 20000;

} // namespace marovex::gui
