// The real window, driven through its widgets, against simulated devices on a private test LAN.
// Each case runs inside its own scripts/testlan (see CMakeLists.txt for the devices and their
// options): this process is the PC 192.168.1.10 (and 10.0.0.10 with a second LAN), device k is
// TESTLAN_DEVICES' k-th address in the namespace devk, and TESTLAN_OUT holds the devices' event
// logs, summaries and images.
#include "base/gbk_codec.h"
#include "host_command.h"
#include "lan_devices.h"
#include "run_until.h"
#include "window_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using marovex::testing::environment;
using marovex::testing::process_in_namespace;
using marovex::testing::read_file;
using marovex::testing::read_summary;
using marovex::testing::run_on_host;
using marovex::testing::Summary;
using marovex::testing::WindowHarness;

// Generous: the same waits hold under the sanitizers and on a loaded machine under ctest -j.
constexpr int kWaitMs = 20000;
// 2048 blocks, each one round trip of the link.
constexpr int kUpgradeWaitMs = 240000;

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// An image with every byte value, 0xFF (doubled on the link) and 0x1A (the block fill) included.
std::string random_image(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string image(size, '\0');
    for (char& c : image)
        c = static_cast<char>(byte(generator));
    return image;
}

// The pixels of the widget as drawn that are darker than mid grey: its text, on a light ground.
int dark_pixels(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

QSet<QString> as_set(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

// For failure messages: the lines one per line.
std::string shown(const QStringList& lines) { return "\n  " + lines.join(QStringLiteral("\n  ")).toStdString(); }

class Lane : public WindowHarness {
protected:
    void SetUp() override {
        m_devices = QString::fromStdString(environment("TESTLAN_DEVICES")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_out = marovex::testing::host_path(environment("TESTLAN_OUT"));
        for (int k = 1; k <= m_devices.size(); ++k) {
            m_pids.push_back(process_in_namespace(k));
            ASSERT_GT(m_pids.back(), 0) << "no process in the namespace dev" << k;
        }
        m_log_dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "log";
        m_logs_before = log_files();
        WindowHarness::SetUp();
    }

    void TearDown() override {
        WindowHarness::TearDown();
        for (int k = 1; k <= static_cast<int>(m_pids.size()); ++k)
            signal_device(k, "CONT"); // a paused device must still hear the LAN's SIGTERM
        if (HasFailure())
            for (int k = 1; k <= m_devices.size(); ++k)
                std::fprintf(stderr, "== events of device %d (%s)\n%s", k, qPrintable(device(k)),
                             read_file(m_out / ("dev" + std::to_string(k) + ".log")).c_str());
    }

    // Runs the event loop until `done` holds or `ms` have passed.
    template <class Predicate> static bool wait_for(Predicate done, int ms) {
        return marovex::testing::run_until(done, ms);
    }

    QString device(int k) const { return m_devices.at(k - 1); }

    // Holds a device still: datagrams to it wait in its sockets until it goes on.
    void pause_device(int k) { ASSERT_EQ(signal_device(k, "STOP"), 0) << "device " << k; }
    void resume_device(int k) { ASSERT_EQ(signal_device(k, "CONT"), 0) << "device " << k; }
    // Never a pid of 0 or below: those would signal the whole LAN.
    int signal_device(int k, const char* signal) {
        const long pid = m_pids.at(k - 1);
        return pid > 0 ? run_on_host("kill -" + std::string(signal) + " " + std::to_string(pid)) : -1;
    }

    // Ends device k and returns its summary (written as it exits).
    Summary stop_device(int k) {
        const fs::path path = m_out / ("dev" + std::to_string(k) + ".summary");
        EXPECT_EQ(signal_device(k, "TERM"), 0) << "device " << k;
        EXPECT_TRUE(wait_for([&] { return fs::exists(path); }, kWaitMs)) << "no summary of device " << k;
        return read_summary(path);
    }

    std::string device_events(int k) const { return read_file(m_out / ("dev" + std::to_string(k) + ".log")); }

    // The memo's lines as they stand (the upgrade memo has no time stamps).
    QStringList memo_lines(QPlainTextEdit* memo) {
        window->activity_log().flush();
        const QString text = memo->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }
    bool upgrade_memo_has(const QString& line) { return memo_lines(ui().mmo_info).contains(line); }

    // The user selects the edit's text and types over it.
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Picks an entry of the online list with the keyboard, as cmb_IPSelect expects it.
    void choose_online_entry(const QString& address) {
        QComboBox* list = ui().cmb_IP;
        const int row = list->findText(address);
        ASSERT_GE(row, 0) << address.toStdString();
        list->setFocus();
        if (list->currentIndex() == row) // picking the shown entry: the user steps off it and back
            QTest::keyClick(list, row + 1 < list->count() ? Qt::Key_Down : Qt::Key_Up);
        while (list->currentIndex() < row)
            QTest::keyClick(list, Qt::Key_Down);
        while (list->currentIndex() > row)
            QTest::keyClick(list, Qt::Key_Up);
        ASSERT_EQ(list->currentText(), address);
    }

    std::set<fs::path> log_files() const {
        std::set<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_log_dir, error))
            files.insert(entry.path());
        return files;
    }

    // Opens the link on page 2, chooses `image` and waits until the page has sent it and closed.
    void upgrade(const QString& address, const fs::path& image) {
        ui().PageControl1->setCurrentIndex(1);
        type(ui().edt_ip2, address);
        click(ui().btn_open);
        ASSERT_TRUE(wait_for([&] { return upgrade_memo_has(QStringLiteral("连接设备成功！")); }, kWaitMs))
            << shown(memo_lines(ui().mmo_info));
        EXPECT_EQ(ui().btn_open->text(), QStringLiteral("关闭设备"));
        ASSERT_TRUE(ui().btn_update->isEnabled());

        boxes.next_file = QString::fromStdString(image.string());
        click(ui().btn_update);
        // Until the end of transmission is acknowledged, or the page gives up on the transfer (its
        // time-out box, or a dropped link).
        const QString done = QStringLiteral("下载完成，正在写入，请等待（约10秒）。");
        wait_for(
            [&] {
                return upgrade_memo_has(done) || upgrade_memo_has(QStringLiteral("连接已断开，升级未完成！")) ||
                       !boxes.notices.isEmpty();
            },
            kUpgradeWaitMs);
        ASSERT_TRUE(upgrade_memo_has(done)) << shown(memo_lines(ui().mmo_info) + boxes.notices);
        // Seen while the finish step waits its 2 s: the window keeps running meanwhile.
        EXPECT_EQ(ui().pb_update->value(), 100) << shown(memo_lines(ui().mmo_info));
        ASSERT_TRUE(wait_for([&] { return upgrade_memo_has(QStringLiteral("已关闭网络连接！")); }, kWaitMs))
            << shown(memo_lines(ui().mmo_info));

        EXPECT_EQ(boxes.file_dialogs, 1);
        EXPECT_EQ(ui().btn_open->text(), QStringLiteral("打开设备"));
        EXPECT_TRUE(ui().btn_open->isEnabled());
        EXPECT_FALSE(ui().btn_update->isEnabled());
        EXPECT_FALSE(upgrade_memo_has(QStringLiteral("连接已断开，升级未完成！")));
        EXPECT_TRUE(boxes.errors.isEmpty() && boxes.hints.isEmpty() && boxes.notices.isEmpty())
            << shown(boxes.errors + boxes.hints + boxes.notices);
    }

    QStringList m_devices;
    std::vector<long> m_pids;
    fs::path m_out;
    fs::path m_log_dir;
    std::set<fs::path> m_logs_before;
};

// Three devices; devices 1 and 2 are held while the scan goes out, so the answers arrive 3, 1, 2.
TEST_F(Lane, scanListsTheDevicesInTheOrderTheirAnswersArrive) {
    ASSERT_EQ(m_devices.size(), 3);
    ASSERT_NO_FATAL_FAILURE(pause_device(1));
    ASSERT_NO_FATAL_FAILURE(pause_device(2));
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 1; }, kWaitMs)) << shown(entries());
    ASSERT_NO_FATAL_FAILURE(resume_device(1));
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 2; }, kWaitMs)) << shown(entries());
    ASSERT_NO_FATAL_FAILURE(resume_device(2));
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 3; }, kWaitMs)) << shown(entries());
    EXPECT_EQ(entries(), (QStringList{device(3), device(1), device(2)}));
    EXPECT_EQ(ui().cmb_IP->currentText(), device(3)) << "the list shows the first answer";
    EXPECT_GT(dark_pixels(ui().cmb_IP->lineEdit()), 20) << "the closed list draws its text where it can be seen";

    // A second scan starts from an empty list: every device once more, not twice.
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 3; }, kWaitMs)) << shown(entries());
    EXPECT_EQ(as_set(entries()), as_set(m_devices));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(stop_device(k)["scans"], "2") << "device " << k;
}

