// The memos of the real window as a reader uses them while lines arrive: a view scrolled away from
// the newest line holds (also when the oldest lines are cut at the cap) and follows again at the
// end; Ctrl+F finds with next, previous, the count, the highlighting and Esc; selecting and
// copying still work. Runs offscreen in a private network namespace.
#include "window_harness.h"

#include "gui/activity_log.h"
#include "gui/memo_view.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QWheelEvent>

using marovex::gui::MemoView;
using marovex::testing::WindowHarness;

namespace {

class MemoTest : public WindowHarness {
protected:
    void SetUp() override {
        WindowHarness::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Shows the memo's page and empties the memos (after the run's first line, which names the
    // log file).
    void open(QPlainTextEdit* memo) {
        for (int page = 0; page < ui().PageControl1->count(); ++page)
            if (ui().PageControl1->widget(page)->isAncestorOf(memo))
                ui().PageControl1->setCurrentIndex(page);
        window->activity_log().add_mmo_info_utf8("start");
        window->activity_log().clear_mmo1();
        window->activity_log().clear_mmo2();
        window->activity_log().clear_mmo_info();
        memo->setFocus();
    }

    // Lines "<prefix> <from>" ... "<prefix> <from + count - 1>", in one event-loop turn; to the
    // upgrade memo untimed, to the others through the activity log.
    void add_lines(QPlainTextEdit* memo, int from, int count, const QString& prefix = QStringLiteral("line")) {
        auto& log = window->activity_log();
        for (int i = from; i < from + count; ++i) {
            const QString text = QStringLiteral("%1 %2").arg(prefix).arg(i);
            if (memo == ui().mmo_info)
                log.add_upgrade_info(text);
            else
                log.add_mmo_info_utf8(text.toStdString());
        }
        log.flush();
        QCoreApplication::processEvents();
    }

    // The text of the line at the top (or the bottom) of the view, without the memo's time stamp.
    static QString line_at(QPlainTextEdit* memo, bool top) {
        const QRect view = memo->viewport()->rect();
        const QString text = memo->cursorForPosition(top ? view.topLeft() : view.bottomLeft()).block().text();
        return memo->objectName() == QStringLiteral("mmo_info") ? text : text.mid(9);
    }
    static bool at_end(QPlainTextEdit* memo) {
        return memo->verticalScrollBar()->value() == memo->verticalScrollBar()->maximum();
    }
    static MemoView* view_of(QPlainTextEdit* memo) { return memo->findChild<MemoView*>(); }
    // The reader turns the mouse wheel towards the older lines, `notches` steps.
    static void wheel_up(QPlainTextEdit* memo, int notches) {
        const QPointF at = memo->viewport()->rect().center();
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo->viewport(), &wheel);
        }
    }
    static void to_end(QPlainTextEdit* memo) {
        memo->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    }
};

class HeldViewTest : public MemoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldViewTest, scrolledUpTheViewStaysWhileLinesArriveAndFollowsAgainAtTheEnd) {
    auto* memo = window->findChild<QPlainTextEdit*>(QString::fromLatin1(GetParam()));
    ASSERT_NE(memo, nullptr);
    open(memo);
    add_lines(memo, 0, 500);
    ASSERT_TRUE(at_end(memo));
    EXPECT_EQ(line_at(memo, false), QStringLiteral("line 499"));
    ASSERT_TRUE(view_of(memo)->following());

    wheel_up(memo, 10);
    const QString reading = line_at(memo, true);
    const int value = memo->verticalScrollBar()->value();
    EXPECT_FALSE(view_of(memo)->following());
    add_lines(memo, 500, 300);
    EXPECT_EQ(line_at(memo, true), reading) << "new lines moved the view";
    EXPECT_EQ(memo->verticalScrollBar()->value(), value);
    EXPECT_EQ(memo->document()->blockCount(), 800) << "the lines keep arriving";
    if (memo != ui().mmo_info) {
        QPlainTextEdit* other = memo == ui().mmo1 ? ui().mmo2 : ui().mmo1;
        EXPECT_EQ(other->document()->lastBlock().text().mid(9), QStringLiteral("line 799")) << "the other memo";
    }

