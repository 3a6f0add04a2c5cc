// The device overview page of the real window ("【设备总览】"): its rows from the online list,
// the log counts, the sort on a header click, "查询全部版本" one device at a time against fake
// devices, and "导出CSV" through the (fake) save dialog. Runs offscreen in a private network
// namespace; the devices are loopback addresses.
#include "fake_device.h"
#include "netns.h"
#include "window_harness.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using marovex::testing::FakeDevice;
using marovex::testing::frame;
using marovex::testing::WindowHarness;

namespace {

const QByteArray kVersionQuery = frame("FF FF 08 E1 00 E9 FF");
// V0.1.0.2 / V0.3.0.4, compiled 2020-04-16 10:30.
const QByteArray kVersionReply =
    frame("FF FF 08 1E 00 01 02 03 04 32 30 32 30 2D 30 34 2D 31 36 20 31 30 3A 33 30 09 FF");

class OverviewTest : public WindowHarness {
protected:
    QTableWidget* table() { return ui().grd_devices; }
    // The cells of a column, top to bottom.
    QStringList column(int c) {
        QStringList cells;
        for (int row = 0; row < table()->rowCount(); ++row)
            cells << table()->item(row, c)->text();
        return cells;
    }
    // Lists the devices as scan answers, in this order, and lets the page take them up.
    void list_devices() {
        for (const FakeDevice* device : {&far, &near, &middle}) {
            const quint32 address = device->address().toIPv4Address();
            QByteArray answer(4, '\0');
            for (int i = 0; i < 4; ++i)
                answer[i] = static_cast<char>((address >> (24 - 8 * i)) & 0xFF);
            near.send(answer, QHostAddress(QStringLiteral("127.0.0.1")), control_port());
        }
        ASSERT_TRUE(wait_for([&] { return table()->rowCount() == 3; }))
            << column(0).join(QLatin1Char(' ')).toStdString();
    }

    FakeDevice far{QHostAddress(QStringLiteral("127.0.0.100"))};
    FakeDevice near{QHostAddress(QStringLiteral("127.0.0.3"))};
    FakeDevice middle{QHostAddress(QStringLiteral("127.0.0.21"))};
};

TEST_F(OverviewTest, isTheFourthPageWithItsColumns) {
    EXPECT_EQ(ui().PageControl1->count(), 4);
    EXPECT_EQ(ui().PageControl1->tabText(3), QStringLiteral("【设备总览】"));
    QStringList headers;
    for (int c = 0; c < table()->columnCount(); ++c)
        headers << table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers,
              (QStringList{QStringLiteral("设备地址"), QStringLiteral("平台版本"), QStringLiteral("应用版本"),
                           QStringLiteral("编译时间"), QStringLiteral("最后日志"), QStringLiteral("日志条数")}));
    EXPECT_EQ(ui().btn_verAll->text(), QStringLiteral("查询全部版本"));
    EXPECT_EQ(ui().btn_exportCsv->text(), QStringLiteral("导出CSV"));
}

#if !defined(_WIN32)
// (Not in the Windows build: these two need fake devices that send from and are reached at their
// own loopback addresses, 127.0.0.3 and the like, and under wine they are not: wine sends from a
// socket bound to such an address with the address of the route instead, see
// tests/windows/repro/bound_source.c. The page's code is the same on both systems.)

// A row per listed device, sorted by address as numbers; log lines counted per sender; a header
// click sorts by its column.
TEST_F(OverviewTest, rowsFollowTheListAndSortOnAHeaderClick) {
    ASSERT_TRUE(far.bound() && near.bound() && middle.bound());
    list_devices();
    EXPECT_EQ(column(0),
              (QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.100")}));

    for (int i = 0; i < 5; ++i)
        far.send(QByteArrayLiteral("line"), QHostAddress(QStringLiteral("127.0.0.1")), 6085);
    middle.send(QByteArrayLiteral("line"), QHostAddress(QStringLiteral("127.0.0.1")), 6085);
    ASSERT_TRUE(wait_for([&] { return column(5).contains(QStringLiteral("5")); }))
        << column(5).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(column(5), (QStringList{QString(), QStringLiteral("1"), QStringLiteral("5")}));
    EXPECT_FALSE(column(4)[2].isEmpty());

    QHeaderView* header = table()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(5) + 5, header->height() / 2));
    const QStringList by_count = column(0);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(5) + 5, header->height() / 2));
    const QStringList by_count_down = column(0);
    EXPECT_EQ(by_count.size(), 3);
    EXPECT_EQ(by_count.last() == QStringLiteral("127.0.0.100") ? by_count : by_count_down,
              (QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.100")}));
    EXPECT_NE(by_count, by_count_down);

    // The list emptied (a scan), the rows go.
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return table()->rowCount() == 0; }));
}

