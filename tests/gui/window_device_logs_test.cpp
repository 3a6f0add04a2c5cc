// The device log servers and the receiver registration of the real window, with fake devices on
// the test LAN: the log line of each port in both memos and in the log file, the online list's
// sender rule, the E3 broadcast every 3 s with its 3E answer through every network card, and a
// registration that cannot be sent. Runs offscreen in a private network namespace.
#include "fake_device.h"
#include "host_command.h"
#include "netns.h"
#include "window_harness.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <optional>

using marovex::testing::FakeDevice;
using marovex::testing::frame;
using marovex::testing::WindowHarness;

namespace {

using marovex::testing::kLanAddress;
const QString kFromLan = QStringLiteral("<-[192.168.1.10]  ");

class DeviceLogTest : public WindowHarness {
protected:
};

// ---- One datagram on each port -------------------------------------------------------------------

struct LogCase {
    const char* name;
    quint16 port;
    QByteArray bytes;
    std::optional<QString> shown; // after "<-[sender]  "; nothing: no line
    friend void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }
};

class DatagramTest : public DeviceLogTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(DatagramTest, showsTheDatagramByItsPortAndListsItsSender) {
    const LogCase& c = GetParam();
    FakeDevice device{kLanAddress, 0};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    device.send(c.bytes, kLanAddress, c.port);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 1; })) << "the datagram was not handled";
    QTest::qWait(50);

    const QStringList expected = c.shown ? QStringList{kFromLan + *c.shown} : QStringList{};
    EXPECT_EQ(log_lines(ui().mmo1), expected);
    EXPECT_EQ(log_lines(ui().mmo2), expected);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("192.168.1.10")});
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(ui().edt_nip->text(), QString()) << "a selection by rule is no user choice";
    EXPECT_TRUE(boxes.errors.isEmpty());
}

QByteArray bytes(const char* text, qsizetype size) { return QByteArray(text, size); }

INSTANTIATE_TEST_SUITE_P(
    Ports, DatagramTest,
    ::testing::Values(
        LogCase{"text6085", 6085, QByteArrayLiteral("hello"), QStringLiteral("hello")},
        // The devices write code page 936: shown decoded.
        LogCase{"gbkText58888", 58888, frame("C9 E8 B1 B8 C6 F4 B6 AF 20 4F 4B"), QStringLiteral("设备启动 OK")},
        LogCase{"zeroByteEndsText", 58888, bytes("ab\0cd", 5), QStringLiteral("ab")},
        LogCase{"emptyText", 6085, QByteArray(), QString()},
        LogCase{"hex32776", 32776, frame("01 02 FE 00 FF"), QStringLiteral("0102FE00FF")},
        LogCase{"emptyHex", 32776, QByteArray(), QString()},
        LogCase{"longTextCutAt2048", 6085, QByteArray(3000, 'x'), QString(2048, QLatin1Char('x'))},
        LogCase{"longHexCutAt2048Bytes", 32776, QByteArray(3000, '\x5A'), QStringLiteral("5A").repeated(2048)},
        LogCase{"silent1234", 1234, QByteArrayLiteral("hello"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The sender rule -----------------------------------------------------------------------------

TEST_F(DeviceLogTest, everySenderJoinsTheListOnceAndTheNewestSenderIsSelected) {
    FakeDevice lan_device{kLanAddress, 0};
    FakeDevice local_device{QHostAddress::LocalHost, 0};
    FakeDevice third_device{QHostAddress(QStringLiteral("127.0.0.2")), 0};
    for (FakeDevice* d : {&lan_device, &local_device, &third_device})
        ASSERT_TRUE(d->bound()) << d->error().toStdString();

    // Each server reads its own port: the datagrams of one port keep their order, those of two
    // ports need not, so each step waits for the one before.
    for (int i = 0; i < 3; ++i)
        lan_device.send(QByteArrayLiteral("tick"), kLanAddress, 6085);
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 3; }));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("192.168.1.10")});
    local_device.send(QByteArrayLiteral("quiet"), kLanAddress, 1234);
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 2; }));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("192.168.1.10"), QStringLiteral("127.0.0.1")}));
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("127.0.0.1"));

    // The user picks the first entry; the known sender changes nothing, the selection included.
    ui().cmb_IP->setFocus();
    QTest::keyClick(ui().cmb_IP, Qt::Key_Up);
    ASSERT_EQ(ui().edt_nip->text(), QStringLiteral("192.168.1.10"));
    local_device.send(QByteArrayLiteral("quiet"), kLanAddress, 1234);
    QTest::qWait(100);
    lan_device.send(QByteArrayLiteral("tick"), kLanAddress, 32776);
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 4; }));
    EXPECT_EQ(ui().cmb_IP->count(), 2);
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("192.168.1.10"));

    // A new sender is appended and selected: addressed commands now go to it; the edits stay.
