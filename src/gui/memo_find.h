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

class HeldView;

// Find in a memo of the activity log. Ctrl+F opens a small bar over the bottom of the memo (a
// child of the memo, in no layout, so the page does not change) with a text field and the match
// count ("3/120"). Enter or F3 goes to the next match, Shift+Enter or Shift+F3 to the previous
// one, both wrapping around; Esc closes the bar. Matching ignores case. The current match is
// selected and the view holds at it (through the memo's held view); the matches in view are
// highlighted.
//
// The matches are found once when the text field changes, then kept up to date from the memo's
// own changes: the lines appended are searched as they come, the matches among the lines cut are
// dropped. A step is a binary search, so finding stays quick in a memo at its cap.
class MemoFind : public QObject {
    Q_OBJECT
public:
    // Attaches to `memo` (a read-only memo) and lives as long as it; places the view through
    // `view`, the memo's held view.
    MemoFind(QPlainTextEdit* memo, HeldView* view);

    // The find bar (null until Ctrl+F first opens it), its text field and its count.
    QWidget* bar() const { return m_bar; }
    QLineEdit* text() const { return m_text; }
    QLabel* count() const { return m_count; }
    // The matches of the find text in the memo now.
    qsizetype match_count() const { return static_cast<qsizetype>(m_matches.size()); }

    void open();
    void close();
    void next();
    void previous();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void contents_change(int from, int removed, int added);
    void contents_changed();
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
    HeldView* m_view;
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