// A PC with two cards: devices 1 and 2 on the first (192.168.1.0/24, the default route), devices
// 3 and 4 on the second (10.0.0.0/24). The scan and the registration go out through both, once
// each; every device is found, and each takes the PC's address on its own LAN as its receiver.
TEST_F(Lane, scanAndRegistrationReachTheDevicesBehindBothNetworkCards) {
    ASSERT_EQ(m_devices.size(), 4);
    const QString pc = QString::fromStdString(environment("TESTLAN_PC"));
    const QString pc2 = QString::fromStdString(environment("TESTLAN_PC2"));
    ASSERT_FALSE(pc2.isEmpty()) << "no second LAN";
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 4; }, kWaitMs)) << shown(entries());
    EXPECT_EQ(as_set(entries()), as_set(m_devices));

    // Each device answers the registration with the address it chose: two per LAN in a tick.
    const QString select = QStringLiteral("select ip ");
    ASSERT_TRUE(
        wait_for([&] { return log_lines().count(select + pc) >= 2 && log_lines().count(select + pc2) >= 2; }, kWaitMs))
        << shown(log_lines());
    for (int k = 1; k <= 4; ++k) {
        const Summary summary = stop_device(k);
        EXPECT_EQ(summary.at("receiver"), (k <= 2 ? pc : pc2).toStdString()) << "device " << k;
        EXPECT_EQ(summary.at("scans"), "1") << "device " << k << " heard the scan once";
        EXPECT_EQ(summary.at("frames_bad"), "0") << "device " << k;
    }
    EXPECT_TRUE(boxes.errors.isEmpty()) << shown(boxes.errors);
}