#if defined(_WIN32)
    // wine sends from a socket bound to 127.0.0.2 with the address of the route instead
    // (tests/windows/repro/bound_source.c): the host sends this one.
    ASSERT_EQ(marovex::testing::run_on_host("printf new | socat -u - UDP-SENDTO:192.168.1.10:58888,bind=127.0.0.2"), 0);
#else
    third_device.send(QByteArrayLiteral("new"), kLanAddress, 58888);
#endif
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 3; }));
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(ui().cmb_IP->currentIndex(), 2);
    EXPECT_EQ(ui().edt_nip->text(), QStringLiteral("192.168.1.10"));

    // A discovery answer from a device already listed by its logs stands a second time.
    lan_device.send(frame("C0 A8 01 0A"), kLanAddress, control_port());
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 4; }));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("192.168.1.10"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("127.0.0.2"), QStringLiteral("192.168.1.10")}));
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(log_lines().last(), QStringLiteral("<-[127.0.0.2]  new"));
}

TEST_F(DeviceLogTest, aBurstIsShownInArrivalOrderWithNoneDropped) {
    FakeDevice device{kLanAddress, 0};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    QStringList expected;
    for (int i = 0; i < 500; ++i) {
        const QByteArray text = "line " + QByteArray::number(i);
        device.send(text, kLanAddress, 58888);
        expected << kFromLan + QString::fromLatin1(text);
    }
    ASSERT_TRUE(wait_for([&] { return log_lines().size() >= 500; }, 10000)) << log_lines().size();
    const QStringList shown = log_lines();
    ASSERT_EQ(shown.size(), expected.size());
    for (qsizetype i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown[i], expected[i]) << "line " << i;
}

#if !defined(_WIN32)
// (Not in the Windows build: a million datagrams through wine's socket layer take minutes; the
// queue's bound is the same code there, and tests/net tests it.)
// A flood past what the listeners' queues hold (a million datagrams each) while the UI thread is
// busy: the listener drops what does not fit and counts it, and once a second, while drops go on,
// pages 1 and 3 show how many. The last line's total is every drop.
TEST_F(DeviceLogTest, datagramsDroppedInAFloodAreCountedAndShownOnceASecond) {
    const QString prefix = QStringLiteral("日志接收丢弃数据报: ");
    auto drop_lines = [&] {
        QStringList found;
        for (const QString& line : log_lines())
            if (line.startsWith(prefix))
                found << line;
        return found;
    };
    FakeDevice device{kLanAddress, 0};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    // No turn of the event loop meanwhile: the window hands none of them on.
    constexpr int kFlood = 1'200'000;
    const QByteArray one("x");
    for (int i = 0; i < kFlood; ++i)
        device.send(one, kLanAddress, 1234);
    auto& servers = window->components().servers;
    auto dropped = [&] {
        std::uint64_t all = 0;
        for (const marovex::net::UdpServer* server : servers)
            all += server->dropped().total();
        return all;
    };
    ASSERT_TRUE(wait_for([&] { return !drop_lines().isEmpty(); }, 60000)) << "no line for " << dropped();
    EXPECT_GE(dropped(), std::uint64_t{kFlood - 1'000'000 - 100'000});
    // The drops have ended: one more look finds none and adds no line.
    QTest::qWait(2500);
    const QStringList lines = drop_lines();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("个(累计%1个)").arg(dropped()))) << lines.last().toStdString();
    QTest::qWait(1500);
    EXPECT_EQ(drop_lines(), lines);
}
#endif

// The lines of this run's log file that hold `marker`: the file is the one in the "log" directory
// beside the executable that holds it (other test processes write their own files there).
QList<QByteArray> file_lines_with(const QByteArray& marker) {
    QList<QByteArray> found;
    const QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/log"));
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains(marker))
                found << line + '\n';
    }
    return found;
}

