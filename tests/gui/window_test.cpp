// The window as the technician first sees it, the error box, the file dialog, closing while a box is
// up, the clear buttons and start-up with a log port already taken. Runs offscreen in a private
// network namespace.
#include "fake_dialogs.h"

#include "app/main_window.h"
#include "base/gbk_codec.h"
#include "gui/dialogs.h"
#include "ui_frm_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using marovex::app::kLogFileLine;
using marovex::app::Tfrm_main;
using marovex::testing::FakeDialogs;

namespace {

// The log file is written in GBK while the literals here are UTF-8, so file lines are converted
// before they are compared. A trailing carriage return is kept.
std::string base_utf8(const QByteArray& gbk) { return marovex::base::utf8_from_gbk(gbk.toStdString()); }

// Builds a new window for each test, with dialogs that record their boxes instead of showing them.
// Each test thus begins with the opening texts and a new log.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
        window->show();
        // Geometry and simulated clicks depend on a window that is really on screen, so the tests
        // start only once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Gives null both for a missing name and for a widget of another class. The failure is
    // recorded with the name, which tells entries apart in the loops below.
    template <class W> W* find(const char* name) {
        auto* widget = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The memo's lines, without the run's first activity line, which names the log file.
    QStringList lines(const char* memo) {
        QStringList lines = memo_lines(memo);
        // Skips the 9 characters of "hh:mm:ss " before looking for the naming text. Only the first
        // line is examined, so a memo without activity lines, such as mmo_info, comes back
        // unchanged.
        if (!lines.isEmpty() && lines.front().mid(9).startsWith(QString::fromUtf8(kLogFileLine)))
            lines.removeFirst();
        return lines;
    }
    QStringList memo_lines(const char* memo) {
        // Flushed first, so that lines added just before the call are in the memo when it is read.
        window->activity_log().flush();
        const QString text = find<QPlainTextEdit>(memo)->toPlainText();
        // Splitting an empty text would give a list with one empty string, and a cleared memo
        // would then count as one line.
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }

    // Declared before the window so that it is destroyed after it: the window's dialogs were given
    // this log.
    FakeDialogs::Log boxes;
    std::unique_ptr<Tfrm_main> window;
};

TEST_F(WindowTest, startsWithTheDesignedCaptionPageAndTexts) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Marovex V1.0.9  20200416"));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->size(), QSize(612, 522));
    EXPECT_EQ(window->ui().PageControl1->currentIndex(), 0);
    EXPECT_EQ(window->ui().PageControl1->tabText(0), QStringLiteral("【属性设置】"));
    EXPECT_EQ(window->ui().PageControl1->tabText(1), QStringLiteral("【程序升级】"));
    EXPECT_EQ(window->ui().PageControl1->tabText(2), QStringLiteral("【VELT】"));
    EXPECT_FALSE(find<QPushButton>("btn_update")->isEnabled());
    EXPECT_EQ(find<QLineEdit>("edt_nmask")->text(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(find<QLineEdit>("edt_ip2")->text(), QStringLiteral("192.168.1.249"));
    EXPECT_EQ(find<QLineEdit>("edt_resetPort")->text(), QStringLiteral("21003"));
    EXPECT_EQ(find<QLineEdit>("edt_updatePort")->text(), QStringLiteral("1234"));
    EXPECT_EQ(find<QComboBox>("ComboBox2")->currentIndex(), 0);
    // No entry is selected, yet the box shows a text. Index and text are therefore checked
    // separately; neither follows from the other.
    EXPECT_EQ(find<QComboBox>("ComboBox1")->currentIndex(), -1);
    EXPECT_EQ(find<QComboBox>("ComboBox1")->currentText(), QStringLiteral("不使用同步"));
    EXPECT_EQ(find<QLineEdit>("Edit2")->text(), QStringLiteral("15"));
    EXPECT_EQ(find<QComboBox>("cmb_IP")->count(), 0);
    EXPECT_TRUE(find<QComboBox>("cmb_IP")->isEditable());
    EXPECT_EQ(lines("mmo_info"), (QStringList{QStringLiteral("本程序适用于停车场设备烧写程序。"),
                                              QStringLiteral("设备上电后，点击“打开设备”按钮，成功后，"),
                                              QStringLiteral("点“下载程序”选择相应的Bin文件，"),
                                              QStringLiteral("如打开设备不成功，请重试几次.")}));
    // Both memos count as empty even if the log's naming line is there, because lines() drops it.
    EXPECT_TRUE(lines("mmo1").isEmpty());
    EXPECT_TRUE(lines("mmo2").isEmpty());
}

TEST_F(WindowTest, hidesAndDisablesTheHiddenControls) {
    const char* hidden[] = {
        "ComboBox1",    "ComboBox2",       "Label6",   "Edit2",          "Label7",  "btn_syn",      "Button2",
        "ComboBox4",    "Label8",          "Edit3",    "Label9",         "Edit4",   "btn_strategy", "Button3",
        "ComboBox5",    "ComboBox6",       "Label12",  "Edit7",          "Label13", "Button8",      "Button10",
        "ComboBox7",    "Label14",         "Edit8",    "Label15",        "Edit9",   "Button9",      "Button11",
        "lbl10",        "edt_resetPort",   "lbl11",    "edt_updatePort", "rb_tcp",  "chk_auto",     "btn_update_begin",
        "btn_sendfile", "btn_send_header", "btn_tail", "btn_1"};
    // isHidden() is true only for a widget that is itself hidden. isVisible() would also be false
    // for every control on a page that is not in front, so it could not tell the two apart.
    for (const char* name : hidden)
        EXPECT_TRUE(find<QWidget>(name)->isHidden()) << name;
    // Hidden and disabled are separate states in Qt, so these buttons are checked for both.
    for (const char* name :
         {"btn_syn", "Button2", "btn_strategy", "Button3", "Button8", "Button10", "Button9", "Button11"})
        EXPECT_FALSE(find<QWidget>(name)->isEnabled()) << name;
    // Asks whether the control would show if the window did. It also depends on the page, and
    // these controls are on the first one, which is in front at start-up.
    for (const char* name : {"cmb_IP", "btn_quyAll", "Button1", "btn_Ver", "Button4", "edt_nip", "edt_nmask", "edt_ngw",
                             "btn_setNewIp", "mmo1"})
        EXPECT_TRUE(find<QWidget>(name)->isVisibleTo(window.get())) << name;
}

// The page control and the memos have style sheets, which keep a parent's font from reaching the
// widgets below them: each control carries the designed font itself, the upgrade memo its 15 px.
TEST_F(WindowTest, givesEveryControlTheDesignedFont) {
    // Joins the requested families and the pixel size into one text that reads well on failure.
    // pixelSize() is -1 for a font set in points, so such a font fails the comparison.
    const auto font_of = [](const QWidget* widget) {
        return (widget->font().families().join(QLatin1Char(',')) +
                QStringLiteral(" %1 px").arg(widget->font().pixelSize()))
            .toStdString();
    };
    // The order matters: Qt takes the first family the machine has. The requested list is
    // compared, not the font finally used, so the result does not depend on the installed fonts.
    const std::string designed = "宋体,SimSun,NSimSun,WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback";
    EXPECT_EQ(font_of(window.get()), designed + " 12 px");
    for (const char* name : {"cmb_IP", "edt_nmask", "btn_quyAll", "mmo1", "Label1"})
        EXPECT_EQ(font_of(find<QWidget>(name)), designed + " 12 px") << name;
    // The edit inside an editable combo box is a widget of its own and has to be checked
    // separately.
    EXPECT_EQ(font_of(find<QComboBox>("cmb_IP")->lineEdit()), designed + " 12 px");
    EXPECT_EQ(font_of(find<QWidget>("mmo_info")), designed + " 15 px");
}

// Positions are relative to each control's parent, not to the window, which is why controls of
// different pages have nearly the same coordinates.
TEST_F(WindowTest, placesTheControlsAtTheDesignedSize) {
    struct Place {
        const char* name;
        int x, y, w, h;
    };
    const Place places[] = {
        {"cmb_IP", 60, 26, 137, 20},      {"btn_quyAll", 213, 23, 82, 25}, {"Button1", 313, 23, 82, 25},
        {"btn_Ver", 412, 23, 82, 25},     {"Button4", 508, 23, 82, 25},    {"edt_nip", 44, 68, 110, 20},
        {"edt_nmask", 213, 68, 110, 20},  {"edt_ngw", 381, 68, 110, 20},   {"btn_setNewIp", 508, 65, 82, 25},
        {"edt_ip2", 70, 26, 120, 20},     {"btn_open", 240, 22, 75, 25},   {"btn_update", 362, 22, 75, 25},
        {"btn_format", 482, 22, 75, 25},  {"edt_ip", 47, 25, 165, 20},     {"btn_getVELT", 249, 25, 82, 25},
        {"btn_setVELT", 353, 25, 82, 25}, {"Button5", 506, 25, 82, 25},    {"cbOnlinePsam", 47, 52, 73, 17},
        {"cbDealData", 143, 52, 73, 17},
    };
    for (const Place& p : places)
        EXPECT_EQ(find<QWidget>(p.name)->geometry(), QRect(p.x, p.y, p.w, p.h)) << p.name;
    window->ui().PageControl1->setCurrentIndex(0);
    // Each page is 604 wide; its memo fills it below the group box.
    EXPECT_EQ(find<QWidget>("mmo1")->geometry(), QRect(0, 109, 604, 386));
    // The memo spans the full page width with no margin at either side.
    EXPECT_EQ(find<QWidget>("mmo1")->width(), find<QWidget>("ts1")->width());
}

// The buddy is the control that gets the focus when the label's shortcut is pressed, and the link
// from which assistive tools can take the name of an edit.
TEST_F(WindowTest, givesEveryLabelledEditItsLabelAsBuddy) {
    const std::pair<const char*, const char*> buddies[] = {
        {"Label4", "cmb_IP"},  {"Label1", "edt_nip"}, {"lbl6", "edt_nmask"},      {"lbl7", "edt_ngw"},
        {"Label3", "edt_ip2"}, {"Label2", "edt_ip"},  {"lbl10", "edt_resetPort"}, {"lbl11", "edt_updatePort"},
        {"Label6", "Edit2"},   {"Label8", "Edit3"},   {"Label9", "Edit4"},
    };
    for (const auto& [label, buddy] : buddies)
        EXPECT_EQ(find<QLabel>(label)->buddy(), find<QWidget>(buddy)) << label;
}

// Covers how the guard ends a message: a full stop is added after a letter or a Chinese character,
// but not after the closing bracket of "(10049)". The exceptions must not leave run().
TEST_F(WindowTest, showsAnEscapedErrorWithItsFullStopAndKeepsRunning) {
    window->guard().run([] { throw std::runtime_error("'abc' is not a valid integer value"); });
    window->guard().run([] { throw std::runtime_error("Socket Error (10049)"); });
    window->guard().run([] { throw std::runtime_error("转换错误"); });
    EXPECT_EQ(boxes.errors, (QStringList{QStringLiteral("'abc' is not a valid integer value."),
                                         QStringLiteral("Socket Error (10049)"), QStringLiteral("转换错误.")}));
    // After the errors the window must still accept a click and stay open.
    QTest::mouseClick(find<QPushButton>("Button4"), Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
}

// One activity line goes to both mmo1 and mmo2, so clearing the first must leave the second as it
// was.
TEST_F(WindowTest, clearsOnlyTheMemoOfItsPage) {
    window->activity_log().add_mmo_info_utf8("第一行");
    // One line, because lines() leaves out the naming line that came with it.
    EXPECT_EQ(lines("mmo1").size(), 1);
    EXPECT_TRUE(lines("mmo1").front().endsWith(QStringLiteral(" 第一行")));
    QTest::mouseClick(find<QPushButton>("Button4"), Qt::LeftButton);
    EXPECT_TRUE(lines("mmo1").isEmpty());
    EXPECT_EQ(lines("mmo2").size(), 1);
    // The page is brought to the front first, so that its button is visible when the simulated
    // click is sent.
    window->ui().PageControl1->setCurrentIndex(1);
    QTest::mouseClick(find<QPushButton>("btn_format"), Qt::LeftButton);
    EXPECT_TRUE(lines("mmo_info").isEmpty());
    window->ui().PageControl1->setCurrentIndex(2);
    QTest::mouseClick(find<QPushButton>("Button5"), Qt::LeftButton);
    EXPECT_TRUE(lines("mmo2").isEmpty());
}

// The run's first activity line names its file; here, where the directory beside the executable
// can be written, the file is in its "log" directory (the fallback to the user's directory is
// tested where that directory is made unwritable: reliability/log_faults_test).
TEST_F(WindowTest, firstActivityLineNamesTheLogFile_inTheMemosAndAsTheFilesFirstLine) {
    // A single added line gives two in the memo: the naming line is put in front of the run's
    // first activity line.
    window->activity_log().add_mmo_info_utf8("第一行");
    const QStringList shown = memo_lines("mmo1");
    ASSERT_EQ(shown.size(), 2);
    const QString log_dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/log/"));
    // Captures the full path after the time and the fixed text; a file name looks like
    // 20200416_103000_123.log. The directory is escaped because a path can hold characters with a
    // meaning in a pattern. Passing both arguments in one call keeps a percent sign in the path
    // from being taken for a placeholder.
    const QRegularExpression naming(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d %1(%2\\d{8}_\\d{6}_\\d{3}\\.log)$")
                                        .arg(QString::fromUtf8(kLogFileLine), QRegularExpression::escape(log_dir)));
    const QRegularExpressionMatch match = naming.match(shown[0]);
    ASSERT_TRUE(match.hasMatch()) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral(" 第一行")));
    EXPECT_EQ(memo_lines("mmo2"), shown);

    // Opens the path exactly as the memo shows it, so a name that does not lead to the real file
    // fails here.
    QFile file(match.captured(1));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << match.captured(1).toStdString();
    // Splitting at the newline leaves the carriage return on each line, hence the "\r" in the
    // comparisons below. A final newline adds an empty last piece, so the size is checked as a
    // minimum.
    const QList<QByteArray> file_lines = file.readAll().split('\n');
    ASSERT_GE(file_lines.size(), 2);
    const std::string first = base_utf8(file_lines[0]);
    // In the file the text follows a prefix that ends in "] ", unlike the bare time in the memo,
    // so only the end of the line is compared.
    EXPECT_TRUE(first.ends_with("] 日志文件:" + match.captured(1).toStdString() + "\r")) << first;
    EXPECT_TRUE(base_utf8(file_lines[1]).ends_with("] 第一行\r"));

    // A second line raises the count from 2 to 3; a naming line repeated for each entry would make
    // it 4.
    window->activity_log().add_mmo_info_utf8("第二行");
    EXPECT_EQ(memo_lines("mmo1").size(), 3) << "one naming line per run";
}

// Beyond this number of blocks QPlainTextEdit drops the oldest ones, which bounds the memory of a
// long run while the newest lines stay readable.
TEST_F(WindowTest, capsEachMemoAtItsNewestLines) {
    for (const char* memo : {"mmo1", "mmo2", "mmo_info"})
        EXPECT_EQ(find<QPlainTextEdit>(memo)->maximumBlockCount(), 200000) << memo;
}

TEST_F(WindowTest, fileDialogOffersTheOneBinFilterAndAnswersNothingWhenCancelled) {
    marovex::gui::QtDialogs dialogs(window.get());
    // The outer optional tells whether the callback ran at all, the inner one whether it was given
    // a path. Cancelling must set the first and leave the second empty.
    std::optional<std::optional<QString>> answer;
    // The call returns while the dialog is still open, so the test can find it as a child of the
    // window and operate it. The answer comes through the callback.
    dialogs.choose_bin_file([&](std::optional<QString> path) { answer = path; });
    auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("dlgopen_bin"));
    ASSERT_NE(dialog, nullptr);
    // Shown name and pattern are both "*.bin".
    EXPECT_EQ(dialog->nameFilters().join(QLatin1Char('|')).toStdString(), "*.bin");
    EXPECT_EQ(dialog->selectedNameFilter().toStdString(), "*.bin");
    // Does what the Cancel button does. The answer is expected at once, without another turn of
    // the event loop.
    dialog->reject();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

// Qt ends the event loop when the last window closes, and an open box could count as such a
// window. Closing the main window must end the loop with code 0 even so.
TEST_F(WindowTest, closingTheWindowEndsTheToolWhileAHintBoxIsUp) {
    marovex::gui::QtDialogs dialogs(window.get());
    dialogs.hint_box(QStringLiteral("请填写新IP地址!"));
    // Fires only once exec() is running, so the close happens inside the event loop, as it does
    // for a user.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer still_running;
    still_running.setSingleShot(true);
    // A watchdog: if the loop is still running after 3 seconds it ends with code 1, so a hang
    // becomes a failed comparison.
    QObject::connect(&still_running, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    still_running.start(3000);
    EXPECT_EQ(QApplication::exec(), 0) << "the open box kept the tool running";
    still_running.stop();
    // Closes any message box still open, so that it does not stay up during the tests that follow.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(top))
            top->close();
}

// Does not use the window fixture, since there the window is built in SetUp and here that very
// construction has to fail.
class StartupTest : public ::testing::TestWithParam<quint16> {};

TEST_P(StartupTest, refusesToStartWhenALogPortIsTaken) {
    QUdpSocket holder;
    // Binds exclusively, so that the window's own bind to the port fails. It must be in place
    // before the window is constructed.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, GetParam(), QAbstractSocket::DontShareAddress));
    FakeDialogs::Log boxes;
    try {
        // The failure has to leave the constructor as an exception. Reaching the next line means
        // that a window was created without one of its log ports.
        Tfrm_main window(std::make_unique<FakeDialogs>(boxes));
        FAIL() << "the window was created with port " << GetParam() << " taken";
    } catch (const std::runtime_error& error) {
        // The exact text is compared, and an exception not derived from std::runtime_error is not
        // caught here and fails the test.
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
}

// One run per port with only that port held by the test, so a failed bind that is ignored for just
// one of them is still noticed.
INSTANTIATE_TEST_SUITE_P(LogPorts, StartupTest, ::testing::Values(32776, 1234, 6085, 58888));

} // namespace
