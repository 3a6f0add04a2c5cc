/*
 * Joins a memo's held view and its find bar behind one object, passing each call straight to the
 * part concerned.
 */
#include "gui/memo_view.h"

#include "gui/held_view.h"
#include "gui/memo_find.h"

#include <QPlainTextEdit>

namespace marovex::gui {

// The held view must exist before the find bar, which takes its pointer; this holds because m_held
// is declared ahead of m_find.
MemoView::MemoView(QPlainTextEdit* memo)
    : QObject(memo), m_held(new HeldView(memo)), m_find(new MemoFind(memo, m_held)) {}

bool MemoView::following() const { return m_held->following(); }

QWidget* MemoView::find_bar() const { return m_find->bar(); }

QLineEdit* MemoView::find_text() const { return m_find->text(); }

QLabel* MemoView::find_count() const { return m_find->count(); }

qsizetype MemoView::match_count() const { return m_find->match_count(); }

void MemoView::open_find() { m_find->open(); }

void MemoView::close_find() { m_find->close(); }

void MemoView::find_next() { m_find->next(); }

void MemoView::find_previous() { m_find->previous(); }

} // namespace marovex::gui
