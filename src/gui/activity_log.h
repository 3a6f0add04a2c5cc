#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

class QPlainTextEdit;

namespace marovex::gui {

// The activity log: each line goes to the log file first, then, after the time ("09:03:05 "), to
// the memos of pages 1 and 3; the upgrade page's lines go, untimed, to its own memo only.
//
// Lines are GBK bytes (the tool's own texts encoded, the devices' text as it arrived), so the
// file receives exactly those bytes; the memos show them decoded. Memo appends are batched per
// event-loop turn, which keeps a log flood from stalling the window; each memo keeps its newest
// 200,000 lines, and fewer when they are long (at most 32 million characters); the file keeps
// everything.
class ActivityLog : public QObject {
    Q_OBJECT
public:
    using FileWriter = std::function<void(std::string_view gbk_text)>;

    ActivityLog(QPlainTextEdit* mmo1, QPlainTextEdit* mmo2, QPlainTextEdit* mmo_info, FileWriter write_file,
                QObject* parent = nullptr);

    // One line of the activity log (GBK bytes, without time and line break). Never fails.
    void add_mmo_info(std::string_view gbk_text) noexcept;
    // The same for one of the tool's own texts given as UTF-8.
    void add_mmo_info_utf8(std::string_view utf8_text) noexcept;
    // One untimed line of the upgrade memo.
    void add_upgrade_info(const QString& text);

    void clear_mmo1();
    void clear_mmo2();
    void clear_mmo_info();

    // Appends what is batched now (the event loop does it by itself at the end of the turn).
    void flush();

private:
    void schedule_flush();
    static void append(QPlainTextEdit* memo, const QString& block);

    QPlainTextEdit* m_mmo1;
    QPlainTextEdit* m_mmo2;
    QPlainTextEdit* m_mmo_info;
    FileWriter m_write_file;
    QStringList m_pending;      // lines for mmo1 and mmo2
    QStringList m_pending_info; // lines for mmo_info
    bool m_flush_scheduled = false;
};

inline constexpr int kMemoMaxLines = 200000;
inline constexpr int kMemoMaxCharacters = 32 * 1024 * 1024;

} // namespace marovex::gui
