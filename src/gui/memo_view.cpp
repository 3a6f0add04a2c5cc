#include "gui/memo_view.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace marovex::gui {

namespace {

// Matching ignores case: text and find text are compared folded, one UTF-16 unit for one, so
// that a position in the folded text is the same position in the memo.
void fold_in_place(QString& text) {
    QChar* c = text.data();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t unit = c[i].unicode();
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                c[i] = QChar(static_cast<char16_t>(unit + (u'a' - u'A')));
        } else if (!QChar::isSurrogate(unit)) {
            const char32_t folded = QChar::toCaseFolded(static_cast<char32_t>(unit));
            if (folded <= 0xFFFF)
                c[i] = QChar(static_cast<char16_t>(folded));
        }
    }
}

QString folded(QString text) {
    fold_in_place(text);
    return text;
}

// Highlighting stops after this many matches in view (a screen holds far fewer).
constexpr int kMostHighlighted = 2000;

} // namespace

MemoView::MemoView(QPlainTextEdit* memo) : QObject(memo), m_memo(memo) {
    connect(memo->verticalScrollBar(), &QScrollBar::valueChanged, this, &MemoView::scrolled);
    connect(memo->document(), &QTextDocument::contentsChange, this, &MemoView::contents_change);
    connect(memo->document(), &QTextDocument::contentsChanged, this, &MemoView::contents_changed);
    memo->installEventFilter(this);

    auto shortcut = [memo](const QKeySequence& keys) {
        auto* s = new QShortcut(keys, memo);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        return s;
    };
    connect(shortcut(QKeySequence(Qt::CTRL | Qt::Key_F)), &QShortcut::activated, this, &MemoView::open_find);
    connect(shortcut(QKeySequence(Qt::Key_F3)), &QShortcut::activated, this, &MemoView::find_next);
    connect(shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3)), &QShortcut::activated, this, &MemoView::find_previous);
    m_close = shortcut(QKeySequence(Qt::Key_Escape));
    m_close->setEnabled(false); // Esc means nothing to the memo while no bar is open
    connect(m_close, &QShortcut::activated, this, &MemoView::close_find);
}

// ---- Held view --------------------------------------------------------------------------------

