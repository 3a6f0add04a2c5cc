// The activity log when its file cannot be written: a "log" that is a regular file, a read-only
// directory, and the run's log file deleted while the tool runs. The memos still fill and no box
// opens; once the path is usable again, the lines reach the file of the run's name.
//
// The executable's directory is replaced by a tmpfs for each test (the test LAN gives this
// process a mount namespace of its own), so that the faults touch no real directory.
#include "fake_dialogs.h"
#include "lan_harness.h"

#include "app/main_window.h"
#include "ui_frm_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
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
        ASSERT_TRUE(sender.bind(QHostAddress(QString::fromLatin1(kTestPcAddress)), 0));
    }
    void TearDown() override {
        window.reset();
        tmpfs.reset();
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
    QStringList log_files() const { return QDir(log_path).entryList({QStringLiteral("*.log")}, QDir::Files); }
    QByteArray file_text(const QString& name) const {
        QFile file(log_path + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray{};
    }
    void expect_no_box() {
        EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(boxes.hints.isEmpty());
        EXPECT_TRUE(boxes.notices.isEmpty());
    }

    QString exe_dir, log_path;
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

TEST_P(UnwritableLogTest, memosStillFillWithoutABoxAndTheFileFollowsOnceWritable) {
    const UnwritableCase& c = GetParam();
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
