/*
 * Searches a memo's text while lines are appended and cut, and shows the matches through a small
 * bar laid over it. Typing in the bar and changes of the document lead to scan(), which adds
 * positions to m_matches; text_edited() and step() pick m_current among them, show_current() moves
 * the view there, and refresh() redraws the count and highlights. A stored position also counts
 * the characters cut from the front since the text was last empty, so m_cut_characters is
 * subtracted before it is used in the document. m_matches stays in ascending order, which the
 * binary searches rely on.
 */
#include "gui/memo_find.h"

#include "gui/held_view.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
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
    // data() detaches a shared string once, ahead of the loop, so other holders of the text keep
    // it unfolded.
    QChar* c = text.data();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t unit = c[i].unicode();
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                c[i] = QChar(static_cast<char16_t>(unit + (u'a' - u'A')));
        } else if (!QChar::isSurrogate(unit)) {
            // A folded value above 0xFFFF would take two units and shift all later positions, so
            // such a unit stays as it is. Surrogate halves are skipped too, hence letters stored
            // as pairs match only in the same case.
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

MemoFind::MemoFind(QPlainTextEdit* memo, HeldView* view) : QObject(memo), m_memo(memo), m_view(view) {
    connect(memo->document(), &QTextDocument::contentsChange, this, &MemoFind::contents_change);
    connect(memo->document(), &QTextDocument::contentsChanged, this, &MemoFind::contents_changed);
    // Highlights exist just for the blocks in view, so they are rebuilt when the view moves.
    connect(view, &HeldView::moved, this, [this] {
        if (m_bar && m_bar->isVisible())
            refresh_later();
    });
    memo->installEventFilter(this);

    // The bar is a child of the memo, so with this context the keys work with the focus in either,
    // and the same keys on another memo do not clash.
    auto shortcut = [memo](const QKeySequence& keys) {
        auto* s = new QShortcut(keys, memo);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        return s;
    };
    connect(shortcut(QKeySequence(Qt::CTRL | Qt::Key_F)), &QShortcut::activated, this, &MemoFind::open);
    connect(shortcut(QKeySequence(Qt::Key_F3)), &QShortcut::activated, this, &MemoFind::next);
    connect(shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3)), &QShortcut::activated, this, &MemoFind::previous);
    m_close = shortcut(QKeySequence(Qt::Key_Escape));
    m_close->setEnabled(false); // Esc means nothing to the memo while no bar is open
    connect(m_close, &QShortcut::activated, this, &MemoFind::close);
}

void MemoFind::contents_change(int from, int removed, int added) {
    if (from == 0 && added == 0 && removed > 0) {
        // The oldest lines were cut: so were the matches among them.
        m_cut_characters += removed;
        // The matches that stay need no renumbering: after a first cut of 500 characters, one
        // stored as 620 is still 620 and now lies at 120 in the document, while one stored as 480
        // goes.
        while (!m_matches.empty() && m_matches.front() < m_cut_characters)
            m_matches.pop_front();
        if (m_current && *m_current < m_cut_characters)
            m_current.reset();
        // No refresh is needed here: the document signals contentsChanged next, and
        // contents_changed() schedules it.
        return;
    }
    if (m_needle.isEmpty())
        return;
    QTextDocument* document = m_memo->document();
    // characterCount() includes the closing paragraph separator, so text ends at one less. A
    // change anywhere else could put matches between known ones, which appending to m_matches
    // cannot express, so it takes a full rescan.
    if (removed == 0 && from + added >= document->characterCount() - 1) {
        // Lines appended: a match may begin just before them when they continue a line.
        const int start = std::max(0, from - static_cast<int>(m_needle.size()) + 1);
        // With a find text of 5 characters and new text at 100, the scan starts at 96. A match at
        // 95 would lie wholly in the old text, searched before; one at 96 takes in the first new
        // character. So no match is listed twice and the order holds.
        QTextCursor cursor(document);
        cursor.setPosition(start);
        cursor.setPosition(std::min(from + added, document->characterCount() - 1), QTextCursor::KeepAnchor);
        scan(start, cursor.selectedText());
    } else {
        rescan();
    }
    refresh_later();
}

void MemoFind::contents_changed() {
    if (m_memo->document()->isEmpty()) {
        // The offset and the positions built on it are reset together, since the next text counts
        // from zero.
        m_cut_characters = 0;
        m_matches.clear();
        m_current.reset();
        refresh_later();
        return;
    }
    if (m_bar && m_bar->isVisible())
        refresh_later();
}

