// The real window's upgrade page against a simulated device with a fault: the link closed by the
// device, a device that restarts, a device that stops acknowledging, a NAK for every block. Each
// job ends cleanly with its message (and the "超时" box where the page times out), and a retry
// against the repaired device writes the whole image.
#include "fake_dialogs.h"
#include "lan_harness.h"
#include "upgrade_texts.h"

#include "app/main_window.h"
#include "ui_frm_main.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace marovex::testing;

namespace {

const QString kDeviceNamespace = QStringLiteral("dev1");
const QString kDeviceAddress = QStringLiteral("192.168.1.220");

const QString kTimedOut = QStringLiteral("m_itimer_statu = 2");
const QString kFileClosed = QStringLiteral("FileClose(m_ifile_handle);");

// 31 blocks, the last one short, with every byte value (0xFF included, which the page doubles).
QByteArray firmware() {
    QByteArray bytes(30 * 128 + 60, '\0');
    quint32 state = 2024;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

struct FaultCase {
    const char* name;
    QStringList device_args;
    QStringList end_lines;                          // the upgrade memo's lines that end the job, in order
    bool times_out;                                 // the page's transfer time-out ends it, with the box "超时"
    std::map<std::string, long long> device_counts; // from the faulty device's summary
    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class UpgradeFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_test_lan());
        ASSERT_TRUE(work.isValid());
        firmware_path = work.filePath(QStringLiteral("app.bin"));
        QFile file(firmware_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(firmware()), firmware().size());
        file.close();
        window = std::make_unique<marovex::app::Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->ui().edt_ip2->setText(kDeviceAddress);
    }
    void TearDown() override {
        device.stop();
        window.reset();
    }

    QStringList memo() {
        window->activity_log().flush();
        return window->ui().mmo_info->toPlainText().split(QLatin1Char('\n')).mid(4);
    }
    QString caption() { return window->ui().btn_open->text(); }
    void click(QPushButton* button) {
        window->ui().PageControl1->setCurrentIndex(1);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool starts(const QStringList& args) {
        return device.start(args + QStringList{QStringLiteral("--image-out"), image_path,
                                               QStringLiteral("--image-size"), QString::number(firmware().size())});
    }
    void open_link() {
        click(window->ui().btn_open);
        ASSERT_TRUE(run_until([&] { return caption() == kCloseCaption && window->ui().btn_update->isEnabled(); }, 6000))
            << memo().join(QLatin1Char('|')).toStdString();
    }
    void close_link() {
        ASSERT_EQ(caption(), kCloseCaption);
        ASSERT_TRUE(window->ui().btn_open->isEnabled());
        click(window->ui().btn_open);
        ASSERT_TRUE(run_until([&] { return caption() == kOpenCaption; }, 3000));
        EXPECT_EQ(memo().last(), kLinkClosed);
    }
    void start_job() {
        boxes.next_file = firmware_path;
        memo_before_job = memo().size();
        click(window->ui().btn_update);
    }
    // The upgrade memo's lines since the job started.
    QStringList job_lines() { return memo().mid(memo_before_job); }

    FakeDialogs::Log boxes;
    std::unique_ptr<marovex::app::Tfrm_main> window;
    QTemporaryDir work;
    QString firmware_path;
    QString image_path = work.filePath(QStringLiteral("image.bin"));
    SimulatedDevice device{QStringLiteral(MAROVEX_DEVSIM), kDeviceNamespace, kDeviceAddress,
                           work.filePath(QStringLiteral("device.summary"))};
    qsizetype memo_before_job = 0;
};

TEST_P(UpgradeFaultTest, jobEndsCleanlyAndARetryWritesTheImage) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(starts(c.device_args)) << "the faulty device did not start";
    open_link();
    start_job();
    ASSERT_TRUE(run_until([&] { return job_lines().contains(c.end_lines.last()); }, 30000))
        << job_lines().join(QLatin1Char('|')).toStdString();
    // One more tmr_timeout period: nothing further happens to the ended job.
    run_until([] { return false; }, 2500);

    const QStringList lines = job_lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), kTransferStarts);
    EXPECT_EQ(lines.mid(lines.size() - c.end_lines.size()), c.end_lines) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(lines.contains(kTransferDone));
    EXPECT_EQ(boxes.notices, c.times_out ? QStringList{QStringLiteral("超时")} : QStringList{});
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
    // The technician can close the link and try again.
    EXPECT_EQ(caption(), kCloseCaption);
    EXPECT_TRUE(window->ui().btn_open->isEnabled());
    close_link();
    const auto summary = device.stop();
    for (const auto& [key, value] : c.device_counts)
        EXPECT_EQ(summary_number(summary, key), value) << key;
    EXPECT_EQ(summary_number(summary, "images"), 0);

    // The retry, once the device works again.
    ASSERT_TRUE(starts({})) << "the repaired device did not start";
    open_link();
    start_job();
    ASSERT_TRUE(run_until([&] { return job_lines().contains(kTransferDone) && caption() == kOpenCaption; }, 30000))
        << job_lines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(job_lines(), (QStringList{kTransferStarts, kTransferDone, kLinkClosed}));
    QFile image(image_path);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_TRUE(image.readAll() == firmware()) << "the device's image differs from the file";
    EXPECT_EQ(boxes.notices.size(), c.times_out ? 1 : 0);
    EXPECT_TRUE(boxes.errors.isEmpty());
    EXPECT_TRUE(boxes.hints.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpgradeFaultTest,
    ::testing::Values(FaultCase{"linkClosedAfterBlock5",
                                {QStringLiteral("--close-after-block"), QStringLiteral("5")},
                                {kLinkLost},
                                false,
                                {{"blocks_ok", 5}, {"eot", 0}}},
                      FaultCase{"deviceRestartsAfterBlock5",
                                {QStringLiteral("--restart-after-block"), QStringLiteral("5")},
                                {kLinkLost},
                                false,
                                {{"blocks_ok", 5}, {"restarts", 1}, {"eot", 0}}},
                      // Block 6 goes out once and stays unanswered; 15 s later the page gives up.
                      FaultCase{"deviceStopsAcknowledgingAfterBlock5",
                                {QStringLiteral("--stop-ack-after"), QStringLiteral("5")},
                                {kTimedOut, kFileClosed},
                                true,
                                {{"blocks_ok", 5}, {"blocks_unanswered", 1}, {"blocks_repeated", 0}, {"eot", 0}}},
                      // The page sends block 1 once and ignores the NAK: the transfer stalls until the time-out.
                      FaultCase{"nakForEveryBlock",
                                {QStringLiteral("--nak-all")},
                                {kTimedOut, kFileClosed},
                                true,
                                {{"blocks_ok", 0}, {"blocks_bad", 1}, {"blocks_repeated", 0}, {"eot", 0}}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