void MemoView::scrolled(int value) {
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

void MemoView::contents_change(int from, int removed, int added) {
    if (!m_in_change) {
        m_in_change = true;
        // Ends when the event loop turns: the memo scrolls to its end after an append, once the
        // document has told of its change.
        QTimer::singleShot(0, this, [this] { m_in_change = false; });
    }
    const bool front_cut = from == 0 && added == 0 && removed > 0;
    if (front_cut) {
        if (m_anchor_position >= removed) {
            m_anchor_position -= removed;
        } else {
            m_anchor_position = 0; // the lines in view were cut: the oldest kept line is at the top
            m_anchor_line = 0;
        }
        m_cut_pending = true;
        m_cut_characters += removed;
        while (!m_matches.empty() && m_matches.front() < m_cut_characters)
            m_matches.pop_front();
        if (m_current && *m_current < m_cut_characters)
            m_current.reset();
    }
    if (m_needle.isEmpty() || front_cut)
        return;
    QTextDocument* document = m_memo->document();
    if (removed == 0 && from + added >= document->characterCount() - 1) {
        // Lines appended: a match may begin just before them when they continue a line.
        const int start = std::max(0, from - static_cast<int>(m_needle.size()) + 1);
        QTextCursor cursor(document);
        cursor.setPosition(start);
        cursor.setPosition(std::min(from + added, document->characterCount() - 1), QTextCursor::KeepAnchor);
        scan(start, cursor.selectedText());
    } else {
        rescan();
    }
    refresh_later();
}

void MemoView::contents_changed() {
    QTextDocument* document = m_memo->document();
    if (document->isEmpty()) {
        m_follow = true;
        m_pinned = false;
        m_cut_pending = false;
        m_anchor_position = m_anchor_line = 0;
        m_cut_characters = 0;
        m_matches.clear();
        m_current.reset();
        refresh_later();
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
    if (m_bar && m_bar->isVisible())
        refresh_later();
}

void MemoView::keep_anchor(int value) {
    const QTextBlock block = m_memo->document()->findBlockByLineNumber(value);
    if (!block.isValid()) {
        m_anchor_position = m_anchor_line = 0;
        return;
    }
    m_anchor_position = block.position();
    m_anchor_line = value - block.firstLineNumber();
    if (m_bar && m_bar->isVisible())
        refresh_later();
}

int MemoView::anchor_value() const {
    const QTextBlock block = m_memo->document()->findBlock(m_anchor_position);
    if (!block.isValid())
        return 0;
    return block.firstLineNumber() + std::clamp(m_anchor_line, 0, std::max(0, block.lineCount() - 1));
}

void MemoView::restore_anchor() {
    QScrollBar* bar = m_memo->verticalScrollBar();
    const int value = anchor_value();
    if (bar->value() == value)
        return;
    m_restoring = true;
    bar->setValue(value);
    m_restoring = false;
}

bool MemoView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_memo && event->type() == QEvent::Resize && m_bar)
        place_bar();
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            step(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close_find();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- Find -------------------------------------------------------------------------------------

void MemoView::make_bar() {
    const QString name = m_memo->objectName();
    auto* bar = new QFrame(m_memo);
    bar->setObjectName(name + QStringLiteral("_find"));
    bar->setFrameShape(QFrame::StyledPanel);
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    m_text = new QLineEdit(bar);
    m_text->setObjectName(name + QStringLiteral("_find_text"));
    m_text->setPlaceholderText(QStringLiteral("查找"));
    m_text->setClearButtonEnabled(true);
    m_text->installEventFilter(this);
    m_count = new QLabel(QStringLiteral("0/0"), bar);
    m_count->setObjectName(name + QStringLiteral("_find_count"));
    row->addWidget(m_text, 1);
    row->addWidget(m_count);
    connect(m_text, &QLineEdit::textChanged, this, &MemoView::text_edited);
    m_bar = bar;
}

void MemoView::place_bar() {
    const QRect view = m_memo->viewport()->geometry();
    const int width = std::min(view.width() - 8, 320);
    const int height = m_bar->sizeHint().height();
    m_bar->setGeometry(view.right() - width - 3, view.bottom() - height - 3, width, height);
}

void MemoView::open_find() {
    if (!m_bar)
        make_bar();
    // A selection of one line is what the reader looks for.
    const QString selected = m_memo->textCursor().selectedText();
    const bool was_open = m_bar->isVisible();
    m_close->setEnabled(true);
    place_bar();
    m_bar->show();
    m_bar->raise();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) && selected != m_text->text())
        m_text->setText(selected);
    else if (!was_open)
        text_edited(m_text->text());
    m_text->setFocus();
    m_text->selectAll();
}

void MemoView::close_find() {
    if (!m_bar || !m_bar->isVisible())
        return;
    m_bar->hide();
    m_close->setEnabled(false);
    m_needle.clear();
    m_matches.clear();
    m_current.reset();
    m_memo->setExtraSelections({});
    // The view stays where it is; at the end it follows again.
    m_pinned = false;
    m_follow = m_memo->verticalScrollBar()->value() >= m_memo->verticalScrollBar()->maximum();
    m_memo->setFocus();
}

void MemoView::find_next() {
    if (!m_bar || !m_bar->isVisible())
        return open_find();
    step(true);
}

void MemoView::find_previous() {
    if (!m_bar || !m_bar->isVisible())
        return open_find();
    step(false);
}

void MemoView::text_edited(const QString& text) {
    m_needle = folded(text);
    rescan();
    if (m_matches.empty()) {
        m_current.reset();
        refresh();
        return;
    }
    // The first match from the current one on (so that typing on keeps the place), else from the
    // top of the view, wrapping around.
    const qint64 top = m_cut_characters + m_memo->cursorForPosition(QPoint(0, 0)).block().position();
    const qint64 from = m_current.value_or(top);
    const auto next = std::lower_bound(m_matches.begin(), m_matches.end(), from);
    m_current = next != m_matches.end() ? *next : m_matches.front();
    show_current();
}

