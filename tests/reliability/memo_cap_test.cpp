// The memos' caps under a flood: the newest 200,000 lines, and no more than 32 million characters
// when the lines are long, with the oldest lines dropped whole.
#include "gui/activity_log.h"
#include "gui/memo_feed.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>

using marovex::gui::ActivityLog;
using marovex::gui::kMemoMaxCharacters;
using marovex::gui::kMemoMaxLines;
using marovex::gui::MemoFeed;

namespace {

class MemoCapTest : public ::testing::Test {
protected:
    // The memo line without its "hh:mm:ss " stamp.
    static QString text_of(const QTextBlock& block) { return block.text().mid(9); }

    QPlainTextEdit mmo1, mmo2, mmo_info;
    ActivityLog log{&mmo1, &mmo2, &mmo_info};
};

TEST_F(MemoCapTest, keepsTheNewestLinesCountingEveryLineBreakInside) {
    const int total = kMemoMaxLines + 10;
    for (int i = 0; i < total; ++i) {
        log.add_mmo_info("line " + std::to_string(i));
        if (i % 1000 == 0)
            log.flush(); // batches as the event loop makes them
    }
    // One more line that the memo shows as four: CR, LF and CR LF each start a line.
    log.add_mmo_info("a\rb\nc\r\nd");
    log.flush();
    for (QPlainTextEdit* memo : {&mmo1, &mmo2}) {
        QTextDocument* document = memo->document();
        ASSERT_EQ(document->blockCount(), kMemoMaxLines);
        EXPECT_EQ(text_of(document->firstBlock()), QStringLiteral("line %1").arg(total - kMemoMaxLines + 4));
        EXPECT_EQ(document->lastBlock().text(), QStringLiteral("d"));
        EXPECT_EQ(text_of(document->findBlockByNumber(kMemoMaxLines - 5)), QStringLiteral("line %1").arg(total - 1));
    }
}

TEST_F(MemoCapTest, longLinesAreDroppedWholeAtTheCharacterCap) {
    const std::string filler(4000, 'F');
    const int total = kMemoMaxCharacters / 4000 + 1000;
    for (int i = 0; i < total; ++i) {
        log.add_mmo_info(std::to_string(i) + ":" + filler);
        if (i % 100 == 0)
            log.flush();
    }
    log.flush();
    for (QPlainTextEdit* memo : {&mmo1, &mmo2}) {
        QTextDocument* document = memo->document();
        EXPECT_LE(document->characterCount(), kMemoMaxCharacters);
        EXPECT_GT(document->characterCount(), kMemoMaxCharacters - 2 * 4020);
        EXPECT_TRUE(text_of(document->lastBlock()).startsWith(QStringLiteral("%1:F").arg(total - 1)));
        // The first line kept is whole: its stamp, its number, all its filler.
        const QString first = text_of(document->firstBlock());
        EXPECT_EQ(first.size() - first.indexOf(QLatin1Char(':')) - 1, 4000) << first.left(20).toStdString();
        EXPECT_EQ(document->blockCount() - 1, (total - 1) - first.left(first.indexOf(QLatin1Char(':'))).toInt());
    }
}

// What waits for a memo is held to its caps before it is appended: of chunks that together pass
// the cap, the newest lines arrive whole, counted by every kind of line break.
TEST(MemoFeedTest, holdsWhatWaitsToTheCapsAndAppendsTheNewestLinesWhole) {
    QPlainTextEdit memo;
    MemoFeed feed(&memo);
    auto chunk = [](int from, int count, const char* separator) {
        QStringList lines;
        for (int i = from; i < from + count; ++i)
            lines << QStringLiteral("line %1").arg(i);
        return lines.join(QString::fromLatin1(separator));
    };
    int next = 0;
    for (const char* separator : {"\n", "\r\n", "\r"}) {
        for (int i = 0; i < 30; ++i, next += 3001)
            feed.add(chunk(next, 3001, separator), 3001);
    }
    feed.append_all();
    QTextDocument* document = memo.document();
    ASSERT_EQ(document->blockCount(), kMemoMaxLines);
    EXPECT_EQ(document->firstBlock().text(), QStringLiteral("line %1").arg(next - kMemoMaxLines));
    EXPECT_EQ(document->lastBlock().text(), QStringLiteral("line %1").arg(next - 1));

    // Long lines: the character cap, whole lines.
    memo.clear();
    const QString filler(4000, QLatin1Char('F'));
    const int total = kMemoMaxCharacters / 4000 + 500;
    for (int i = 0; i < total; i += 100) {
        QStringList lines;
        for (int k = i; k < i + 100; ++k)
            lines << QStringLiteral("%1:").arg(k) + filler;
        feed.add(lines.join(QLatin1Char('\n')), 100);
    }
    feed.append_all();
    EXPECT_LE(document->characterCount(), kMemoMaxCharacters);
    EXPECT_GT(document->characterCount(), kMemoMaxCharacters - 2 * 4010);
    const QString first = document->firstBlock().text();
    EXPECT_EQ(first.size() - first.indexOf(QLatin1Char(':')) - 1, 4000);
    const int last = (total - 1) / 100 * 100 + 99;
    EXPECT_TRUE(document->lastBlock().text().startsWith(QStringLiteral("%1:F").arg(last)));
    EXPECT_EQ(document->blockCount() - 1, last - first.left(first.indexOf(QLatin1Char(':'))).toInt());
}

// Without flush(), as the event loop takes a flood: the shown memo in steps, cutting its oldest
// lines to make room; the one not shown once it is shown. Both end with the newest lines, whole.
TEST_F(MemoCapTest, aFloodReachesTheShownMemoInStepsAndTheOtherOnceShown) {
    mmo1.show();
    const int total = kMemoMaxLines + 30000;
    for (int i = 0; i < total; ++i) {
        log.add_mmo_info("line " + std::to_string(i));
        if (i % 10000 == 9999)
            QTest::qWait(30); // a batch, and some steps
    }
    auto holds_newest = [&](QPlainTextEdit& memo) {
        const QTextDocument* document = memo.document();
        return document->blockCount() == kMemoMaxLines &&
               text_of(document->lastBlock()) == QStringLiteral("line %1").arg(total - 1);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return holds_newest(mmo1); }, 60000));
    EXPECT_EQ(text_of(mmo1.document()->firstBlock()), QStringLiteral("line %1").arg(total - kMemoMaxLines));
    mmo2.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holds_newest(mmo2); }, 60000));
    EXPECT_EQ(text_of(mmo2.document()->firstBlock()), QStringLiteral("line %1").arg(total - kMemoMaxLines));
    EXPECT_EQ(text_of(mmo2.document()->findBlockByNumber(kMemoMaxLines / 2)),
              QStringLiteral("line %1").arg(total - kMemoMaxLines / 2));
}

} // namespace
