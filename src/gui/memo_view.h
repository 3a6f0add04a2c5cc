#pragma once

#include <QObject>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace marovex::gui {

class HeldView;
class MemoFind;

// How a memo of the activity log serves its reader while lines keep arriving: its held view
// (HeldView: scrolled away from the newest line, the view stays on what is read) and its find
// bar (MemoFind: Ctrl+F, next, previous, the count, the highlighting). Selecting and copying are
// the memo's own, as before.
class MemoView : public QObject {
    Q_OBJECT
public:
    // Attaches both to `memo` (a read-only memo); lives as long as it.
    explicit MemoView(QPlainTextEdit* memo);

    // True while the view follows the newest line.
    bool following() const;
    // The find bar (null until Ctrl+F first opens it), its text field and its count.
    QWidget* find_bar() const;
    QLineEdit* find_text() const;
    QLabel* find_count() const;
    // The matches of the find text in the memo now.
    qsizetype match_count() const;

    void open_find();
    void close_find();
    void find_next();
    void find_previous();

private:
    HeldView* m_held;
    MemoFind* m_find;
};

} // namespace marovex::gui