// Device 2 gets 192.168.1.222. Its reply is held until a receiver registration has pointed the
// control client at 255.255.255.255, so a reset sent to "wherever the client points" would
// restart every device.
TEST_F(Lane, setAddressRestartsOnlyTheDeviceThatWasGivenTheAddress) {
    ASSERT_EQ(m_devices.size(), 3);
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 3; }, kWaitMs)) << shown(entries());
    ASSERT_NO_FATAL_FAILURE(choose_online_entry(device(2)));
    EXPECT_EQ(ui().edt_nip->text(), device(2));
    EXPECT_EQ(ui().edt_ngw->text(), QStringLiteral("192.168.1.1"));
    type(ui().edt_nip, QStringLiteral("192.168.1.222"));

    ASSERT_NO_FATAL_FAILURE(pause_device(2));
    click(ui().btn_setNewIp);
    const auto& control = window->components().idpclnt1;
    EXPECT_EQ(control.host(), device(2));
    ASSERT_TRUE(wait_for([&] { return control.host() == QStringLiteral("255.255.255.255"); }, kWaitMs))
        << "no receiver registration after the command";
    ASSERT_NO_FATAL_FAILURE(resume_device(2));

    ASSERT_TRUE(wait_for(
        [&] { return log_lines().contains(QStringLiteral("设置新IP地址成功，Q73将在嘀一声后重新启动!")); }, kWaitMs))
        << shown(log_lines());
    const QStringList lines = log_lines();
    const qsizetype success = lines.indexOf(QStringLiteral("设置新IP地址成功，Q73将在嘀一声后重新启动!"));
    ASSERT_GE(success, 1);
    EXPECT_EQ(lines[success - 1], QStringLiteral("FFFF088E00C0A801DEFFFFFF00C0A80101A6FF"));
    EXPECT_EQ(ui().edt_nip->text(), QStringLiteral("192.168.1.222"));
    EXPECT_EQ(ui().edt_ip2->text(), QStringLiteral("192.168.1.222"));
    EXPECT_EQ(ui().edt_nmask->text(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(ui().edt_ngw->text(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(ui().cmb_IP->count(), 0);
    EXPECT_EQ(ui().cmb_IP->currentText(), QString());

    // The device restarts on the reset and takes its new address; the LAN follows it there.
    ASSERT_TRUE(wait_for([&] { return device_events(2).find("restart (asked by 192.168.1.10)") != std::string::npos; },
                         kWaitMs));
    ASSERT_EQ(run_on_host("ip -n dev2 addr del 192.168.1.202/24 dev eth0 && "
                          "ip -n dev2 addr add 192.168.1.222/24 dev eth0 && "
                          "ip -n dev2 route replace default dev eth0"),
              0);
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 3; }, kWaitMs)) << shown(entries());
    EXPECT_EQ(as_set(entries()), (QSet<QString>{device(1), QStringLiteral("192.168.1.222"), device(3)}));

    // Every scan answer is out, so a reset that reached another device has been taken by it too.
    const Summary set = stop_device(2);
    EXPECT_EQ(set.at("frames_E8"), "1");
    EXPECT_EQ(set.at("frames_E0"), "1");
    EXPECT_EQ(set.at("restarts"), "1");
    for (const int k : {1, 3}) {
        const Summary other = stop_device(k);
        EXPECT_EQ(other.at("frames_E8"), "0") << "device " << k;
        EXPECT_EQ(other.at("frames_E0"), "0") << "device " << k;
        EXPECT_EQ(other.at("restarts"), "0") << "device " << k;
    }
    EXPECT_TRUE(boxes.errors.isEmpty() && boxes.hints.isEmpty()) << shown(boxes.errors + boxes.hints);
}