void MemoView::rescan() {
    m_matches.clear();
    if (m_needle.isEmpty()) {
        m_current.reset();
        return;
    }
    // One copy of the text, folded in place and searched: a memo at its cap takes some 50 ms.
    scan(0, m_memo->document()->toRawText());
    if (m_current && !std::binary_search(m_matches.begin(), m_matches.end(), *m_current))
        m_current.reset();
}

void MemoView::scan(int from, QString text) {
    fold_in_place(text);
    const QStringView view(text);
    for (qsizetype at = view.indexOf(m_needle); at >= 0; at = view.indexOf(m_needle, at + m_needle.size()))
        m_matches.push_back(m_cut_characters + from + at);
}

void MemoView::step(bool forward) {
    if (m_matches.empty()) {
        refresh();
        return;
    }
    if (!m_current) {
        text_edited(m_text->text());
        return;
    }
    if (forward) {
        const auto next = std::upper_bound(m_matches.begin(), m_matches.end(), *m_current);
        m_current = next != m_matches.end() ? *next : m_matches.front();
    } else {
        const auto at = std::lower_bound(m_matches.begin(), m_matches.end(), *m_current);
        m_current = at != m_matches.begin() ? *(at - 1) : m_matches.back();
    }
    show_current();
}

void MemoView::show_current() {
    const int position = static_cast<int>(*m_current - m_cut_characters);
    QTextCursor cursor(m_memo->document());
    cursor.setPosition(position);
    cursor.setPosition(position + static_cast<int>(m_needle.size()), QTextCursor::KeepAnchor);
    m_restoring = true;
    m_memo->setTextCursor(cursor);
    m_memo->centerCursor();
    m_restoring = false;
    keep_anchor(m_memo->verticalScrollBar()->value());
    // The view holds at the match, also when it is among the newest lines.
    m_pinned = true;
    m_follow = false;
    refresh();
}

void MemoView::refresh_later() {
    if (m_refresh_scheduled)
        return;
    m_refresh_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_refresh_scheduled = false;
        refresh();
    });
}

void MemoView::refresh() {
    if (!m_bar || !m_bar->isVisible())
        return;
    const auto total = static_cast<qsizetype>(m_matches.size());
    qsizetype index = 0;
    if (m_current)
        index = std::lower_bound(m_matches.begin(), m_matches.end(), *m_current) - m_matches.begin() + 1;
    m_count->setText(QStringLiteral("%1/%2").arg(index).arg(total));

    QList<QTextEdit::ExtraSelection> selections;
    if (!m_matches.empty()) {
        const QRect view = m_memo->viewport()->rect();
        const QTextBlock first = m_memo->cursorForPosition(view.topLeft()).block();
        const QTextBlock last = m_memo->cursorForPosition(view.bottomRight()).block();
        const qint64 begin = m_cut_characters + first.position();
        const qint64 end = m_cut_characters + last.position() + last.length();
        QTextCharFormat match;
        match.setBackground(QColor(0xff, 0xee, 0x58));
        QTextCharFormat current = match;
        current.setBackground(QColor(0xff, 0x98, 0x00));
        for (auto at = std::lower_bound(m_matches.begin(), m_matches.end(), begin);
             at != m_matches.end() && *at < end && selections.size() < kMostHighlighted; ++at) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(m_memo->document());
            selection.cursor.setPosition(static_cast<int>(*at - m_cut_characters));
            selection.cursor.setPosition(static_cast<int>(*at - m_cut_characters + m_needle.size()),
                                         QTextCursor::KeepAnchor);
            selection.format = m_current && *at == *m_current ? current : match;
            selections << selection;
        }
    }
    m_memo->setExtraSelections(selections);
}

} // namespace marovex::gui
