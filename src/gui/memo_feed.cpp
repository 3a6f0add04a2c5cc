#include "gui/memo_feed.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <limits>

namespace marovex::gui {

namespace {

// The start of the line after the one that holds `from`, or -1 when that line is the last.
qsizetype next_line(const QString& text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r'))
            return i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? i + 2 : i + 1;
        if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator)
            return i + 1;
    }
    return -1;
}

// The start of the line `count` lines after the first, or -1 when `text` has no more than that.
qsizetype after_lines(const QString& text, qint64 count) {
    qsizetype at = 0;
    for (qint64 i = 0; i < count && at >= 0; ++i)
        at = next_line(text, at);
    return at;
}

// Where the line break that ends just before `line_start` begins (CR LF is two characters).
qsizetype break_start(const QString& text, qsizetype line_start) {
    return line_start >= 2 && text[line_start - 1] == QLatin1Char('\n') && text[line_start - 2] == QLatin1Char('\r')
               ? line_start - 2
               : line_start - 1;
}

} // namespace

int line_count(const QString& text) {
    int lines = 1;
    for (qsizetype at = next_line(text, 0); at >= 0; at = next_line(text, at))
        ++lines;
    return lines;
}

void MemoFeed::add(const QString& text, int lines) {
    m_chunks.push_back({text, lines});
    m_lines += lines;
    m_characters += text.size() + 1;
    hold_to_caps();
}

void MemoFeed::hold_to_caps() {
    while (!m_chunks.empty() && (m_lines > kMemoMaxLines || m_characters > kMemoMaxCharacters)) {
        Chunk& first = m_chunks.front();
        const qint64 over_lines = m_lines - kMemoMaxLines;
        const qint64 over_characters = m_characters - kMemoMaxCharacters;
        // The oldest lines go whole: enough of them for both caps.
        qsizetype cut = 0;
        qint64 cut_lines = 0;
        if (over_lines > 0 && first.lines > over_lines) {
            cut = after_lines(first.text, over_lines);
            cut_lines = over_lines;
        } else if (over_lines > 0) {
            cut = -1;
        }
        while (cut >= 0 && cut < over_characters) {
            cut = next_line(first.text, cut);
            ++cut_lines;
        }
        if (cut < 0) {
            m_lines -= first.lines;
            m_characters -= first.text.size() + 1;
            m_chunks.pop_front();
            continue;
        }
        m_lines -= cut_lines;
        m_characters -= cut;
        first.text.remove(0, cut);
        first.lines -= static_cast<int>(cut_lines);
    }
}

std::pair<QString, int> MemoFeed::take(int most) {
    const int limit = most < 0 ? std::numeric_limits<int>::max() : most;
    QString block;
    int lines = 0;
    while (!m_chunks.empty() && lines < limit) {
        Chunk& first = m_chunks.front();
        const int room = limit - lines;
        QString part;
        int part_lines = first.lines;
        if (first.lines <= room) {
            part = std::move(first.text);
            m_characters -= part.size() + 1;
            m_chunks.pop_front();
        } else {
            const qsizetype rest = after_lines(first.text, room);
            part = first.text.left(break_start(first.text, rest));
            part_lines = room;
            m_characters -= rest;
            first.text.remove(0, rest);
            first.lines -= room;
        }
        m_lines -= part_lines;
        if (lines > 0)
            block += QLatin1Char('\n');
        if (lines == 0)
            block = std::move(part);
        else
            block += part;
        lines += part_lines;
    }
    return {block, lines};
}

void MemoFeed::append_all() {
    if (m_chunks.empty())
        return;
    const auto [block, lines] = take(-1);
    write(block, lines);
}

int MemoFeed::lines_held() const {
    const QTextDocument* document = m_memo->document();
    return document->isEmpty() ? 0 : document->blockCount();
}

void MemoFeed::step() {
    if (m_chunks.empty())
        return;
    // At the cap a step cuts or appends, never both: each costs about the same per line, and
    // each cut makes the text document copy its whole text once (it compacts what the cut left
    // unreachable). The cut makes room for the slice that waits, and no more; the next step
    // appends that slice, so that after it the memo is at its cap again.
    const qint64 next = std::min<qint64>(m_lines, kMemoSliceLines);
    const qint64 room_needed = lines_held() + next - kMemoMaxLines;
    if (room_needed > 0) {
        cut_front(static_cast<int>(room_needed));
        return;
    }
    const auto [block, lines] = take(kMemoSliceLines);
    write(block, lines);
}

void MemoFeed::cut_front(int lines) { cut_before(m_memo->document()->findBlockByNumber(lines)); }

void MemoFeed::cut_before(const QTextBlock& first_kept) {
    if (!first_kept.isValid()) {
        m_memo->clear();
    } else if (first_kept.position() > 0) {
        QTextCursor cursor(m_memo->document());
        cursor.setPosition(first_kept.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

void MemoFeed::drop() {
    m_chunks.clear();
    m_lines = 0;
    m_characters = 0;
}

void MemoFeed::write(const QString& block, int block_lines) {
    // The oldest lines go first, in one step, so that the new ones fit under both caps. Qt's own
    // line cap would drop them one block at a time and lay each out before it goes, which at the
    // cap costs more than the appending itself. The character cap keeps a flood of long lines
    // (200,000 of a few thousand characters each) from taking gigabytes.
    QTextDocument* document = m_memo->document();
    if (!document->isEmpty()) {
        const int excess_lines = document->blockCount() + block_lines - kMemoMaxLines;
        const qsizetype excess_characters = document->characterCount() + block.size() + 1 - kMemoMaxCharacters;
        QTextBlock first_kept = excess_lines > 0 ? document->findBlockByNumber(excess_lines) : document->firstBlock();
        while (first_kept.isValid() && first_kept.position() < excess_characters)
            first_kept = first_kept.next();
        cut_before(first_kept);
    }
    m_memo->appendPlainText(block);
}

} // namespace marovex::gui