// Two devices with different versions; the user picks device 2.
TEST_F(Lane, versionAndBoxStateComeFromTheChosenDevice) {
    ASSERT_EQ(m_devices.size(), 2);
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 2; }, kWaitMs)) << shown(entries());
    ASSERT_NO_FATAL_FAILURE(choose_online_entry(device(2)));

    click(ui().btn_Ver);
    EXPECT_FALSE(ui().btn_Ver->isEnabled()) << "locked for 3 s";
    EXPECT_TRUE(log_lines().contains(QStringLiteral("获取版本号指令已发出.")));
    const QStringList versions{QStringLiteral("平台通用软件版本号:V0.A.1.B"),
                               QStringLiteral("应用层软件版本号:V0.5.0.6"),
                               QStringLiteral("编译时间:  2024-01-02 03:04")};
    ASSERT_TRUE(wait_for([&] { return log_lines().contains(versions.back()); }, kWaitMs)) << shown(log_lines());
    const QStringList lines = log_lines();
    const qsizetype first = lines.indexOf(versions.front());
    ASSERT_GE(first, 0);
    EXPECT_EQ(lines.mid(first, 3), versions);

    // The box state: set, spoil the controls, read back; twice, with the flags the other way round.
    struct BoxState {
        const char* address;
        bool psam, records;
    };
    ui().PageControl1->setCurrentIndex(2);
    for (const BoxState& state : {BoxState{"192.168.1.77", true, false}, BoxState{"10.20.30.40", false, true}}) {
        const QString address = QString::fromLatin1(state.address);
        SCOPED_TRACE(state.address);
        ASSERT_TRUE(wait_for([&] { return ui().btn_setVELT->isEnabled(); }, kWaitMs)) << "the lock never ended";
        type(ui().edt_ip, address);
        if (ui().cbOnlinePsam->isChecked() != state.psam)
            click(ui().cbOnlinePsam);
        if (ui().cbDealData->isChecked() != state.records)
            click(ui().cbDealData);
        click(ui().btn_setVELT);

        type(ui().edt_ip, QStringLiteral("1.1.1.1"));
        click(ui().cbOnlinePsam);
        click(ui().cbDealData);
        ASSERT_TRUE(wait_for([&] { return ui().edt_ip->text() == address; }, kWaitMs)) << "no reply to the set";
        EXPECT_EQ(ui().cbOnlinePsam->isChecked(), state.psam);
        EXPECT_EQ(ui().cbDealData->isChecked(), state.records);

        type(ui().edt_ip, QStringLiteral("1.1.1.1"));
        click(ui().cbOnlinePsam);
        click(ui().cbDealData);
        ASSERT_TRUE(ui().btn_getVELT->isEnabled());
        click(ui().btn_getVELT);
        ASSERT_TRUE(wait_for([&] { return ui().edt_ip->text() == address; }, kWaitMs)) << "no reply to the query";
        EXPECT_EQ(ui().cbOnlinePsam->isChecked(), state.psam);
        EXPECT_EQ(ui().cbDealData->isChecked(), state.records);
    }

    const Summary chosen = stop_device(2);
    EXPECT_EQ(chosen.at("frames_E1"), "1");
    EXPECT_EQ(chosen.at("frames_E2"), "4");
    EXPECT_EQ(chosen.at("frames_bad"), "0");
    const Summary other = stop_device(1);
    EXPECT_EQ(other.at("frames_E1"), "0");
    EXPECT_EQ(other.at("frames_E2"), "0");
    EXPECT_TRUE(boxes.errors.isEmpty() && boxes.hints.isEmpty()) << shown(boxes.errors + boxes.hints);
}

