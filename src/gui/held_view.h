#pragma once

#include <QObject>

#include <functional>

class QPlainTextEdit;

namespace marovex::gui {

// The held view of a memo of the activity log: scrolled away from the newest line, the view
// stays on the text under the reader's eyes as lines are appended, also when the oldest lines
// are cut at the memo's cap (the scroll position is moved back by what was cut). Scrolled back
// to the end, it follows the newest line again. Only the view holds: the lines, the file and the
// other memos never wait.
class HeldView : public QObject {
    Q_OBJECT
public:
    // Attaches to `memo` (a read-only memo) and lives as long as it.
    explicit HeldView(QPlainTextEdit* memo);

    // True while the view follows the newest line.
    bool following() const { return m_follow; }

    // Runs `move`, which places the view itself (a find step), and holds the view there, also
    // when it is among the newest lines, until release().
    void hold_at(const std::function<void()>& move);
    // The view stays where it is; at the end it follows again.
    void release();

signals:
    // The first line in view changed (the reader scrolled, or the text moved under the view).
    void moved();

private:
    void scrolled(int value);
    void contents_change(int from, int removed, int added);
    void contents_changed();
    void keep_anchor(int value);
    void restore_anchor();
    int anchor_value() const;

    QPlainTextEdit* m_memo;
    bool m_follow = true;
    bool m_pinned = false;      // a find step placed the view: it holds also at the end
    bool m_in_change = false;   // from a change of the text until the event loop turns
    bool m_cut_pending = false; // oldest lines were cut: the view moves back once laid out
    bool m_restoring = false;   // our own move of the scroll bar
    int m_anchor_position = 0;  // the first line in view: its block's position in the text
    int m_anchor_line = 0;      // and the wrapped line of that block at the top
};

} // namespace marovex::gui
