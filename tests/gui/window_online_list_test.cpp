// The scan button and the online device list of the real window, with fake devices on the test
// LAN answering the discovery broadcast, on one card and on two. Runs offscreen in a private network namespace.
#include "fake_device.h"
#include "netns.h"
#include "window_harness.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QSet>

using marovex::testing::FakeDevice;
using marovex::testing::frame;
using marovex::testing::WindowHarness;

namespace {

using marovex::testing::kLanAddress;

class OnlineListTest : public WindowHarness {
protected:
    // A device's answer to the scan reaches the control client and is polled into the list.
    void answer(FakeDevice& device, const char* address_bytes) {
        const int before = ui().cmb_IP->count();
        device.send(frame(address_bytes), kLanAddress, control_port());
        ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == before + 1; }));
    }
    void expect_edits_untouched() {
        EXPECT_EQ(ui().edt_nip->text(), QString());
        EXPECT_EQ(ui().edt_ip2->text(), QStringLiteral("192.168.1.249"));
        EXPECT_EQ(ui().edt_ngw->text(), QString());
        EXPECT_EQ(ui().edt_nmask->text(), QStringLiteral("255.255.255.0"));
    }

    // Broadcasts loop back inside the namespace: a socket on 0.0.0.0:15049 hears the scan.
    FakeDevice scanned{QHostAddress::AnyIPv4, 15049};
};

TEST_F(OnlineListTest, scanEmptiesTheListAndBroadcastsAAFromTheControlClient) {
    ASSERT_TRUE(scanned.bound()) << scanned.error().toStdString();
    FakeDevice device{kLanAddress};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    answer(device, "C0 A8 01 15");
    // A command points the control client at a device; the scan must not move it.
    ui().cmb_IP->setEditText(kLanAddress.toString());
    click(ui().btn_Ver);
    ui().cmb_IP->setEditText(QStringLiteral("typed"));

    click(ui().btn_quyAll);
    EXPECT_EQ(ui().cmb_IP->count(), 0);
    EXPECT_EQ(ui().cmb_IP->currentText(), QString());
    ASSERT_TRUE(wait_for([&] { return !scanned.received().isEmpty(); }));
    QTest::qWait(100);

    ASSERT_EQ(scanned.payloads(), QList<QByteArray>{QByteArrayLiteral("AA")});
    EXPECT_EQ(scanned.received().front().senderPort(), control_port()) << "answers must come back to the poller";
    EXPECT_EQ(window->components().idpclnt1.host(), kLanAddress.toString());
    EXPECT_EQ(window->components().idpclnt1.port(), 21003);
    EXPECT_EQ(log_lines(), QStringList{QStringLiteral("获取版本号指令已发出.")}) << "the scan logs nothing";
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(OnlineListTest, answersJoinTheListInArrivalOrderAndTheTextShowsTheFirst) {
    ASSERT_TRUE(scanned.bound()) << scanned.error().toStdString();
    FakeDevice other{QHostAddress::LocalHost, 0};
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return !scanned.received().isEmpty(); }));

    scanned.answer(frame("C0 A8 01 15"));
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 1; }));
    answer(other, "C0 A8 01 16");
    scanned.answer(frame("C0 A8 01 15")); // a device that answers twice stands twice
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 3; }));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("192.168.1.21"), QStringLiteral("192.168.1.22"),
                                      QStringLiteral("192.168.1.21")}));
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("192.168.1.21"));

    // Each answer shows the first entry again, also over what the user typed.
    ui().cmb_IP->lineEdit()->selectAll();
    QTest::keyClicks(ui().cmb_IP->lineEdit(), QStringLiteral("10.9.9.9"));
    ASSERT_EQ(ui().cmb_IP->currentText(), QStringLiteral("10.9.9.9"));
    answer(other, "0A 00 00 07");
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("192.168.1.21"));
    EXPECT_EQ(ui().cmb_IP->currentIndex(), 0);

    // Selections made by the answers are no user choice: the address edits keep their texts.
    expect_edits_untouched();
    EXPECT_TRUE(log_lines().isEmpty()) << "answers are not logged";

    click(ui().btn_quyAll); // a second scan empties the list before it broadcasts
    EXPECT_EQ(entries(), QStringList{});
    EXPECT_EQ(ui().cmb_IP->currentText(), QString());
    ASSERT_TRUE(wait_for([&] { return scanned.received().size() == 2; }));
}