// Two devices, each sending 8 log datagrams once registered, on the ports 1234, 6085, 58888 and
// 32776 in turn (each port numbers its own datagrams from 1). Device 1 sends 2048 bytes each: its
// datagrams on 32776 are 4096 hex digits, too long for one line of the file, and each is followed
// by a short line of device 2 or a text line of its own.
TEST_F(Lane, registeredDevicesLogToBothMemosAndTheFile) {
    ASSERT_EQ(m_devices.size(), 2);
    // "车道设备日志：天线工作正常，交易成功。" in code page 936.
    const std::string sentence_gbk =
        from_hex("B3B5B5C0C9E8B1B8C8D5D6BEA3BACCECCFDFB9A4D7F7D5FDB3A3A3ACBDBBD2D7B3C9B9A6A1A3");
    const std::size_t sizes[] = {2048, 0}; // bytes per datagram by device; 0: their natural length
    // The lines of device k's datagrams, as GBK text: text, text, hex, per round of the ports.
    const auto expected_lines = [&](int k) {
        const std::string address = device(k).toStdString();
        const std::string head = "<-[" + address + "]  ";
        const std::size_t size = sizes[k - 1];
        std::vector<std::string> lines;
        for (int seq = 1; seq <= 2; ++seq) {
            // Appended piece by piece: "#" + std::to_string(...) trips GCC 12's false -Wrestrict
            // in the MinGW build.
            std::string text = "#";
            text += std::to_string(seq);
            text += ' ';
            text += address;
            text += ' ';
            text += sentence_gbk;
            if (size != 0)
                text.resize(size, '-');
            std::string binary = {0, 0, 0, static_cast<char>(seq)};
            for (std::size_t i = 4; i < (size != 0 ? size : 64); ++i)
                binary += static_cast<char>(i - 4);
            std::string hex;
            for (const char byte : binary) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(byte));
                hex += pair;
            }
            lines.insert(lines.end(), {head + text, head + text, head + hex});
        }
        return lines;
    };
    const auto lines_from = [](const QStringList& lines, const QString& address) {
        QStringList from;
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("<-[%1]").arg(address)))
                from << line;
        return from;
    };

    // The registration is answered by each device with the address it chose.
    ASSERT_TRUE(wait_for([&] { return log_lines().count(QStringLiteral("select ip 192.168.1.10")) >= 2; }, kWaitMs))
        << shown(log_lines());
    QStringList lines = log_lines();
    const qsizetype select = lines.indexOf(QStringLiteral("select ip 192.168.1.10"));
    ASSERT_GE(select, 1);
    EXPECT_EQ(lines[select - 1], QStringLiteral("FFFF083E00C0A8010A55FF"));

    // The last datagram of each device is its second binary one. The memos show every text whole.
    for (int k = 1; k <= 2; ++k)
        ASSERT_TRUE(wait_for([&] { return lines_from(log_lines(), device(k)).size() == 6; }, kWaitMs))
            << shown(lines_from(log_lines(), device(k)));
    lines = log_lines();
    for (int k = 1; k <= 2; ++k) {
        QStringList expected;
        for (const std::string& line : expected_lines(k))
            expected << QString::fromStdString(marovex::base::utf8_from_gbk(line));
        EXPECT_EQ(lines_from(lines, device(k)), expected) << "device " << k;
    }
    EXPECT_EQ(log_lines(ui().mmo2), lines) << "page 3 shows the same log";
    EXPECT_EQ(as_set(entries()), as_set(m_devices)) << "every sender joins the online list once";

    // The file: this run's, the one new file with device lines. Every line of it is one entry,
    // "[YYYY-MM-DD HH:MM:SS.ZZZ] " and its text, CR LF; each log datagram is one line, its bytes
    // as they came (code page 936), cut to fit 4095 bytes with its line feed.
    std::vector<fs::path> new_files;
    for (const fs::path& file : log_files())
        if (!m_logs_before.count(file) && read_file(file).find("<-[") != std::string::npos)
            new_files.push_back(file);
    ASSERT_EQ(new_files.size(), 1u);
    const std::string file = read_file(new_files.front());
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t end = file.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        const std::string line = file.substr(at, end - at);
        at = end + 2;
        ASSERT_TRUE(line.size() >= 26 && line[0] == '[' && line[11] == ' ' && line[20] == '.' &&
                    line.compare(24, 2, "] ") == 0)
            << line;
        EXPECT_LE(line.size() + 1, 4095u) << "longer than a file line: " << line.substr(0, 80);
        EXPECT_EQ(line.find("] <-[", 26), std::string::npos) << "two entries on one line: " << line.substr(0, 80);
        texts.push_back(line.substr(26));
    }
    for (int k = 1; k <= 2; ++k) {
        const std::string head = "<-[" + device(k).toStdString() + "]  ";
        std::vector<std::string> expected;
        for (const std::string& text : expected_lines(k))
            expected.push_back(text.substr(0, 4095 - 1 - 26)); // ASCII beyond the cut: no character to split
        std::vector<std::string> found;
        for (const std::string& text : texts)
            if (text.compare(0, head.size(), head) == 0)
                found.push_back(text);
        EXPECT_EQ(found, expected) << "device " << k;
    }

    for (int k = 1; k <= 2; ++k) {
        const Summary summary = stop_device(k);
        EXPECT_EQ(summary.at("receiver"), "192.168.1.10") << "device " << k;
        EXPECT_EQ(summary.at("log_sent"), "8") << "device " << k;
        EXPECT_EQ(summary.at("log_sent_1234"), "2") << "device " << k;
        EXPECT_EQ(summary.at("frames_bad"), "0") << "device " << k;
    }
    EXPECT_TRUE(boxes.errors.isEmpty()) << shown(boxes.errors);
}

