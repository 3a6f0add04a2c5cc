// The command buttons of the real window against fake devices on the test LAN: each command's
// bytes on the wire and where they go, the input checks, and the shared 3 s button lock.
// Runs offscreen in a private network namespace.
#include "fake_device.h"
#include "netns.h"
#include "window_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

using marovex::testing::FakeDevice;
using marovex::testing::frame;
using marovex::testing::WindowHarness;

namespace {

// The test LAN holds no other host: the fake device listens on this PC's own LAN address.
const QHostAddress kDeviceAddress = marovex::testing::kLanAddress;

// Drives the real window's command buttons and compares the bytes that fake devices receive, the
// log lines, the message boxes and the button lock with what is expected. Two parameterised
// fixtures take their rows from tables: one for commands that must send, one for commands that
// must be refused. Each row prepares the edits, presses one button by its object name and checks
// all the effects together. The plain tests cover what depends on earlier actions: the control
// client's current destination, which the hidden commands reuse, and the timer that releases
// locked buttons.
class CommandTest : public WindowHarness {
protected:
    // The base set-up comes first because ui() needs the window. The device was constructed with
    // the fixture, so a failed bind ends the test here and does not show up later as a missing
    // datagram. Selecting the device's address is what lets the visible commands pass their check
    // for an empty device text.
    void SetUp() override {
        WindowHarness::SetUp();
        ASSERT_TRUE(device.bound()) << device.error().toStdString();
        ui().cmb_IP->setEditText(kDeviceAddress.toString());
    }

    // Looks a button up by object name, so the tables can name buttons as plain text. findChild
    // searches the whole widget tree, so a button inside a panel is found too.
    QPushButton* button(const QString& name) {
        auto* b = window->findChild<QPushButton*>(name);
        EXPECT_NE(b, nullptr) << name.toStdString();
        return b;
    }
    // Presses a command button. The hidden ones cannot be clicked: their handler runs as if they
    // were made reachable.
    void press(const QString& name) {
        QPushButton* b = button(name);
        // isHidden() tells whether the button itself is hidden, not whether a parent is. Emitting
        // the signal calls the handler directly and, unlike a click, also reaches it when the
        // button is disabled.
        if (b->isHidden())
            emit b->clicked(false);
        else
            click(b);
    }
    // Sets all three edits because the command is refused when one of them is empty.
    void fill_set_address(const char* ip, const char* mask, const char* gateway) {
        ui().edt_nip->setText(QString::fromUtf8(ip));
        ui().edt_nmask->setText(QString::fromUtf8(mask));
        ui().edt_ngw->setText(QString::fromUtf8(gateway));
    }

    // Bound to one unicast address, so it hears what is sent to the selected device but not the
    // broadcasts. That is why tests can compare its complete list of datagrams while registrations
    // go out.
    FakeDevice device{kDeviceAddress};
};

// ---- Frames and destinations of the visible commands --------------------------------------------

struct SentCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char* name;
    const char* button;
    // Runs on a fresh window with the device already selected; edits it leaves alone keep their
    // start values.
    std::function<void(Ui::frm_main&)> prepare;
    const char* frame;
    // The complete log after the command; an empty list means that nothing may be logged.
    QStringList log_after;
    // Whether the pressed button must be disabled and the release timer running afterwards.
    bool locks;
    // Without it GoogleTest would print the row as raw bytes in its messages.
    friend void PrintTo(const SentCase& c, std::ostream* out) { *out << c.name; }
};

// The parameter is added here and not in CommandTest, because the TEST_F tests use that fixture
// without one.
class SentCommandTest : public CommandTest, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentCommandTest, sendsItsFrameToTheSelectedDeviceOnce) {
    const SentCase& c = GetParam();
    c.prepare(ui());
    press(QString::fromLatin1(c.button));

    // Waits for the first datagram only; the pause after it gives a wrongly repeated send time to
    // arrive.
    ASSERT_TRUE(wait_for([&] { return !device.received().isEmpty(); }));
    QTest::qWait(100); // nothing more follows
    // Compares the whole list, so a second copy or any other datagram fails as well as a wrong
    // byte.
    ASSERT_EQ(device.payloads(), QList<QByteArray>{frame(c.frame)});
    EXPECT_EQ(device.received().front().senderPort(), control_port()) << "replies must come back to the poller";
    EXPECT_EQ(log_lines(), c.log_after);
    EXPECT_TRUE(boxes.hints.isEmpty()) << boxes.hints.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
    // Checked in both directions: a command that should not lock fails if it disables its button
    // or starts the timer.
    EXPECT_EQ(button(QString::fromLatin1(c.button))->isEnabled(), !c.locks);
    EXPECT_EQ(window->components().Timer_enable->isActive(), c.locks);
}

