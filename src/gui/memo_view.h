#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QShortcut;
class QWidget;

namespace marovex::gui {

// How a memo of the activity log serves its reader while lines keep arriving:
//
//  - Held view. Scrolled away from the newest line, the view stays on the text under the reader's
//    eyes as lines are appended, also when the oldest lines are cut at the memo's cap (the scroll
//    position is moved back by what was cut). Scrolled back to the end, it follows the newest
//    line again. Only the view holds: the lines, the file and the other memos never wait.
//  - Find. Ctrl+F opens a small bar over the bottom of the memo (a child of the memo, in no
//    layout, so the page does not change) with a text field and the match count ("3/120").
//    Enter or F3 goes to the next match, Shift+Enter or Shift+F3 to the previous one, both
//    wrapping around; Esc closes the bar. Matching ignores case. The current match is selected
//    and the view holds at it; the matches in view are highlighted.
//
// The matches are found once when the text field changes, then kept up to date from the memo's
// own changes: the lines appended are searched as they come, the matches among the lines cut are
// dropped. A step is a binary search, so finding stays quick in a memo at its cap.
// Selecting and copying are the memo's own, as before.
class MemoView : public QObject {
    Q_OBJECT
public:
    // Attaches to `memo` (a read-only memo) and lives as long as it.
    explicit MemoView(QPlainTextEdit* memo);

    // True while the view follows the newest line.
    bool following() const { return m_follow; }
    // The find bar (null until Ctrl+F first opens it), its text field and its count.
    QWidget* find_bar() const { return m_bar; }
    QLineEdit* find_text() const { return m_text; }
    QLabel* find_count() const { return m_count; }
    // The matches of the find text in the memo now.
    qsizetype match_count() const { return static_cast<qsizetype>(m_matches.size()); }

    void open_find();
    void close_find();
    void find_next();
    void find_previous();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Held view.
    void scrolled(int value);
    void contents_change(int from, int removed, int added);
    void contents_changed();
    void keep_anchor(int value);
    void restore_anchor();
    int anchor_value() const;

    // Find.
    void make_bar();
    void place_bar();
    void text_edited(const QString& text);
    void rescan();
    void scan(int from, QString text);
    void step(bool forward);
    void show_current();
    void refresh_later();
    void refresh();

    QPlainTextEdit* m_memo;

    bool m_follow = true;
    bool m_pinned = false;       // a find step placed the view: it holds also at the end
    bool m_in_change = false;    // from a change of the text until the event loop turns
    bool m_cut_pending = false;  // oldest lines were cut: the view moves back once laid out
    bool m_restoring = false;    // our own move of the scroll bar
    int m_anchor_position = 0;   // the first line in view: its block's position in the text
    int m_anchor_line = 0;       // and the wrapped line of that block at the top
    qint64 m_cut_characters = 0; // cut from the front since the memo was last empty

    QWidget* m_bar = nullptr;
    QLineEdit* m_text = nullptr;
    QLabel* m_count = nullptr;
    QShortcut* m_close = nullptr;
    QString m_needle;                // case-folded
    std::deque<qint64> m_matches;    // match starts, counted from the first character ever kept
    std::optional<qint64> m_current; // the current match's start, counted the same way
    bool m_refresh_scheduled = false;
};

} // namespace marovex::gui