// One device that writes what it receives to TESTLAN_OUT/image-1.bin.
TEST_F(Lane, upgradeWritesTheWholeImageIntoTheDevice) {
    ASSERT_EQ(m_devices.size(), 1);
    const std::string image = random_image(256 * 1024, 6);
    const fs::path firmware = m_out / "firmware.bin";
    const fs::path received = m_out / "image-1.bin";
    fs::remove(received);
    std::ofstream(firmware, std::ios::binary | std::ios::trunc) << image;

    ASSERT_NO_FATAL_FAILURE(upgrade(device(1), firmware));

    const Summary summary = stop_device(1);
    EXPECT_EQ(summary.at("tcp_connects"), "1");
    EXPECT_EQ(summary.at("keys"), "1");
    EXPECT_EQ(summary.at("telnet_ok"), "1");
    EXPECT_EQ(summary.at("telnet_errors"), "0");
    EXPECT_EQ(summary.at("blocks_ok"), "2048");
    EXPECT_EQ(summary.at("blocks_bad"), "0");
    EXPECT_EQ(summary.at("blocks_repeated"), "0");
    EXPECT_EQ(summary.at("iac_errors"), "0");
    EXPECT_EQ(summary.at("stray_bytes"), "0");
    EXPECT_EQ(summary.at("eot"), "1");
    EXPECT_EQ(summary.at("images"), "1");
    EXPECT_EQ(summary.at("image_bytes"), "262144");
    ASSERT_TRUE(fs::exists(received));
    EXPECT_TRUE(read_file(received) == image) << "the received image differs from the file";
}