TEST_F(DeviceLogTest, logFileReceivesTheDevicesBytesUnchanged) {
    FakeDevice device{kLanAddress, 0};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    const QByteArray marker = QByteArray::number(QCoreApplication::applicationPid()) + "-" +
                              QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    // "日志" in code page 936, the euro sign (the one byte 0x80 there), then the marker.
    const QByteArray text = frame("C8 D5 D6 BE 20 80 20") + marker;
    device.send(text, kLanAddress, 6085);
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 1; }));
    device.send(frame("01 FE") + marker, kLanAddress, 32776);
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 2; }));

    EXPECT_EQ(log_lines(),
              (QStringList{kFromLan + QStringLiteral("日志 € ") + QString::fromLatin1(marker),
                           kFromLan + QStringLiteral("01FE") + QString::fromLatin1(marker.toHex().toUpper())}));
    const QList<QByteArray> lines = file_lines_with(marker);
    ASSERT_EQ(lines.size(), 1) << "the hex line carries the marker as hex only";
    const QByteArray& line = lines.front();
    // "[YYYY-MM-DD HH:MM:SS.ZZZ] " and the line as the device sent it, ended by CR LF.
    ASSERT_GT(line.size(), 26);
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.mid(24, 2), "] ");
    EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(line.mid(1, 23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                    .isValid())
        << line.toStdString();
    EXPECT_EQ(line.mid(26), "<-[192.168.1.10]  " + text + "\r\n");
    EXPECT_EQ(file_lines_with(marker.toHex().toUpper()).size(), 1);
}

// ---- Receiver registration -----------------------------------------------------------------------

// 192.168.1.10, the one address of this PC on the test LAN (loopback is not announced).
const QByteArray kRegistration = frame("FF FF 08 E3 01 01 C0 A8 01 0A 88 FF");

class RegistrationTest : public WindowHarness {
protected:
    void SetUp() override {
        WindowHarness::SetUp();
        ASSERT_TRUE(every_device.bound()) << every_device.error().toStdString();
        // After the window's own handler: counts the registrations tried.
        QObject::connect(window->components().TimerLogReceiver, &QTimer::timeout, window.get(), [this] { ++ticks; });
    }
    bool wait_ticks(int n) {
        const int until = ticks + n;
        return wait_for([&] { return ticks >= until; }, 3000 * n + 2000);
    }
    // Through the host's ip (run_on_host): the Windows build runs under wine, in the same network.
    static bool lan0_has_carrier() {
        std::string link;
        return marovex::testing::run_on_host("ip link show lan0", &link) == 0 &&
               link.find("LOWER_UP") != std::string::npos;
    }

    // Broadcasts loop back inside the namespace: a socket on 0.0.0.0:21003 hears what every device hears.
    FakeDevice every_device{QHostAddress::AnyIPv4};
    int ticks = 0;
};

TEST_F(RegistrationTest, announcesThisPcEveryThreeSecondsAndLogsTheDevicesSelection) {
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 1; }, 6000));
    QElapsedTimer between;
    between.start();
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 2; }, 6000));
    const qint64 interval = between.elapsed();
    EXPECT_GT(interval, 2500);
    EXPECT_LT(interval, 4500);

    EXPECT_EQ(every_device.payloads(), (QList<QByteArray>{kRegistration, kRegistration}));
    for (const QNetworkDatagram& d : every_device.received()) {
        EXPECT_EQ(d.senderPort(), control_port()) << "the devices' 3E must come back to the poller";
        EXPECT_EQ(d.senderAddress(), kLanAddress);
    }
    EXPECT_EQ(window->components().idpclnt1.host(), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(window->components().idpclnt1.port(), 21003);
    EXPECT_TRUE(log_lines().isEmpty()) << "a registration that works logs nothing";

    every_device.answer(frame("FF FF 08 3E 00 C0 A8 01 0A 55 FF"));
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 2; }));
    EXPECT_EQ(log_lines(),
              (QStringList{QStringLiteral("FFFF083E00C0A8010A55FF"), QStringLiteral("select ip 192.168.1.10")}));
}