#if !defined(_WIN32)
// (Not in the Windows build: wine ignores the card and the source address given to a send, so
// under wine every copy leaves by the routing table; see net/ipv4_interfaces_win.cpp.)
// Each connected card carries the scan, from its own address and the control client's port; with
// no card connected the scan ends in the error box, the list emptied all the same.
TEST_F(OnlineListTest, scanGoesOutThroughEveryConnectedCard) {
    ASSERT_TRUE(scanned.bound()) << scanned.error().toStdString();
    marovex::testing::SecondCard card;
    ASSERT_TRUE(card.plugged_in());
    click(ui().btn_quyAll);
    ASSERT_TRUE(wait_for([&] { return scanned.received().size() == 2; }));
    QTest::qWait(100);
    EXPECT_EQ(scanned.payloads(), (QList<QByteArray>{QByteArrayLiteral("AA"), QByteArrayLiteral("AA")}));
    QSet<QString> senders;
    for (const QNetworkDatagram& d : scanned.received()) {
        EXPECT_EQ(d.senderPort(), control_port());
        senders << d.senderAddress().toString();
    }
    EXPECT_EQ(senders,
              (QSet<QString>{kLanAddress.toString(), QString::fromLatin1(marovex::testing::kSecondCardAddress)}));
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();

    // Both cables out: the peers go down and take the carriers.
    struct CablesBack {
        ~CablesBack() { QProcess::execute(QStringLiteral("ip"), {"link", "set", "lan1", "up"}); }
    } cables_back;
    for (const char* peer : {"lan1", "lan3"})
        ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"link", "set", peer, "down"}), 0) << peer;
    const auto carrier = [](const char* name) {
        return QNetworkInterface::interfaceFromName(QString::fromLatin1(name))
            .flags()
            .testFlag(QNetworkInterface::IsRunning);
    };
    ASSERT_TRUE(wait_for([&] { return !carrier("lan0") && !carrier("lan2"); }));
    answer(scanned, "C0 A8 01 15");
    click(ui().btn_quyAll);
    EXPECT_EQ(ui().cmb_IP->count(), 0);
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_FALSE(boxes.errors.front().isEmpty());
    QTest::qWait(100);
    EXPECT_EQ(scanned.received().size(), 2) << "nothing went out";
}
#endif

// ---- The user's choice fills the address edits ---------------------------------------------------

enum class Pick { Keyboard, Popup };

struct ChoiceCase {
    const char* name;
    Pick how;
    int row;
    const char* address;
    const char* gateway;
    friend void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }
};

class UserChoiceTest : public OnlineListTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(UserChoiceTest, fillsTheNewAddressTheUpgradeAddressAndTheGateway) {
    const ChoiceCase& c = GetParam();
    FakeDevice devices{QHostAddress::LocalHost, 0};
    answer(devices, "C0 A8 01 39");
    answer(devices, "0A 00 00 C8");
    answer(devices, "C0 A8 01 39");
    expect_edits_untouched();
    ui().edt_nmask->setText(QStringLiteral("255.255.0.0"));

    QComboBox* list = ui().cmb_IP;
    list->setFocus();
    if (c.how == Pick::Keyboard) {
        for (int i = 0; i < c.row; ++i)
            QTest::keyClick(list, Qt::Key_Down);
    } else {
        list->showPopup();
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(wait_for([&] { return view->isVisible(); }));
        QTest::qWait(QApplication::doubleClickInterval() + 100); // the popup ignores a release right after opening
        const QRect row = view->visualRect(view->model()->index(c.row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        ASSERT_TRUE(wait_for([&] { return !view->isVisible(); }));
    }

    EXPECT_EQ(list->currentIndex(), c.row);
    EXPECT_EQ(ui().edt_nip->text(), QString::fromLatin1(c.address));
    EXPECT_EQ(ui().edt_ip2->text(), QString::fromLatin1(c.address));
    EXPECT_EQ(ui().edt_ngw->text(), QString::fromLatin1(c.gateway));
    EXPECT_EQ(ui().edt_nmask->text(), QStringLiteral("255.255.0.0")) << "the mask is not the list's";

    // A later answer selects entry 0 again by rule: the edits keep the user's choice.
    answer(devices, "0A 00 00 01");
    EXPECT_EQ(list->currentText(), QStringLiteral("192.168.1.57"));
    EXPECT_EQ(ui().edt_nip->text(), QString::fromLatin1(c.address));
    EXPECT_EQ(ui().edt_ngw->text(), QString::fromLatin1(c.gateway));
}

INSTANTIATE_TEST_SUITE_P(Picks, UserChoiceTest,
                         ::testing::Values(ChoiceCase{"keyboard", Pick::Keyboard, 1, "10.0.0.200", "10.0.0.1"},
                                           ChoiceCase{"popup", Pick::Popup, 2, "192.168.1.57", "192.168.1.1"},
                                           ChoiceCase{"popupFirst", Pick::Popup, 0, "192.168.1.57", "192.168.1.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
