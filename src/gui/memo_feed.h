#pragma once

#include <QString>

#include <deque>
#include <utility>

class QPlainTextEdit;
class QTextBlock;

namespace marovex::gui {

// A memo of the activity log keeps its newest kMemoMaxLines lines, and fewer when they are long
// (at most kMemoMaxCharacters).
inline constexpr int kMemoMaxLines = 200000;
inline constexpr int kMemoMaxCharacters = 32 * 1024 * 1024;
// The most lines a memo takes, or cuts, in one step of the event loop.
inline constexpr int kMemoSliceLines = 2000;

// The lines that appending `text` adds to a memo that is not empty: the memo starts a new line
// at CR, LF, CR LF and the paragraph separator.
int line_count(const QString& text);

// The lines on their way into one memo, and the memo's caps.
//
// The activity log adds its batches here and appends them to the memo in slices, so that no
// step of the event loop inserts more than a slice into one memo. What waits is held to the same
// caps as the memo itself: a line that newer ones would cut from the memo as soon as they arrive
// is dropped before it ever enters the memo's text, and the memo ends up with the same newest
// lines as if each had been appended.
class MemoFeed {
public:
    explicit MemoFeed(QPlainTextEdit* memo) : m_memo(memo) {}

    QPlainTextEdit* memo() const { return m_memo; }
    bool has_work() const { return !m_chunks.empty(); }

    // Lines joined by line feeds; `lines` is line_count(text).
    void add(const QString& text, int lines);
    // One step of at most kMemoSliceLines lines: the oldest lines that wait are appended, or, at
    // the cap, the memo's oldest lines go to make room for them.
    void step();
    // Every line that waits, appended at once, and the memo held exactly to its caps.
    void append_all();
    // The lines that wait go (the memo is cleared).
    void drop();

private:
    struct Chunk {
        QString text;
        int lines;
    };
    void hold_to_caps();
    // The oldest `most` lines that wait (all with a negative `most`), joined, and their count.
    std::pair<QString, int> take(int most);
    // Appends `block` of `block_lines` lines, cutting the oldest lines first to stay within the
    // caps.
    void write(const QString& block, int block_lines);
    void cut_front(int lines);
    // The lines before `first_kept` go (all of them when it is not valid).
    void cut_before(const QTextBlock& first_kept);
    int lines_held() const;

    QPlainTextEdit* m_memo;
    std::deque<Chunk> m_chunks;
    qint64 m_lines = 0;
    qint64 m_characters = 0; // with a line break after each chunk
};

} // namespace marovex::gui