#endif

// A plaza's worth: 250 scan answers at once, each a row, in the order of their addresses.
TEST_F(OverviewTest, takes250DevicesAtOnce) {
    for (int n = 1; n <= 250; ++n) {
        QByteArray answer = frame("C0 A8 00 00");
        answer[2] = static_cast<char>(1 + n / 200);
        answer[3] = static_cast<char>(n % 200 + 1);
        near.send(answer, QHostAddress(QStringLiteral("127.0.0.1")), control_port());
    }
    ASSERT_TRUE(wait_for([&] { return table()->rowCount() == 250; })) << table()->rowCount();
    const QStringList addresses = column(0);
    EXPECT_EQ(addresses.front(), QStringLiteral("192.168.1.2"));
    EXPECT_EQ(addresses[8], QStringLiteral("192.168.1.10"));
    EXPECT_EQ(addresses.back(), QStringLiteral("192.168.2.51"));
}

#if !defined(_WIN32)
// One device at a time: the next is asked once the reply is in; a silent one gets its bound.
TEST_F(OverviewTest, queryAllVersionsAsksEachInTurnFillsTheCellsAndLogsAsTheButtonDoes) {
    list_devices();
    click(ui().btn_verAll);
    EXPECT_FALSE(ui().btn_verAll->isEnabled());
    ASSERT_TRUE(wait_for([&] { return near.count(kVersionQuery) == 1; }));
    QTest::qWait(300);
    EXPECT_EQ(middle.count(kVersionQuery), 0) << "asked before the first reply";
    near.answer(kVersionReply);
    ASSERT_TRUE(wait_for([&] { return middle.count(kVersionQuery) == 1; }));
    // The middle one stays silent; after its bound the last is asked.
    ASSERT_TRUE(wait_for([&] { return far.count(kVersionQuery) == 1; }, 5000));
    far.answer(kVersionReply);
    ASSERT_TRUE(wait_for([&] { return ui().btn_verAll->isEnabled(); }));

    EXPECT_EQ(column(1),
              (QStringList{QStringLiteral("V0.1.0.2"), QStringLiteral("无应答"), QStringLiteral("V0.1.0.2")}));
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("V0.3.0.4"), QString(), QStringLiteral("V0.3.0.4")}));
    EXPECT_EQ(column(3),
              (QStringList{QStringLiteral("2020-04-16 10:30"), QString(), QStringLiteral("2020-04-16 10:30")}));
    const QStringList lines = log_lines();
    EXPECT_EQ(lines.count(QStringLiteral("获取版本号指令已发出.")), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("平台通用软件版本号:V0.1.0.2")), 2)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("应用层软件版本号:V0.3.0.4")), 2)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("编译时间:  2020-04-16 10:30")), 2)
        << lines.join(QLatin1Char('\n')).toStdString();
}
#endif

TEST_F(OverviewTest, exportWritesUtf8WithAByteOrderMark) {
    list_devices();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lane.csv"));
    boxes.next_csv_file = path;
    click(ui().btn_exportCsv);
    EXPECT_EQ(boxes.csv_dialogs, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, QByteArrayLiteral("\xEF\xBB\xBF") +
                         QStringLiteral("设备地址,平台版本,应用版本,编译时间,最后日志,日志条数\r\n"
                                        "127.0.0.3,,,,,\r\n127.0.0.21,,,,,\r\n127.0.0.100,,,,,\r\n")
                             .toUtf8());

    // Cancelled: nothing is written. (The file is closed first: Windows removes no open file.)
    file.close();
    boxes.next_csv_file.reset();
    ASSERT_TRUE(QFile::remove(path));
    click(ui().btn_exportCsv);
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
