#include "gui/held_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace marovex::gui {

HeldView::HeldView(QPlainTextEdit* memo) : QObject(memo), m_memo(memo) {
    connect(memo->verticalScrollBar(), &QScrollBar::valueChanged, this, &HeldView::scrolled);
    connect(memo->document(), &QTextDocument::contentsChange, this, &HeldView::contents_change);
    connect(memo->document(), &QTextDocument::contentsChanged, this, &HeldView::contents_changed);
}

void HeldView::hold_at(const std::function<void()>& move) {
    m_restoring = true;
    move();
    m_restoring = false;
    keep_anchor(m_memo->verticalScrollBar()->value());
    m_pinned = true;
    m_follow = false;
}

void HeldView::release() {
    m_pinned = false;
    m_follow = m_memo->verticalScrollBar()->value() >= m_memo->verticalScrollBar()->maximum();
}

void HeldView::scrolled(int value) {
    if (!m_restoring) {
        if (m_in_change) {
            // The memo's own move as its text changes: to the newest line when it follows
            // (that stays), or a jump away from the reader's place, which is undone.
            if (!m_follow) {
                restore_anchor();
                return;
            }
        } else {
            // The reader scrolled: the view follows exactly when it is at the end.
            m_pinned = false;
            m_follow = value >= m_memo->verticalScrollBar()->maximum();
        }
    }
    keep_anchor(value);
}

void HeldView::contents_change(int from, int removed, int added) {
    if (!m_in_change) {
        m_in_change = true;
        // Ends when the event loop turns: the memo scrolls to its end after an append, once the
        // document has told of its change.
        QTimer::singleShot(0, this, [this] { m_in_change = false; });
    }
    if (from == 0 && added == 0 && removed > 0) {
        if (m_anchor_position >= removed) {
            m_anchor_position -= removed;
        } else {
            m_anchor_position = 0; // the lines in view were cut: the oldest kept line is at the top
            m_anchor_line = 0;
        }
        m_cut_pending = true;
    }
}

void HeldView::contents_changed() {
    if (m_memo->document()->isEmpty()) {
        m_follow = true;
        m_pinned = false;
        m_cut_pending = false;
        m_anchor_position = m_anchor_line = 0;
        return;
    }
    // Held, the memo makes no move of its own after this; pinned at its end, it still jumps there.
    if (!m_pinned)
        m_in_change = false;
    if (m_cut_pending) {
        // Laid out again by now: the reader's line moves back to the top of the view.
        m_cut_pending = false;
        if (!m_follow)
            restore_anchor();
    }
}

void HeldView::keep_anchor(int value) {
    const QTextBlock block = m_memo->document()->findBlockByLineNumber(value);
    if (!block.isValid()) {
        m_anchor_position = m_anchor_line = 0;
        return;
    }
    m_anchor_position = block.position();
    m_anchor_line = value - block.firstLineNumber();
    emit moved();
}

int HeldView::anchor_value() const {
    const QTextBlock block = m_memo->document()->findBlock(m_anchor_position);
    if (!block.isValid())
        return 0;
    return block.firstLineNumber() + std::clamp(m_anchor_line, 0, std::max(0, block.lineCount() - 1));
}

void HeldView::restore_anchor() {
    QScrollBar* bar = m_memo->verticalScrollBar();
    const int value = anchor_value();
    if (bar->value() == value)
        return;
    m_restoring = true;
    bar->setValue(value);
    m_restoring = false;
}

} // namespace marovex::gui