    to_end(memo);
    EXPECT_TRUE(view_of(memo)->following());
    add_lines(memo, 800, 50);
    EXPECT_TRUE(at_end(memo));
    EXPECT_EQ(line_at(memo, false), QStringLiteral("line 849"));
}

INSTANTIATE_TEST_SUITE_P(Memos, HeldViewTest, ::testing::Values("mmo1", "mmo_info", "mmo2"),
                         [](const auto& info) { return std::string(info.param); });

// At the cap every batch cuts as many of the oldest lines as it brings: the line under the
// reader's eyes stays at the top, until it is cut itself.
TEST_F(MemoTest, heldViewStaysWhenTheOldestLinesAreCutAtTheCap) {
    QPlainTextEdit* memo = ui().mmo_info;
    open(memo);
    for (int from = 0; from < marovex::gui::kMemoMaxLines; from += 20000)
        add_lines(memo, from, 20000);
    ASSERT_EQ(memo->document()->blockCount(), marovex::gui::kMemoMaxLines);
    memo->verticalScrollBar()->setValue(150000);
    const QString reading = line_at(memo, true);
    ASSERT_EQ(reading, QStringLiteral("line 150000"));

    add_lines(memo, 200000, 1000);
    ASSERT_EQ(memo->document()->blockCount(), marovex::gui::kMemoMaxLines);
    EXPECT_EQ(memo->document()->firstBlock().text(), QStringLiteral("line 1000")) << "the oldest lines went";
    EXPECT_EQ(line_at(memo, true), reading);
    EXPECT_EQ(memo->verticalScrollBar()->value(), 149000);
    add_lines(memo, 201000, 30000);
    EXPECT_EQ(line_at(memo, true), reading);
    EXPECT_FALSE(view_of(memo)->following());

    // The oldest line in view is cut: the view keeps the oldest line there is.
    memo->verticalScrollBar()->setValue(0);
    add_lines(memo, 231000, 10);
    EXPECT_EQ(line_at(memo, true), QStringLiteral("line 31010"));
    EXPECT_FALSE(view_of(memo)->following());

    to_end(memo);
    add_lines(memo, 231010, 10);
    EXPECT_TRUE(at_end(memo));
    EXPECT_EQ(line_at(memo, false), QStringLiteral("line 231019"));
}

// 300 lines; "Needle" stands in lines 10, 60, ..., 260, in changing case.
class FindTest : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        memo = ui().mmo1;
        open(memo);
        auto& log = window->activity_log();
        for (int i = 0; i < 300; ++i) {
            const std::string needle = i % 100 == 10 ? " NEEDLE" : i % 50 == 10 ? " needle" : "";
            log.add_mmo_info_utf8("line " + std::to_string(i) + needle);
        }
        log.flush();
    }

    void press(int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }
    // The line of the current match (the memo's selection), without its time stamp.
    int current_line() const { return memo->document()->findBlock(memo->textCursor().selectionStart()).blockNumber(); }
    QString count() const { return view_of(memo)->find_count()->text(); }
    bool current_in_view() const {
        return memo->viewport()->rect().contains(memo->cursorRect(memo->textCursor()).center());
    }

    QPlainTextEdit* memo = nullptr;
};

