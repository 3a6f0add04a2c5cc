#pragma once

// The real window's upgrade page against a test device on the test LAN: the XMODEM receiver on
// TCP port 1234 and a listener for the reset datagrams on UDP port 21003, both at this PC's own
// LAN address, which the tests type into edt_ip2.

#include "netns.h"
#include "run_until.h"
#include "upgrade_texts.h"
#include "window_harness.h"
#include "window_receiver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <vector>

namespace marovex::testing {

inline const QHostAddress kDeviceAddress{QString::fromLatin1(kTestPcAddress)};
inline const QByteArray kGreeting = QByteArrayLiteral("boot\r\n");

// Firmware image of `size` bytes that holds every byte value, 0xFF included.
inline QByteArray firmware(qsizetype size) {
    QByteArray bytes(size, '\0');
    std::uint32_t state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

// What the page must put on the link for `file`: the key byte, the two telnet commands, then the
// first `blocks` XMODEM blocks (all when negative, followed by EOT), every FF of a block doubled.
inline QByteArray expected_wire(const QByteArray& file, int blocks = -1) {
    QByteArray wire = QByteArray::fromHex("64 FFFD00 FFFB00");
    const int total = static_cast<int>((file.size() + 127) / 128);
    const int count = blocks < 0 ? total : blocks;
    for (int n = 1; n <= count; ++n) {
        QByteArray block(3, '\0');
        block[0] = 0x01;
        block[1] = static_cast<char>(n & 0xFF);
        block[2] = static_cast<char>(255 - (n & 0xFF));
        QByteArray data = file.mid((n - 1) * 128, 128);
        data.append(128 - data.size(), 0x1A);
        std::uint8_t sum = 0;
        for (const char byte : data)
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(byte));
        block += data;
        block.append(static_cast<char>(sum));
        for (const char byte : block) {
            wire.append(byte);
            if (static_cast<std::uint8_t>(byte) == 0xFF)
                wire.append(byte);
        }
    }
    if (blocks < 0)
        wire.append(0x04);
    return wire;
}

// The file as the device stores it: whole blocks, the last one filled with 0x1A.
inline QByteArray padded(const QByteArray& file) {
    QByteArray image = file;
    image.append((128 - image.size() % 128) % 128, 0x1A);
    return image;
}

class UpgradeWindowTest : public WindowHarness {
protected:
    struct Datagram {
        QByteArray bytes;
        qint64 at;
    };

    void SetUp() override {
        WindowHarness::SetUp();
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(resets.bind(kDeviceAddress, 21003)) << resets.errorString().toStdString();
        QObject::connect(&resets, &QUdpSocket::readyRead, &resets, [this] {
            while (resets.hasPendingDatagrams()) {
                const QNetworkDatagram d = resets.receiveDatagram();
                if (d.senderPort() == window->components().idpclnt2.socket().localPort())
                    datagrams.push_back({d.data(), now_ms()});
            }
        });
        QObject::connect(ui().pb_update, &QProgressBar::valueChanged, window.get(),
                         [this](int value) { progress << value; });
        QObject::connect(window->components().tmr2, &QTimer::timeout, window.get(),
                         [this] { tmr2_ticks.push_back(now_ms()); });
        ui().edt_ip2->setText(kDeviceAddress.toString());
    }

    // Runs the event loop until `done` holds or `ms` have passed.
    template <class Predicate> static bool wait_for(Predicate done, int ms = 5000) { return run_until(done, ms); }
    // Runs the event loop for `ms`.
    static void pause(int ms) {
        wait_for([] { return false; }, ms);
    }

    // The upgrade memo's lines after its four lines of instructions.
    QStringList memo() {
        window->activity_log().flush();
        QStringList lines = ui().mmo_info->toPlainText().split(QLatin1Char('\n'));
        return lines.mid(4);
    }
    QString caption() { return ui().btn_open->text(); }

    // The device starts listening for the link.
    void start_device() { ASSERT_TRUE(receiver.listen(kDeviceAddress)) << receiver.error().toStdString(); }

    // Opens the link to the device (which greets at once), as the technician does.
    void open_link() {
        click(ui().btn_open);
        ASSERT_TRUE(wait_for([&] { return caption() == kCloseCaption; }))
            << memo().join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(ui().btn_update->isEnabled());
    }

    // Clicks "下载程序" and answers the dialog with a file holding `bytes`.
    void choose(const QByteArray& bytes) {
        const QString path = files.filePath(QStringLiteral("app.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        boxes.next_file = path;
        click(ui().btn_update);
    }

    // Runs the job of `bytes` until the page closes the link after its finish wait. `in_start`
    // runs right after the first tmr_timeout tick (inside the start sequence), `in_finish` right
    // after the completion line (inside the finish wait).
    void run_job(const QByteArray& bytes, const std::function<void()>& in_start = {},
                 const std::function<void()>& in_finish = {}) {
        first_tick = -1;
        const auto tick = QObject::connect(window->components().tmr_timeout, &QTimer::timeout, window.get(), [this] {
            if (first_tick < 0)
                first_tick = now_ms();
        });
        chosen_at = now_ms();
        choose(bytes);
        if (in_start) {
            EXPECT_TRUE(wait_for([&] { return first_tick >= 0; }));
            in_start();
        }
        if (in_finish) {
            EXPECT_TRUE(
                wait_for([&] { return memo().contains(kTransferDone) || !receiver.last().faults.isEmpty(); }, 30000));
            in_finish();
        }
        EXPECT_TRUE(wait_for([&] { return receiver.last().ended_at >= 0 || !receiver.last().faults.isEmpty(); }, 30000))
            << "the page did not close the link";
        QObject::disconnect(tick);
        EXPECT_EQ(receiver.last().faults, QStringList{});
    }

    // The reset datagrams got between `from` and `to` (ms), in pairs as the page sends them.
    int pulses_between(qint64 from, qint64 to) const {
        int count = 0;
        for (const Datagram& d : datagrams)
            count += d.at >= from && d.at <= to;
        return count;
    }

    // The largest gap between tmr2's ticks over [from, to], the ends counted as ticks: a page that
    // blocked its thread for a wait would show the wait here.
    qint64 largest_tmr2_gap(qint64 from, qint64 to) const {
        qint64 last = from, gap = 0;
        for (const qint64 at : tmr2_ticks)
            if (at > from && at < to) {
                gap = std::max(gap, at - last);
                last = at;
            }
        return std::max(gap, to - last);
    }

    XmodemTestReceiver receiver{{kGreeting}};
    QUdpSocket resets;
    QTemporaryDir files;
    std::vector<Datagram> datagrams;
    QList<int> progress;
    std::vector<qint64> tmr2_ticks;
    qint64 chosen_at = -1;
    qint64 first_tick = -1;
};

} // namespace marovex::testing