void nothing(Ui::frm_main&) {}

INSTANTIATE_TEST_SUITE_P(
    Commands, SentCommandTest,
    ::testing::Values(
        SentCase{"setAddressWorkedExample",
                 "btn_setNewIp",
                 [](Ui::frm_main& ui) {
                     ui.edt_nip->setText(QStringLiteral("192.168.1.100"));
                     ui.edt_ngw->setText(QStringLiteral("192.168.1.1")); // the mask keeps 255.255.255.0
                 },
                 "FF FF 08 E8 01 C0 A8 01 64 FE 01 FE 01 FE 01 00 C0 A8 01 01 7B FF",
                 {},
                 true},
        SentCase{"setAddressWithTextsThatAreNoAddress",
                 "btn_setNewIp",
                 [](Ui::frm_main& ui) {
                     // The checks refuse empty edits, not unreadable ones. Each unreadable text is
                     // sent as FF FF FF FF, so address and mask together give eight FE 01 pairs
                     // before the gateway's 0A 00 00 01.
                     ui.edt_nip->setText(QStringLiteral("abc"));
                     ui.edt_nmask->setText(QStringLiteral("mask"));
                     ui.edt_ngw->setText(QStringLiteral("10.0.0.1"));
                 },
                 "FF FF 08 E8 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 FE 01 0A 00 00 01 EA FF",
                 {},
                 true},
        SentCase{"locate", "Button1", nothing, "FF FF 08 E9 00 E1 FF", {QStringLiteral("定位RSU指令已发出.")}, false},
        SentCase{"versionQuery",
                 "btn_Ver",
                 nothing,
                 "FF FF 08 E1 00 E9 FF",
                 {QStringLiteral("获取版本号指令已发出.")},
                 true},
        SentCase{"boxStateSetWithRemotePsam",
                 "btn_setVELT",
                 [](Ui::frm_main& ui) {
                     ui.edt_ip->setText(QStringLiteral("192.168.1.10"));
                     // The two bytes after the address follow the check boxes: 01 00 with this one
                     // set, 00 01 with only cbDealData set, as in the next row.
                     ui.cbOnlinePsam->setChecked(true);
                 },
                 "FF FF 08 E2 01 C0 A8 01 0A 01 00 89 FF",
                 {},
                 true},
        SentCase{"boxStateSetWithSevenByteAddressAndRecords",
                 "btn_setVELT",
                 [](Ui::frm_main& ui) {
                     // Seven characters is the shortest a dotted address can be, so this is the
                     // lower edge of what must be accepted; the refusal table has "1.2.3" below
                     // it.
                     ui.edt_ip->setText(QStringLiteral("1.2.3.4"));
                     ui.cbDealData->setChecked(true);
                 },
                 "FF FF 08 E2 01 01 02 03 04 00 01 EE FF",
                 {},
                 true},
        SentCase{"boxStateQuery", "btn_getVELT", nothing, "FF FF 08 E2 00 EA FF", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Input checks ----------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* button;
    std::function<void(Ui::frm_main&)> prepare;
    // A refusal is reported either in a box or in the log. Each row fills one of the two lists and
    // leaves the other empty, so a report in the wrong place fails.
    QStringList hints;
    QStringList log;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedCommandTest : public CommandTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedCommandTest, sendsNothingAndLocksNothing) {
    const RefusalCase& c = GetParam();
    c.prepare(ui());
    // The state before the press is recorded, not assumed, so the same test serves visible and
    // hidden buttons.
    const QString host_before = window->components().idpclnt1.host();
    const bool enabled_before = button(QString::fromLatin1(c.button))->isEnabled();
    press(QString::fromLatin1(c.button));
    // That nothing arrives cannot be waited for, so a fixed pause gives a wrongly sent datagram
    // time to show up.
    QTest::qWait(200);

    EXPECT_TRUE(device.received().isEmpty());
    EXPECT_EQ(boxes.hints, c.hints);
    EXPECT_EQ(log_lines(), c.log);
    EXPECT_TRUE(boxes.errors.isEmpty());
    EXPECT_EQ(button(QString::fromLatin1(c.button))->isEnabled(), enabled_before);
    EXPECT_FALSE(window->components().Timer_enable->isActive());
    EXPECT_EQ(window->components().idpclnt1.host(), host_before) << "a refused command changes no destination";
}

auto fill_all = [](Ui::frm_main& ui) {
    ui.edt_nip->setText(QStringLiteral("192.168.1.100"));
    ui.edt_ngw->setText(QStringLiteral("192.168.1.1"));
    ui.edt_ip->setText(QStringLiteral("192.168.1.10"));
};
auto no_device = [](Ui::frm_main& ui) {
    // Everything else is filled first, so the missing device is the only possible reason for the
    // refusal.
    fill_all(ui);
    ui.cmb_IP->setEditText(QString());
};
const QString kFillDevice = QStringLiteral("请填写收到的IP地址.");

// The set-address rows fix the order of the checks. With address, mask and gateway all empty only
// the address is asked for; with the address filled, the empty mask is reported; with address and
// mask present, the gateway.
INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedCommandTest,
    ::testing::Values(RefusalCase{"setAddressShowsOnlyTheFirstEmptyEdit",
                                  "btn_setNewIp",
                                  [](Ui::frm_main& ui) { ui.edt_nmask->setText(QString()); },
                                  {QStringLiteral("请填写新IP地址!")},
                                  {}},
                      RefusalCase{"setAddressWithoutMask",
                                  "btn_setNewIp",
                                  [](Ui::frm_main& ui) {
                                      fill_all(ui);
                                      ui.edt_nmask->setText(QString());
                                  },
                                  {QStringLiteral("请填写新子网!")},
                                  {}},
                      RefusalCase{"setAddressWithoutGateway",
                                  "btn_setNewIp",
                                  [](Ui::frm_main& ui) { ui.edt_nip->setText(QStringLiteral("192.168.1.100")); },
                                  {QStringLiteral("请填写新网关!")},
                                  {}},
                      RefusalCase{
                          "boxStateSetWithoutAddress", "btn_setVELT", nothing, {QStringLiteral("请填写IP地址!")}, {}},
                      RefusalCase{"boxStateSetWithShortAddress",
                                  "btn_setVELT",
                                  [](Ui::frm_main& ui) { ui.edt_ip->setText(QStringLiteral("1.2.3")); },
                                  {QStringLiteral("IP地址异常!")},
                                  {}},
                      RefusalCase{"locateWithoutDot",
                                  "Button1",
                                  [](Ui::frm_main& ui) { ui.cmb_IP->setEditText(QStringLiteral("abc")); },
                                  {},
                                  {QStringLiteral("IP地址异常")}},
                      RefusalCase{"locateWithoutDevice", "Button1", no_device, {}, {kFillDevice}},
                      // An empty device text would send to this PC: refused like the locate command refuses it.
                      RefusalCase{"setAddressWithoutDevice", "btn_setNewIp", no_device, {}, {kFillDevice}},
                      RefusalCase{"versionQueryWithoutDevice", "btn_Ver", no_device, {}, {kFillDevice}},
                      RefusalCase{"boxStateSetWithoutDevice", "btn_setVELT", no_device, {}, {kFillDevice}},
                      RefusalCase{"boxStateQueryWithoutDevice", "btn_getVELT", no_device, {}, {kFillDevice}},
                      RefusalCase{"syncSetWithoutTime",
                                  "btn_syn",
                                  [](Ui::frm_main& ui) { ui.Edit2->setText(QString()); },
                                  {},
                                  {QStringLiteral("请填写时间.")}},
                      RefusalCase{"strategySetShowsOnlyTheFirstEmptyEdit",
                                  "btn_strategy",
                                  [](Ui::frm_main& ui) {
                                      // Both edits are empty but only the message for this one is
                                      // expected, so checking must stop at the first empty edit.
                                      ui.Edit3->setText(QString());
                                      ui.Edit4->setText(QString());
                                  },
                                  {},
                                  {QStringLiteral("请填写降功率档位.")}},
                      RefusalCase{"strategySetWithoutVstCount",
                                  "Button9",
                                  [](Ui::frm_main& ui) { ui.Edit4->setText(QString()); },
                                  {},
                                  {QStringLiteral("请填写VST个数.")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A new address sent where every device hears it would give them all that address: refused with
// a box, whatever the edits hold.
std::function<void(Ui::frm_main&)> all_filled_to(const char* device) {
    // The returned function keeps only the pointer, so the text must outlive it; the string
    // literals passed below do.
    return [device](Ui::frm_main& ui) {
        // Valid edits rule out the empty-edit hints, leaving the destination as the only reason to
        // refuse.
        fill_all(ui);
        ui.cmb_IP->setEditText(QString::fromLatin1(device));
    };
}
const QString kLaneWideNewIp = QStringLiteral("不能向广播、组播或全零地址设置新IP!");

INSTANTIATE_TEST_SUITE_P(
    LaneWide, RefusedCommandTest,
    ::testing::Values(
        RefusalCase{
            "setAddressToTheLimitedBroadcast", "btn_setNewIp", all_filled_to("255.255.255.255"), {kLaneWideNewIp}, {}},
        RefusalCase{
            "setAddressToTheLanBroadcast", "btn_setNewIp", all_filled_to("192.168.1.255"), {kLaneWideNewIp}, {}},
        RefusalCase{"setAddressToMulticast", "btn_setNewIp", all_filled_to("224.0.0.1"), {kLaneWideNewIp}, {}},
        RefusalCase{"setAddressToZero", "btn_setNewIp", all_filled_to("0.0.0.0"), {kLaneWideNewIp}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The hidden commands go wherever the last sender pointed the control client --------------------

struct HiddenCase {
    const char* button;
    std::function<void(Ui::frm_main&)> prepare;
    const char* frame;
    const char* log;
};

// The order of the rows matters: they run in one window and each inherits the edits and selections
// of those before. The rows with "250" and "abc" in Edit2 set no index, yet expect 00 01 because
// the Button8 row selected it.
const HiddenCase kHiddenCases[] = {
    // No synchronisation item is selected at start: the index travels as 00, the frame keeps its layout.
    {"btn_syn", nothing, "FF FF 08 E6 00 00 0F E1 FF", "设置同步指令已发出."},
    {"Button8",
     [](Ui::frm_main& ui) {
         ui.ComboBox1->setCurrentIndex(0);
         ui.ComboBox2->setCurrentIndex(1);
         // 16 travels as 10. The byte before the closing FF is the XOR of those after the opening
         // FF FF: 08, E6, 00, 01 and 10 give FF, which is itself written FE 01.
         ui.Edit2->setText(QStringLiteral("16"));
     },
     "FF FF 08 E6 00 01 10 FE 01 FF", "设置同步指令已发出."},
    {"btn_syn", [](Ui::frm_main& ui) { ui.Edit2->setText(QStringLiteral("250")); }, "FF FF 08 E6 00 01 64 8B FF",
     "设置同步指令已发出."},
    {"btn_syn", [](Ui::frm_main& ui) { ui.Edit2->setText(QStringLiteral("abc")); }, "FF FF 08 E6 00 01 0F E0 FF",
     "设置同步指令已发出."},
    {"Button2", nothing, "FF FF 08 E6 02 00 00 EC FF", "查询同步指令已发出."},
    {"Button10", nothing, "FF FF 08 E6 02 00 00 EC FF", "查询同步指令已发出."},
    {"btn_strategy", nothing, "FF FF 08 E4 01 00 05 05 ED FF", "跟车干扰策略指令已发出."},
    {"Button9",
     [](Ui::frm_main& ui) {
         ui.ComboBox4->setCurrentIndex(1);
         // 250 is sent as 64 hex, that is 100, and the unreadable Edit4 as 05, the value it also
         // gives at start.
         ui.Edit3->setText(QStringLiteral("250"));
         ui.Edit4->setText(QStringLiteral("abc"));
     },
     "FF FF 08 E4 01 01 64 05 8D FF", "跟车干扰策略指令已发出."},
    {"Button3", nothing, "FF FF 08 E4 00 00 00 00 EC FF", "跟车干扰策略指令已发出."},
    {"Button11", nothing, "FF FF 08 E4 00 00 00 00 EC FF", "跟车干扰策略指令已发出."},
};

// Compares only the opening bytes, so the rest of a registration may vary.
bool is_registration(const QByteArray& datagram) { return datagram.startsWith(frame("FF FF 08 E3")); }

TEST_F(CommandTest, hiddenCommandsFollowTheRegistrationToEveryDevice) {
    // Broadcasts loop back inside the namespace: a socket on 0.0.0.0:21003 hears what every device hears.
    FakeDevice every_device{QHostAddress::AnyIPv4};
    ASSERT_TRUE(every_device.bound()) << every_device.error().toStdString();
    // The first registration points the control client at the broadcast address. Pressing a hidden
    // button before it would find no destination.
    ASSERT_TRUE(wait_for([&] { return !every_device.received().isEmpty(); }, 6000)) << "no registration";
    ASSERT_EQ(window->components().idpclnt1.host(), QStringLiteral("255.255.255.255"));

    for (const HiddenCase& c : kHiddenCases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.frame);
        // Datagrams and log are cleared for each row, since some rows expect the same frame and
        // text as an earlier one.
        every_device.forget();
        window->activity_log().clear_mmo1();
        c.prepare(ui());
        press(QString::fromLatin1(c.button));
        // Counts this frame and not all datagrams, because a registration may arrive at any time
        // during the loop.
        ASSERT_TRUE(wait_for([&] { return every_device.count(frame(c.frame)) == 1; }, 2000))
            << ::testing::PrintToString(every_device.payloads());
        for (const QByteArray& datagram : every_device.payloads())
            EXPECT_TRUE(datagram == frame(c.frame) || is_registration(datagram)) << ::testing::PrintToString(datagram);
        EXPECT_EQ(log_lines(), QStringList{QString::fromUtf8(c.log)});
    }
    EXPECT_TRUE(device.received().isEmpty()) << "a unicast device hears no broadcast";
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(window->components().Timer_enable->isActive()) << "the hidden commands lock nothing";
}

TEST_F(CommandTest, hiddenCommandFollowsTheLastSelectedDeviceCommand) {
    // In one turn of the event loop, so that no registration can come between the two.
    press(QStringLiteral("btn_Ver"));
    // The button is hidden, so its handler runs inside this call, while the client still points at
    // the device chosen by the version query.
    press(QStringLiteral("Button2"));
    ASSERT_TRUE(wait_for([&] { return device.received().size() == 2; }));
    EXPECT_EQ(device.payloads(),
              (QList<QByteArray>{frame("FF FF 08 E1 00 E9 FF"), frame("FF FF 08 E6 02 00 00 EC FF")}));
    EXPECT_EQ(log_lines(),
              (QStringList{QStringLiteral("获取版本号指令已发出."), QStringLiteral("查询同步指令已发出.")}));
}

TEST_F(CommandTest, hiddenCommandBeforeAnyDestinationFailsInTheSend) {
    // Port 0 means that nothing has set a destination yet. The assertion guards that precondition:
    // after a registration the command would be sent and the test would prove nothing.
    ASSERT_EQ(window->components().idpclnt1.port(), 0) << "a registration ran already";
    press(QStringLiteral("Button3"));
    EXPECT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(log_lines().isEmpty()) << "no log line after a failed send";
    QTest::qWait(100);
    EXPECT_TRUE(device.received().isEmpty());
}

// ---- The button lock ----------------------------------------------------------------------------

TEST_F(CommandTest, buttonsLockedAtZeroAndTwoSecondsComeBackTogetherAtThree) {
    QElapsedTimer since_first_lock;
    click(ui().btn_Ver);
    // Started just after the click, so the measured time can come out slightly shorter than the
    // lock itself.
    since_first_lock.start();
    EXPECT_FALSE(ui().btn_Ver->isEnabled());

    QTest::qWait(2000);
    ASSERT_FALSE(ui().btn_Ver->isEnabled()) << "released too early";
    // Filled before the click because a refused command locks nothing, and the test needs a second
    // lock while the first still runs.
    fill_set_address("192.168.1.100", "255.255.255.0", "192.168.1.1");
    click(ui().btn_setNewIp);
    EXPECT_FALSE(ui().btn_setNewIp->isEnabled());
    click(ui().btn_Ver); // disabled: does nothing
    // Two datagrams are the version query and the new address; the click on the disabled button
    // must not add a third.
    ASSERT_TRUE(wait_for([&] { return device.received().size() == 2; }));

    // Waits for either button, not both. The checks that follow then see the moment of the first
    // release, so buttons released one after the other fail.
    ASSERT_TRUE(wait_for([&] { return ui().btn_Ver->isEnabled() || ui().btn_setNewIp->isEnabled(); }, 4000));
    const qint64 released_at = since_first_lock.elapsed();
    EXPECT_TRUE(ui().btn_Ver->isEnabled());
    EXPECT_TRUE(ui().btn_setNewIp->isEnabled());
    EXPECT_TRUE(ui().btn_setVELT->isEnabled());
    EXPECT_TRUE(ui().btn_getVELT->isEnabled());
    EXPECT_FALSE(window->components().Timer_enable->isActive());
    // 3 s after the first lock (the timer is coarse: a little early or late), not 3 s after the second.
    EXPECT_GE(released_at, 2800);
    // The second lock began at about 2 s, so a timer restarted by it would release at about 5 s
    // and miss this limit. The wait above lasts until about 6 s, long enough to measure such a
    // late release.
    EXPECT_LT(released_at, 4500);

    QTest::qWait(100);
    EXPECT_EQ(device.payloads(),
              (QList<QByteArray>{frame("FF FF 08 E1 00 E9 FF"), frame("FF FF 08 E8 01 C0 A8 01 64 FE 01 FE 01 FE 01 00 "
                                                                      "C0 A8 01 01 7B FF")}));
}

} // namespace
