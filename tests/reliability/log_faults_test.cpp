// The activity log when its file cannot be written beside the executable: a "log" that is a
// regular file, a read-only directory, a directory that cannot be made. The run's file then goes
// to the user's data directory from its first line, which names it; where that cannot be written
// either, the memos still fill and no box opens, and once the path beside the executable is usable
// again the lines reach the file of the run's name. And the run's log file deleted while the tool
// runs.
//
// The executable's directory is replaced by a tmpfs for each test (the test LAN gives this
// process a mount namespace of its own), so that the faults touch no real directory; the user's
// data directory is a temporary one (XDG_DATA_HOME).
#include "fake_dialogs.h"
#include "lan_harness.h"

#include "app/main_window.h"
#include "base/gbk_codec.h"
#include "ui_frm_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace marovex::testing;

namespace {

class LogFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_test_lan()) << "needs the private mount namespace of the test LAN";
        exe_dir = QCoreApplication::applicationDirPath();
        tmpfs = std::make_unique<ScopedTmpfs>(exe_dir);
        ASSERT_TRUE(tmpfs->mounted()) << tmpfs->error();
        log_path = exe_dir + QStringLiteral("/log");
        ASSERT_TRUE(home.isValid());
        use_data_home(home.filePath(QStringLiteral("share")));
        ASSERT_TRUE(sender.bind(QHostAddress(QString::fromLatin1(kTestPcAddress)), 0));
    }
    void TearDown() override {
        window.reset();
        tmpfs.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    // The user's data directory below `data_home`, which need not exist yet.
    void use_data_home(const QString& data_home) {
        qputenv("XDG_DATA_HOME", data_home.toLocal8Bit());
        user_log_path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/log");
        ASSERT_TRUE(user_log_path.startsWith(data_home + QLatin1Char('/'))) << user_log_path.toStdString();
    }
    void start_window() {
        window = std::make_unique<marovex::app::Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Sends a text log datagram to port 6085 and waits until both memos show it.
    void log(const QByteArray& text) {
        const QString line =
            QStringLiteral("<-[%1]  %2").arg(QString::fromLatin1(kTestPcAddress), QString::fromLatin1(text));
        sender.writeDatagram(text, QHostAddress(QString::fromLatin1(kTestPcAddress)), 6085);
        ASSERT_TRUE(run_until(
            [&] {
                window->activity_log().flush();
                return window->ui().mmo1->toPlainText().endsWith(line) &&
                       window->ui().mmo2->toPlainText().endsWith(line);
            },
            3000))
            << text.toStdString();
    }
    static QStringList files_in(const QString& dir) {
        return QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files);
    }
    QStringList log_files() const { return files_in(log_path); }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray{};
    }
    QByteArray file_text(const QString& name) const { return read(log_path + QLatin1Char('/') + name); }
    void expect_no_box() {
        EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(boxes.hints.isEmpty());
        EXPECT_TRUE(boxes.notices.isEmpty());
    }

    QString exe_dir, log_path, user_log_path;
    QTemporaryDir home;
    std::unique_ptr<ScopedTmpfs> tmpfs;
    QUdpSocket sender;
    FakeDialogs::Log boxes;
    std::unique_ptr<marovex::app::Tfrm_main> window;
};

bool write_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("not a directory") > 0;
}

struct UnwritableCase {
    const char* name;
    // Make the log path of the executable's directory (a tmpfs) unusable before the tool starts,
    // and usable again afterwards.
    std::function<bool(const QString&dir, ScopedTmpfs&fs)> break_it, repair_it;
    friend void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }
};

class UnwritableLogTest : public LogFaultTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableLogTest, theRunsFileIsInTheUsersDirectory_andItsFirstLineNamesIt) {
    const UnwritableCase& c = GetParam();
    ASSERT_TRUE(c.break_it(exe_dir, *tmpfs));
    start_window();
    for (int i = 0; i < 20; ++i)
        log("line " + QByteArray::number(i));
    expect_no_box();
    EXPECT_TRUE(log_files().isEmpty());