TEST_F(FindTest, ctrlFOpensTheBarOverTheMemoAndEnterF3AndShiftF3StepThroughTheMatches) {
    const QRect memo_geometry = memo->geometry();
    press(Qt::Key_F, Qt::ControlModifier);
    MemoView* view = view_of(memo);
    QWidget* bar = view->find_bar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->parentWidget(), memo);
    EXPECT_EQ(bar->objectName(), QStringLiteral("mmo1_find"));
    EXPECT_GT(bar->geometry().top(), memo->height() / 2) << "over the bottom of the memo";
    EXPECT_LE(bar->geometry().bottom(), memo->height());
    EXPECT_EQ(memo->geometry(), memo_geometry) << "the page's layout stays";
    EXPECT_EQ(QApplication::focusWidget(), view->find_text());

    // Typing finds from the view on (at the end: none after it, so the first), ignoring case.
    QTest::keyClicks(view->find_text(), QStringLiteral("needle"));
    EXPECT_EQ(count(), QStringLiteral("1/6"));
    EXPECT_EQ(current_line(), 10);
    EXPECT_EQ(memo->textCursor().selectedText(), QStringLiteral("NEEDLE"));
    EXPECT_TRUE(current_in_view());
    const QList<QTextEdit::ExtraSelection> marked = memo->extraSelections();
    ASSERT_FALSE(marked.isEmpty()) << "the matches in view are highlighted";
    for (const QTextEdit::ExtraSelection& selection : marked)
        EXPECT_EQ(selection.cursor.selectedText().toLower(), QStringLiteral("needle"));

    press(Qt::Key_Return);
    EXPECT_EQ(count(), QStringLiteral("2/6"));
    EXPECT_EQ(current_line(), 60);
    EXPECT_TRUE(current_in_view());
    press(Qt::Key_F3);
    EXPECT_EQ(count(), QStringLiteral("3/6"));
    EXPECT_EQ(current_line(), 110);
    press(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(count(), QStringLiteral("2/6"));
    press(Qt::Key_F3, Qt::ShiftModifier);
    press(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(count(), QStringLiteral("6/6")) << "previous wraps to the last";
    EXPECT_EQ(current_line(), 260);
    press(Qt::Key_F3);
    EXPECT_EQ(count(), QStringLiteral("1/6")) << "next wraps to the first";

    // The view holds at the match while lines arrive; the new match is counted.
    press(Qt::Key_F3);
    const QString reading = line_at(memo, true);
    add_lines(memo, 300, 100, QStringLiteral("more needle"));
    EXPECT_EQ(line_at(memo, true), reading);
    EXPECT_EQ(current_line(), 60);
    EXPECT_EQ(count(), QStringLiteral("2/106"));
    // Also at a match among the newest lines, where the view stands at the end.
    press(Qt::Key_F3, Qt::ShiftModifier);
    press(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(count(), QStringLiteral("106/106"));
    ASSERT_TRUE(at_end(memo));
    const QString newest = line_at(memo, true);
    add_lines(memo, 400, 50, QStringLiteral("tail"));
    EXPECT_EQ(line_at(memo, true), newest);
    EXPECT_FALSE(at_end(memo));
    EXPECT_EQ(current_line(), 399);

    // A text that is nowhere.
    view->find_text()->setText(QStringLiteral("haystack"));
    EXPECT_EQ(count(), QStringLiteral("0/0"));
    EXPECT_TRUE(memo->extraSelections().isEmpty());
}

TEST_F(FindTest, escClosesTheBarAndTheFoundTextCanBeCopiedLikeAnySelection) {
    press(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(view_of(memo)->find_text(), QStringLiteral("needle"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(view_of(memo)->find_bar()->isVisible());
    EXPECT_TRUE(memo->extraSelections().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), memo);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("NEEDLE"));

    // The mouse selects a word as before, and Ctrl+C copies it.
    memo->verticalScrollBar()->setValue(0);
    QTextCursor inside(memo->document()->findBlockByNumber(3));
    inside.setPosition(inside.position() + 10); // "hh:mm:ss l|ine 3"
    const QPoint at = memo->cursorRect(inside).center();
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(memo->textCursor().selectedText(), QStringLiteral("line"));
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line"));

    // Reopened on a selection, the bar looks for it.
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(view_of(memo)->find_text()->text(), QStringLiteral("line"));
    EXPECT_EQ(count().section(QLatin1Char('/'), 1), QStringLiteral("300"));
}

} // namespace