bool MemoFind::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_memo && event->type() == QEvent::Resize && m_bar)
        place_bar();
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            step(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MemoFind::make_bar() {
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
    connect(m_text, &QLineEdit::textChanged, this, &MemoFind::text_edited);
    m_bar = bar;
}

void MemoFind::place_bar() {
    // The viewport's geometry is in the memo's coordinates, as the bar's is, and leaves out the
    // scroll bars. A view 800 wide gives a bar of 320, one 200 wide a bar of 192.
    const QRect view = m_memo->viewport()->geometry();
    const int width = std::min(view.width() - 8, 320);
    const int height = m_bar->sizeHint().height();
    m_bar->setGeometry(view.right() - width - 3, view.bottom() - height - 3, width, height);
}

void MemoFind::open() {
    if (!m_bar)
        make_bar();
    // A selection of one line is what the reader looks for.
    const QString selected = m_memo->textCursor().selectedText();
    const bool was_open = m_bar->isVisible();
    m_close->setEnabled(true);
    place_bar();
    m_bar->show();
    m_bar->raise();
    // setText() emits textChanged, which runs text_edited(). An unchanged text emits nothing, so a
    // reopened bar searches by a direct call, close() having emptied the matches. The bar is shown
    // before this because refresh() ignores a hidden one.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) && selected != m_text->text())
        m_text->setText(selected);
    else if (!was_open)
        text_edited(m_text->text());
    m_text->setFocus();
    m_text->selectAll();
}

void MemoFind::close() {
    if (!m_bar || !m_bar->isVisible())
        return;
    m_bar->hide();
    m_close->setEnabled(false);
    // An empty m_needle makes contents_change() skip the search of appended text while the bar is
    // closed. The line edit keeps its text for the next open().
    m_needle.clear();
    m_matches.clear();
    m_current.reset();
    m_memo->setExtraSelections({});
    m_view->release();
    m_memo->setFocus();
}

void MemoFind::next() {
    // open() goes to a match by itself, so no step follows it.
    if (!m_bar || !m_bar->isVisible())
        return open();
    step(true);
}

void MemoFind::previous() {
    if (!m_bar || !m_bar->isVisible())
        return open();
    step(false);
}

void MemoFind::text_edited(const QString& text) {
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
    // rescan() has cleared m_current unless the new text still matches there, in which case the
    // search below finds that same match again.
    const qint64 from = m_current.value_or(top);
    const auto next = std::lower_bound(m_matches.begin(), m_matches.end(), from);
    m_current = next != m_matches.end() ? *next : m_matches.front();
    show_current();
}

void MemoFind::rescan() {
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

// Needs a folded, non-empty m_needle: an empty one would be found at the same place forever.
// Matches do not overlap, so "aa" in "aaaa" is found at 0 and 2.
void MemoFind::scan(int from, QString text) {
    fold_in_place(text);
    const QStringView view(text);
    for (qsizetype at = view.indexOf(m_needle); at >= 0; at = view.indexOf(m_needle, at + m_needle.size()))
        m_matches.push_back(m_cut_characters + from + at);
}

void MemoFind::step(bool forward) {
    if (m_matches.empty()) {
        refresh();
        return;
    }
    // The current match was cut or no longer fits the text, so the search starts afresh from the
    // top of the view.
    if (!m_current) {
        text_edited(m_text->text());
        return;
    }
    if (forward) {
        // With matches at 10, 40 and 90, forward from 90 wraps to 10, and backward from 10 wraps
        // to 90.
        const auto next = std::upper_bound(m_matches.begin(), m_matches.end(), *m_current);
        m_current = next != m_matches.end() ? *next : m_matches.front();
    } else {
        const auto at = std::lower_bound(m_matches.begin(), m_matches.end(), *m_current);
        m_current = at != m_matches.begin() ? *(at - 1) : m_matches.back();
    }
    show_current();
}

void MemoFind::show_current() {
    // Callers set m_current first; it is dereferenced unchecked.
    const int position = static_cast<int>(*m_current - m_cut_characters);
    QTextCursor cursor(m_memo->document());
    cursor.setPosition(position);
    cursor.setPosition(position + static_cast<int>(m_needle.size()), QTextCursor::KeepAnchor);
    // The view holds at the match, also when it is among the newest lines.
    m_view->hold_at([this, &cursor] {
        // Both calls can scroll the memo. Inside hold_at() the view takes that as its own move,
        // not as the reader scrolling away.
        m_memo->setTextCursor(cursor);
        m_memo->centerCursor();
    });
    refresh();
}

// Several changes in one turn of the event loop share a single refresh.
void MemoFind::refresh_later() {
    if (m_refresh_scheduled)
        return;
    m_refresh_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_refresh_scheduled = false;
        refresh();
    });
}

void MemoFind::refresh() {
    if (!m_bar || !m_bar->isVisible())
        return;
    const auto total = static_cast<qsizetype>(m_matches.size());
    qsizetype index = 0;
    // The index counts from 1, and 0 means no current match: with the second of three current, the
    // label reads 2/3.
    if (m_current)
        index = std::lower_bound(m_matches.begin(), m_matches.end(), *m_current) - m_matches.begin() + 1;
    m_count->setText(QStringLiteral("%1/%2").arg(index).arg(total));

    QList<QTextEdit::ExtraSelection> selections;
    if (!m_matches.empty()) {
        const QRect view = m_memo->viewport()->rect();
        const QTextBlock first = m_memo->cursorForPosition(view.topLeft()).block();
        const QTextBlock last = m_memo->cursorForPosition(view.bottomRight()).block();
        const qint64 begin = m_cut_characters + first.position();
        // length() includes the block's separator, so this is one past the last block in view.
        const qint64 end = m_cut_characters + last.position() + last.length();
        QTextCharFormat match;
        match.setBackground(QColor(0xff, 0xee, 0x58));
        QTextCharFormat current = match;
        current.setBackground(QColor(0xff, 0x98, 0x00));
        // The binary search skips straight to the view, so the cost follows what is on screen, not
        // the total number of matches.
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
    // Set even when the list is empty, which removes the earlier highlights.
    m_memo->setExtraSelections(selections);
}

} // namespace marovex::gui