    const QStringList files = files_in(user_log_path);
    ASSERT_EQ(files.size(), 1);
    const QString path = user_log_path + QLatin1Char('/') + files.front();
    const QByteArray naming = QByteArray(marovex::app::kLogFileLine.data()) + path.toUtf8();
    const QByteArray text = read(path);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 22) << text.toStdString(); // the naming line, 20 lines, the end
    EXPECT_TRUE(lines[0].endsWith("] " + marovex::base::gbk_from_utf8(naming.toStdString()) + "\r"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("] <-[192.168.1.10]  line 0\r")) << lines[1].toStdString();
    EXPECT_TRUE(lines[20].endsWith("] <-[192.168.1.10]  line 19\r")) << lines[20].toStdString();
    for (QPlainTextEdit* memo : {window->ui().mmo1, window->ui().mmo2})
        EXPECT_EQ(memo->toPlainText().split(QLatin1Char('\n')).front().mid(9), QString::fromUtf8(naming));
}

TEST_P(UnwritableLogTest, withTheUsersDirectoryUnwritableToo_memosStillFillWithoutABoxAndTheFileFollowsOnceWritable) {
    const UnwritableCase& c = GetParam();
    // The user's data directory cannot be made: a regular file stands in its path.
    ASSERT_TRUE(write_file(home.filePath(QStringLiteral("blocked"))));
    use_data_home(home.filePath(QStringLiteral("blocked/share")));
    ASSERT_TRUE(c.break_it(exe_dir, *tmpfs));
    start_window();
    for (int i = 0; i < 20; ++i)
        log("line " + QByteArray::number(i));
    expect_no_box();
    EXPECT_TRUE(log_files().isEmpty());

    ASSERT_TRUE(c.repair_it(exe_dir, *tmpfs));
    log("after the repair");
    ASSERT_EQ(log_files().size(), 1);
    EXPECT_TRUE(file_text(log_files().front()).endsWith("<-[192.168.1.10]  after the repair\r\n"));
    EXPECT_FALSE(file_text(log_files().front()).contains("line 19"));
    expect_no_box();
}

INSTANTIATE_TEST_SUITE_P(
    LogPath, UnwritableLogTest,
    ::testing::Values(
        // The name is chosen at once (the path exists), and each line tries that file again.
        UnwritableCase{"logIsARegularFile",
                       [](const QString& dir, ScopedTmpfs&) { return write_file(dir + QStringLiteral("/log")); },
                       [](const QString& dir, ScopedTmpfs&) {
                           return QFile::remove(dir + QStringLiteral("/log")) && QDir(dir).mkdir(QStringLiteral("log"));
                       }},
        // The directory is there but read-only: the same.
        UnwritableCase{"logDirectoryReadOnly",
                       [](const QString& dir, ScopedTmpfs& fs) {
                           return QDir(dir).mkdir(QStringLiteral("log")) && fs.set_read_only(true);
                       },
                       [](const QString&, ScopedTmpfs& fs) { return fs.set_read_only(false); }},
        // The directory cannot be created: each line tries again from the directory step.
        UnwritableCase{"logDirectoryCannotBeCreated",
                       [](const QString&, ScopedTmpfs& fs) { return fs.set_read_only(true); },
                       [](const QString&, ScopedTmpfs& fs) { return fs.set_read_only(false); }}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

TEST_F(LogFaultTest, deletedLogFileIsCreatedAgainUnderTheSameName) {
    start_window();
    log("first");
    ASSERT_EQ(log_files().size(), 1);
    const QString name = log_files().front();
    ASSERT_TRUE(QFile::remove(log_path + QLatin1Char('/') + name));

    log("second");
    ASSERT_EQ(log_files(), QStringList{name});
    const QByteArray text = file_text(name);
    EXPECT_FALSE(text.contains("first"));
    EXPECT_TRUE(text.endsWith("] <-[192.168.1.10]  second\r\n")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 1);
    expect_no_box();
}

} // namespace