// The device is Debian's rx behind the telnet layer (rx_adapter.cpp); it writes
// TESTLAN_OUT/rx-image.bin. The image ends inside a block, so rx keeps the block's 0x1A fill.
TEST_F(Lane, upgradeIsAcceptedBlockByBlockByAnIndependentXmodemReceiver) {
    ASSERT_EQ(m_devices.size(), 1);
    const std::size_t size = 256 * 1024 - 77;
    const std::string image = random_image(size, 7);
    const fs::path firmware = m_out / "firmware.bin";
    const fs::path received = m_out / "rx-image.bin";
    std::ofstream(firmware, std::ios::binary | std::ios::trunc) << image;

    ASSERT_NO_FATAL_FAILURE(upgrade(device(1), firmware));

    // rx ends on its own after the end of transmission; the adapter then writes its summary.
    const fs::path summary_path = m_out / "dev1.summary";
    ASSERT_TRUE(wait_for([&] { return fs::exists(summary_path); }, kWaitMs)) << "rx did not end";
    const Summary summary = read_summary(summary_path);
    EXPECT_EQ(summary.at("rx_exit"), "0") << "rx refused the transfer (its messages are in dev1.log)";
    EXPECT_EQ(summary.at("links"), "1");
    EXPECT_EQ(summary.at("rx_acks"), "2049") << "one per block and one for the end of transmission";
    EXPECT_EQ(summary.count("rx_naks_after_first_ack"), 0u) << "rx refused a block";
    EXPECT_EQ(summary.at("keys"), "1");
    EXPECT_EQ(summary.at("telnet_ok"), "1");
    EXPECT_EQ(summary.count("telnet_errors"), 0u);
    EXPECT_EQ(summary.count("iac_errors"), 0u);
    EXPECT_EQ(summary.count("stray_bytes"), 0u);

    const std::string written = read_file(received);
    ASSERT_EQ(written.size(), 2048u * 128u);
    EXPECT_TRUE(written.compare(0, size, image) == 0) << "the received image differs from the file";
    EXPECT_EQ(written.substr(size), std::string(written.size() - size, '\x1A'));
}

} // namespace
