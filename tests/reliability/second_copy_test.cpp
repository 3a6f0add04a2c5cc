// The real tool started twice in one network: the second copy cannot bind the log ports, shows its
// error box without a window and ends with a non-zero status once the box is closed; the first
// copy keeps its ports and goes on logging.
//
// With Xvfb and xdotool the copies run on a virtual display of the test LAN's own (its socket is
// an abstract one, private to the LAN's network), where the box is found and closed with Return;
// without them they run offscreen, where the box cannot be closed: the second copy is then seen
// blocked in it after its message and is killed.
#include "lan_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace marovex::testing;

namespace {

const QByteArray kBindError = "Could not bind socket. Address and port are already in use.";
const QString kCaption = QStringLiteral("Marovex V1.0.9  20200416");

// The UDP ports bound in this network namespace.
QList<quint16> bound_udp_ports() {
    QList<quint16> ports;
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly))
        return ports;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields[1].contains(':'))
            ports << quint16(fields[1].split(':').last().toUInt(nullptr, 16));
    }
    return ports;
}

bool log_ports_bound() {
    const QList<quint16> ports = bound_udp_ports();
    for (const quint16 port : {32776, 1234, 6085, 58888})
        if (!ports.contains(port))
            return false;
    return true;
}

// The output of `xdotool ARGS...`, empty on failure.
QString xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class SecondCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_test_lan());
        ASSERT_TRUE(dir.isValid());
        // A copy of its own, so that its "log" directory is this test's.
        tool = dir.filePath(QStringLiteral("marovex"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MAROVEX_TOOL), tool));
        env = QProcessEnvironment::systemEnvironment();
        virtual_display = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
                          !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
        if (virtual_display)
            start_display();
        else
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    void TearDown() override {
        for (QProcess* p : {&second, &first, &xvfb})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
    }

    void start_display() {
        // No lock file and no file-system socket: nothing outside the LAN's network sees it.
        const QString display = QStringLiteral(":%1").arg(100 + QCoreApplication::applicationPid() % 800);
        xvfb.start(QStringLiteral("Xvfb"),
                   {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24"),
                    QStringLiteral("-nolock"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-nolisten"), QStringLiteral("unix")});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        qputenv("DISPLAY", display.toLatin1()); // for xdotool
        ASSERT_TRUE(run_until([] { return !xdotool({QStringLiteral("getmouselocation")}).isEmpty(); }, 5000))
            << "Xvfb did not come up";
    }
    // The names of the windows that `process` shows.
    QStringList window_names(const QProcess& process) {
        QStringList names;
        const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     QString::number(process.processId())});
        for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names << xdotool({QStringLiteral("getwindowname"), id});
        return names;
    }

    QTemporaryDir dir;
    QString tool;
    QProcessEnvironment env;
    bool virtual_display = false;
    QProcess xvfb, first, second;
};

TEST_F(SecondCopyTest, secondCopyShowsItsBoxAndEndsWhileTheFirstKeepsLogging) {
    first.setProcessEnvironment(env);
    first.start(tool, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(run_until(log_ports_bound, 5000)) << "the first copy did not bind the log ports";
    if (virtual_display) {
        ASSERT_TRUE(run_until([&] { return window_names(first).contains(kCaption); }, 5000));
    }

    second.setProcessEnvironment(env);
    second.start(tool, {});
    ASSERT_TRUE(second.waitForStarted(5000));
    QByteArray error_output;
    ASSERT_TRUE(run_until(
        [&] {
            error_output += second.readAllStandardError();
            return error_output.contains(kBindError);
        },
        5000))
        << error_output.toStdString();
    if (virtual_display) {
        // Its box, titled with the application title, and no main window.
        ASSERT_TRUE(run_until([&] { return window_names(second) == QStringList{QStringLiteral("marovex")}; }, 5000))
            << window_names(second).join(QLatin1Char('|')).toStdString();
        const QString box = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     QString::number(second.processId())});
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), box, QStringLiteral("Return")});
        ASSERT_TRUE(run_until([&] { return second.state() == QProcess::NotRunning; }, 5000)) << "the box did not close";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(second.exitCode(), 0);
    } else {
        run_until([] { return false; }, 1000);
        EXPECT_EQ(second.state(), QProcess::Running) << "the second copy should wait in its box";
        second.kill();
        second.waitForFinished(3000);
    }

    // The first copy is unharmed: still running, its ports bound, and it logs what comes in.
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(log_ports_bound());
    QUdpSocket device;
    const QByteArray text = "still logging " + QByteArray::number(QCoreApplication::applicationPid());
    device.writeDatagram(text, QHostAddress(QString::fromLatin1(kTestPcAddress)), 58888);
    const QString log_dir = dir.filePath(QStringLiteral("log"));
    EXPECT_TRUE(run_until(
        [&] {
            for (const QString& name : QDir(log_dir).entryList({QStringLiteral("*.log")}, QDir::Files)) {
                QFile file(log_dir + QLatin1Char('/') + name);
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains("<-[192.168.1.10]  " + text))
                    return true;
            }
            return false;
        },
        5000))
        << "the first copy did not log the datagram";
}

} // namespace