TEST_F(RegistrationTest, unsendableBroadcastLogsOneLineWhenItStartsAndOneWhenItWorksAgain) {
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 1; }, 6000));
#if defined(_WIN32)
    // Windows takes a card's addresses away when its cable is pulled out (wine shows no carrier at
    // all): the card loses its address, and with it its routes.
    const std::string pull = "ip addr del 192.168.1.10/24 dev lan0";
    const std::string plug = "ip addr add 192.168.1.10/24 dev lan0 && ip route replace default dev lan0";
#else
    // The peer going down takes lan0's carrier, as a cable pulled out does: the one card cannot send.
    const std::string pull = "ip link set lan1 down";
    const std::string plug = "ip link set lan1 up";
#endif
    struct CableBack {
        const std::string& plug;
        ~CableBack() { marovex::testing::run_on_host(plug); }
    } cable_back{plug};

    ASSERT_EQ(marovex::testing::run_on_host(pull), 0);
#if !defined(_WIN32)
    ASSERT_TRUE(wait_for([] { return !lan0_has_carrier(); })) << "the kernel did not report the lost carrier";
#endif
    ASSERT_TRUE(wait_ticks(1));
    const QStringList failing = log_lines();
    ASSERT_EQ(failing.size(), 1);
    EXPECT_TRUE(failing.front().startsWith(QStringLiteral("日志接收注册发送失败: "))) << failing.front().toStdString();
    EXPECT_GT(failing.front().size(), QStringLiteral("日志接收注册发送失败: ").size()) << "the reason";
    ASSERT_TRUE(wait_ticks(1));
    EXPECT_EQ(log_lines(), failing) << "one line while it keeps failing";
    EXPECT_EQ(every_device.received().size(), 1);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();

    ASSERT_EQ(marovex::testing::run_on_host(plug), 0);
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 2; }, 5000));
    EXPECT_EQ(every_device.payloads().last(), kRegistration);
    EXPECT_EQ(log_lines(), (QStringList{failing.front(), QStringLiteral("日志接收注册发送已恢复")}));
    EXPECT_TRUE(boxes.errors.isEmpty());
}

#if !defined(_WIN32)
// (Not in the Windows build: wine ignores the card and the source address given to a send, so
// under wine every copy leaves by the routing table; see net/ipv4_interfaces_win.cpp.)
// The registration goes out through each card, not only the default route's, and a card plugged
// in or pulled out while the tool runs counts from the next tick on. Every copy leaves from the
// control client's port with the card's own address as its source.
TEST_F(RegistrationTest, goesOutThroughEveryCardAndFollowsCardsPluggedInAndOut) {
    const QHostAddress second_address{QString::fromLatin1(marovex::testing::kSecondCardAddress)};
    const QByteArray both = frame("FF FF 08 E3 01 02 0A 00 00 0A C0 A8 01 0A 8B FF");
    // Copies loop back once per card: the senders of the datagrams of the last tick.
    const auto senders_of_last_tick = [&](qsizetype count) {
        QList<QHostAddress> senders;
        for (qsizetype i = every_device.received().size() - count; i < every_device.received().size(); ++i) {
            EXPECT_EQ(every_device.received()[i].senderPort(), control_port());
            senders << every_device.received()[i].senderAddress();
        }
        std::sort(senders.begin(), senders.end(),
                  [](const auto& a, const auto& b) { return a.toIPv4Address() < b.toIPv4Address(); });
        return senders;
    };
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 1; }, 6000));

    marovex::testing::SecondCard card;
    ASSERT_TRUE(card.plugged_in());
    ASSERT_TRUE(wait_ticks(1));
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 3; }, 1000));
    EXPECT_EQ(every_device.payloads().mid(1), (QList<QByteArray>{both, both})) << "the new address is announced";
    EXPECT_EQ(senders_of_last_tick(2), (QList<QHostAddress>{second_address, kLanAddress}));

    card.pull_out();
    ASSERT_TRUE(wait_ticks(1));
    ASSERT_TRUE(wait_for([&] { return every_device.received().size() == 4; }, 1000));
    EXPECT_EQ(every_device.payloads().last(), kRegistration);
    EXPECT_EQ(senders_of_last_tick(1), QList<QHostAddress>{kLanAddress});
    QTest::qWait(200);
    EXPECT_EQ(every_device.received().size(), 4) << "one copy once the card is gone";
    EXPECT_TRUE(log_lines().isEmpty()) << log_lines().join(QLatin1Char('|')).toStdString();
}
#endif

} // namespace
