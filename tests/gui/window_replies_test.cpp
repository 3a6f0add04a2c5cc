// The reply poller of the real window, fed by fake devices on the test LAN: the set-address reply
// end to end with its reset, every reply row's log lines and control changes, hostile short
// replies, and a scan answered by 250 devices at once. Runs offscreen in a private network namespace.
#include "fake_device.h"
#include "host_command.h"
#include "netns.h"
#include "window_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <functional>
#include <string>

using marovex::testing::FakeDevice;
using marovex::testing::frame;
using marovex::testing::WindowHarness;

namespace {

using marovex::testing::kLanAddress;
// The byte before the closing FF is the XOR of the bytes after the two leading FFs: 08 ^ E0 = E8.
// The full-length frames below follow the same rule, so editing a payload byte means recomputing
// it.
const QByteArray kResetFrame = frame("FF FF 08 E0 E8 FF");
// New address 192.168.1.254, mask 255.255.255.0, gateway 192.168.1.1; FE and FF escaped on the wire.
const QByteArray kSetAddressReply = frame("FF FF 08 8E 00 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 86 FF");
// The log shows the frame after unescaping: FE 00 becomes FE and FE 01 becomes FF, so the 23 bytes
// on the wire read as 19 here. The check byte 86 is the XOR of the unescaped bytes.
const QString kSetAddressReplyText = QStringLiteral("FFFF088E00C0A801FEFFFFFF00C0A8010186FF");
// Compared as a whole line, so any change of wording in the window fails these tests. It also
// serves as the sign that a set-address reply was applied.
const QString kSetAddressDone = QStringLiteral("设置新IP地址成功，Q73将在嘀一声后重新启动!");

// While it lives, every send to `address` fails with the kernel's "no route to host". The test
// runs in its own network namespace, so the route changes nothing outside it.
class UnreachableHost {
public:
    // Takes one bare IPv4 address, which the /32 limits the route to. The namespace check comes
    // first in the &&, so outside a private network no command is run and m_added stays false.
    explicit UnreachableHost(std::string address) : m_route("unreachable " + std::move(address) + "/32") {
        m_added =
            marovex::testing::in_private_network() && marovex::testing::run_on_host("ip route add " + m_route) == 0;
    }
    // Deletes the route only if this object added it, so a refused or failed add leads to no
    // delete. Later sends to the address then work again.
    ~UnreachableHost() {
        if (m_added) {
            const int removed = marovex::testing::run_on_host("ip route del " + m_route);
            static_cast<void>(removed);
        }
    }
    // A copy would delete the same route a second time when it is destroyed.
    UnreachableHost(const UnreachableHost&) = delete;
    UnreachableHost& operator=(const UnreachableHost&) = delete;
    // The constructor reports failure only through this flag. A test must assert it, otherwise the
    // sends would go out normally and the failure path would not be exercised.
    bool added() const { return m_added; }

private:
    std::string m_route;
    bool m_added = false;
};

// Shared steps for driving the set-address command and for feeding datagrams to the control
// client's port. Each test gets its own window from the harness, so the logs and edits start from
// their opening state.
class ReplyTest : public WindowHarness {
protected:
    // Sends the set-address command for 192.168.1.100 to `device_text`, as the technician does.
    void click_set_address(const QString& device_text) {
        ui().cmb_IP->setEditText(device_text);
        ui().edt_nip->setText(QStringLiteral("192.168.1.100"));
        ui().edt_ngw->setText(QStringLiteral("192.168.1.1"));
        click(ui().btn_setNewIp);
    }
    // Sends the set-address command for 192.168.1.100 to `device_text` and waits until `device` has it.
    void set_address_of(FakeDevice& device, const QString& device_text) {
        // Needs a device that has received nothing yet, since it waits for a count of exactly one.
        // Only the start of the command is compared, not the address it carries. A failed
        // assertion leaves just this helper, so a caller that must stop as well wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        click_set_address(device_text);
        ASSERT_TRUE(wait_for([&] { return device.received().size() == 1; }));
        ASSERT_TRUE(device.payloads().front().startsWith(frame("FF FF 08 E8 01")));
    }
    // Lets a datagram to the control client be polled and applied.
    void send_to_window(FakeDevice& device, const QByteArray& bytes) {
        // Counted before the send, so the wait below looks for growth and also works when the log
        // already has lines.
        const qsizetype lines_before = log_lines().size();
        device.send(bytes, kLanAddress, control_port());
        // A datagram of fewer than 8 bytes produces no log line, so waiting for one would run into
        // the timeout. Eight bytes are enough: the 8-byte short replies below still log their hex
        // text.
        if (bytes.size() >= 8) {
            ASSERT_TRUE(wait_for([&] { return log_lines().size() > lines_before; }));
        }
        // For a datagram under 8 bytes this is the only wait, and it gives an unwanted line time
        // to appear before the caller checks the log.
        QTest::qWait(250); // two more polls: whatever the reply does is done
    }
};

// Walks the whole exchange in order: a scan answer fills the list, the command goes to the listed
// address, the reply comes back, and the window sends the reset on its own.
TEST_F(ReplyTest, setAddressReplyFillsTheEditsClearsTheListAndResetsTheDevice) {
    FakeDevice device{kLanAddress};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    // A scan answer is the bare four address bytes with no FF FF header: C0 A8 01 0A lists
    // 192.168.1.10.
    device.send(frame("C0 A8 01 0A"), kLanAddress, control_port()); // the device answered a scan
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() == 1; }));
    ASSERT_EQ(ui().cmb_IP->currentText(), QStringLiteral("192.168.1.10"));

    // Uses the text the scan produced, so the command arriving at the device also shows that the
    // listed address can be used as a target.
    set_address_of(device, ui().cmb_IP->currentText());
    device.answer(kSetAddressReply);
    ASSERT_TRUE(wait_for([&] { return device.received().size() == 2; }));
    // Leaves time for a second reset to arrive; without the pause the count of two below could
    // pass too early.
    QTest::qWait(200);

    EXPECT_EQ(device.payloads().at(1), kResetFrame);
    EXPECT_EQ(device.received().size(), 2) << "one reset";
    EXPECT_EQ(ui().edt_nip->text(), QStringLiteral("192.168.1.254"));
    EXPECT_EQ(ui().edt_ip2->text(), QStringLiteral("192.168.1.254"));
    EXPECT_EQ(ui().edt_nmask->text(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(ui().edt_ngw->text(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(ui().cmb_IP->count(), 0);
    EXPECT_EQ(ui().cmb_IP->currentText(), QString());
    // The exact comparison also shows that the scan answer, the command and the successful reset
    // add no lines of their own.
    EXPECT_EQ(log_lines(), (QStringList{kSetAddressReplyText, kSetAddressDone}));
    EXPECT_EQ(log_lines(ui().mmo2), log_lines());
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// The reset target has to be remembered from the command. The control client's current host is no
// substitute, because a registration changes it to the broadcast address between command and
// reply.
TEST_F(ReplyTest, resetGoesOnlyToTheDeviceGivenItsAddressEvenAfterARegistration) {
    FakeDevice device{QHostAddress::LocalHost};
    FakeDevice every_device{QHostAddress::AnyIPv4}; // hears every broadcast to 21003
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    ASSERT_TRUE(every_device.bound()) << every_device.error().toStdString();

    set_address_of(device, QStringLiteral("127.0.0.1"));
    // The registration points the control client at every device before the reply comes.
    ASSERT_TRUE(wait_for([&] { return !every_device.received().isEmpty(); }, 6000)) << "no registration";
    ASSERT_EQ(window->components().idpclnt1.host(), QStringLiteral("255.255.255.255"));

    device.answer(kSetAddressReply);
    ASSERT_TRUE(wait_for([&] { return device.count(kResetFrame) == 1; }));
    // Gives a stray broadcast time to arrive before its absence is checked.
    QTest::qWait(300);
    EXPECT_EQ(every_device.count(kResetFrame), 0) << "the reset restarted every device";
    // The command and one reset; the registration is not among them.
    EXPECT_EQ(device.received().size(), 2);
    EXPECT_EQ(log_lines(), (QStringList{kSetAddressReplyText, kSetAddressDone}));
}

// The reset after a set-address reply cannot be sent: one activity line with the socket's error,
// no box, and the reply that came right behind it in the same poll is still handled.
TEST_F(ReplyTest, resetThatCannotBeSentIsOneActivityLineAndTheNextReplyIsStillHandled) {
    FakeDevice device{kLanAddress};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    // Must come before the route is made unreachable. This send has to succeed so that the window
    // has a device to reset; the failure is meant for the reset alone.
    click_set_address(QStringLiteral("10.77.0.1"));
    ASSERT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
    // Created after the command and kept until the end of the test, so the reset triggered by the
    // reply meets the failing route.
    const UnreachableHost gone{"10.77.0.1"};
    ASSERT_TRUE(gone.added());

    const QString compile_time = QStringLiteral("编译时间:  2020-04-16 10:30");
    device.send(kSetAddressReply, kLanAddress, control_port());
    // The version reply carries its compile time as ASCII: 32 30 32 30 2D 30 34 is "2020-04".
    device.send(frame("FF FF 08 1E 00 01 02 03 04 32 30 32 30 2D 30 34 2D 31 36 20 31 30 3A 33 30 09 FF"), kLanAddress,
                control_port());
    // The compile time is the last line of the second reply, so once it shows, the lines of both
    // replies are in the log.
    ASSERT_TRUE(wait_for([&] { return log_lines().contains(compile_time); }))
        << log_lines().join(QLatin1Char('|')).toStdString();
    QTest::qWait(250);

    const QStringList lines = log_lines();
    // Two lines from the set-address reply, one for the failed reset and four from the version
    // reply. Their order shows that the failure was logged before the next reply was handled.
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.mid(0, 2), (QStringList{kSetAddressReplyText, kSetAddressDone}));
    const QString failed = QStringLiteral("复位指令发送失败: ");
    // The socket's error text is left open, since it comes from the system, but it must not be
    // empty: a line holding just the prefix fails.
    EXPECT_TRUE(lines[2].startsWith(failed) && lines[2].size() > failed.size()) << lines[2].toStdString();
    EXPECT_EQ(lines.mid(3), (QStringList{QStringLiteral("FFFF081E0001020304323032302D30342D31362031303A333009FF"),
                                         QStringLiteral("平台通用软件版本号:V0.1.0.2"),
                                         QStringLiteral("应用层软件版本号:V0.3.0.4"), compile_time}));
    EXPECT_EQ(ui().edt_nip->text(), QStringLiteral("192.168.1.254"));
    EXPECT_TRUE(boxes.errors.isEmpty()) << "a datagram raised a box: "
                                        << boxes.errors.join(QLatin1Char('|')).toStdString();
}

// A set-address command whose own send failed leaves no device to reset: its reply, once a
// registration has pointed the control client at every device, restarts none (neither every
// device nor the one an earlier command went to). The flag stays set: the reply fills the edits.
class FailedSetAddressTest : public ReplyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedSetAddressTest, recordsNoResetTarget) {
    // False covers a run in which no target was ever recorded. True covers a target left by an
    // earlier successful command, which the failed one must drop.
    const bool earlier_command = GetParam();
    FakeDevice device{kLanAddress};                 // sends the reply
    FakeDevice earlier{QHostAddress::LocalHost};    // the device of an earlier set-address command
    FakeDevice every_device{QHostAddress::AnyIPv4}; // hears every broadcast to 21003
    ASSERT_TRUE(device.bound() && earlier.bound() && every_device.bound()) << every_device.error().toStdString();
    if (earlier_command) {
        // The helper's assertions return only from the helper; this wrapper stops the test too, so
        // it does not go on without the earlier target.
        ASSERT_NO_FATAL_FAILURE(set_address_of(earlier, QStringLiteral("127.0.0.1")));
    }
    // Here the route fails before the click, so the command itself cannot be sent. In the test
    // above it fails only afterwards.
    const UnreachableHost gone{"10.77.0.1"};
    ASSERT_TRUE(gone.added());
    // A command locks the button for a while, and a click on a disabled button does nothing. After
    // an earlier command the test has to sit out that lock before the second click.
    ASSERT_TRUE(wait_for([&] { return ui().btn_setNewIp->isEnabled(); }, 6000)) << "the lock never ended";
    click_set_address(QStringLiteral("10.77.0.1"));
    // A failed send after a click raises a box, unlike a failed reset, which is just logged. The
    // count is checked again at the end to show that the reply adds no second box.
    ASSERT_EQ(boxes.errors.size(), 1) << "the failed send shows its error";

    // With the client on the broadcast address, a reset wrongly sent to its current host would be
    // heard by every_device.
    ASSERT_TRUE(
        wait_for([&] { return window->components().idpclnt1.host() == QStringLiteral("255.255.255.255"); }, 6000))
        << "no registration after the command";
    // Sent straight to the control port, because this device received no command it could answer.
    device.send(kSetAddressReply, kLanAddress, control_port());
    // The success line appears although there is nothing to reset, so it marks the reply as
    // applied and the checks below can follow.
    ASSERT_TRUE(wait_for([&] { return log_lines().contains(kSetAddressDone); }));
    QTest::qWait(300);

    EXPECT_EQ(every_device.count(kResetFrame), 0) << "the reset went to every device";
    EXPECT_EQ(earlier.count(kResetFrame), 0) << "the reset went to the earlier command's device";
    EXPECT_EQ(ui().edt_nip->text(), QStringLiteral("192.168.1.254"));
    EXPECT_EQ(boxes.errors.size(), 1) << boxes.errors.join(QLatin1Char('|')).toStdString();
}

// The lambda's text becomes the end of the test name, giving recordsNoResetTarget/first for false
// and recordsNoResetTarget/afterAnEarlierOne for true.
INSTANTIATE_TEST_SUITE_P(Commands, FailedSetAddressTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "afterAnEarlierOne" : "first"; });

// ---- Every reply row -----------------------------------------------------------------------------

struct ReplyCase {
    // Becomes the end of the test name, so it must be unique among the rows and use only letters,
    // digits and underscores.
    const char* name;
    std::function<void(Ui::frm_main&)> prepare; // controls set before the reply, to see them change
    const char* reply;                          // as the device sends it
    // The whole log is compared, so an extra line fails the row. An empty list means that the
    // datagram must leave no trace.
    QStringList lines;                          // the log, the reply's hex text first
    std::function<void(Ui::frm_main&)> check;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name on failure, not
    // the raw bytes of the struct.
    friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }
};

class ReplyRowTest : public ReplyTest, public ::testing::WithParamInterface<ReplyCase> {};

// Each row runs in a fresh window: the controls are set, the reply is sent and left to settle,
// then the log in both memos and the controls are checked.
TEST_P(ReplyRowTest, logsTheHexTextThenAppliesTheRow) {
    const ReplyCase& c = GetParam();
    FakeDevice device{kLanAddress};
    ASSERT_TRUE(device.bound()) << device.error().toStdString();
    c.prepare(ui());
    send_to_window(device, frame(c.reply));
    EXPECT_EQ(log_lines(), c.lines);
    EXPECT_EQ(log_lines(ui().mmo2), c.lines);
    c.check(ui());
    EXPECT_TRUE(boxes.errors.isEmpty()) << "a datagram raised a box: "
                                        << boxes.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.hints.isEmpty());
    // The device is bound to the address it sends from, so a reset or any other answer sent back
    // there would be counted.
    EXPECT_TRUE(device.received().isEmpty()) << "a reply was answered";
}

// As prepare it leaves the window's opening values in place; as check it leaves the row to the log
// comparison alone.
void nothing(Ui::frm_main&) {}

// Pairs with box_page_marked, whose values it expects to find unchanged after a reply that is too
// short.
void box_page_untouched(Ui::frm_main& ui) {
    EXPECT_EQ(ui.edt_ip->text(), QStringLiteral("keep"));
    EXPECT_FALSE(ui.cbOnlinePsam->isChecked());
    EXPECT_TRUE(ui.cbDealData->isChecked());
}
// The marks are the opposite of what the boxState row sends: flags 01 00 must tick the first box
// and clear the second, so both have to change. "keep" cannot be mistaken for an address from a
// reply.
void box_page_marked(Ui::frm_main& ui) {
    ui.edt_ip->setText(QStringLiteral("keep"));
    ui.cbOnlinePsam->setChecked(false);
    ui.cbDealData->setChecked(true);
}
void address_edits_untouched(Ui::frm_main& ui) {
    EXPECT_EQ(ui.edt_nip->text(), QString());
    EXPECT_EQ(ui.edt_ip2->text(), QStringLiteral("192.168.1.249"));
    EXPECT_EQ(ui.edt_ngw->text(), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyRowTest,
    ::testing::Values(
        ReplyCase{"boxState",
                  box_page_marked,
                  "FF FF 08 2E 00 C0 A8 01 64 01 00 2A FF",
                  {QStringLiteral("FFFF082E00C0A8016401002AFF")},
                  [](Ui::frm_main& ui) {
                      // C0 A8 01 64 is the address, and the two bytes after it are the flags: 01
                      // ticks the first box, 00 clears the second.
                      EXPECT_EQ(ui.edt_ip->text(), QStringLiteral("192.168.1.100"));
                      EXPECT_TRUE(ui.cbOnlinePsam->isChecked());
                      EXPECT_FALSE(ui.cbDealData->isChecked());
                  }},
        ReplyCase{"boxStateFlagTwoTicksItsBox",
                  nothing,
                  "FF FF 08 2E 00 C0 A8 01 64 00 02 29 FF",
                  {QStringLiteral("FFFF082E00C0A80164000229FF")},
                  [](Ui::frm_main& ui) {
                      // The flags are 00 02 here: a value of 2 must tick the box just as 1 does.
                      EXPECT_FALSE(ui.cbOnlinePsam->isChecked());
                      EXPECT_TRUE(ui.cbDealData->isChecked());
                  }},
        ReplyCase{"version",
                  nothing,
                  "FF FF 08 1E 00 01 02 03 04 32 30 32 30 2D 30 34 2D 31 36 20 31 30 3A 33 30 09 FF",
                  {QStringLiteral("FFFF081E0001020304323032302D30342D31362031303A333009FF"),
                   QStringLiteral("平台通用软件版本号:V0.1.0.2"), QStringLiteral("应用层软件版本号:V0.3.0.4"),
                   QStringLiteral("编译时间:  2020-04-16 10:30")},
                  nothing},
        ReplyCase{"versionWithoutCompileTime",
                  nothing,
                  "FF FF 08 1E 00 01 02 03 04 12 FF",
                  {QStringLiteral("FFFF081E000102030412FF"), QStringLiteral("平台通用软件版本号:V0.1.0.2"),
                   QStringLiteral("应用层软件版本号:V0.3.0.4"), QStringLiteral("编译时间:  ")},
                  nothing},
        ReplyCase{"receiverSelection",
                  nothing,
                  "FF FF 08 3E 00 C0 A8 01 64 3B FF",
                  {QStringLiteral("FFFF083E00C0A801643BFF"), QStringLiteral("select ip 192.168.1.100")},
                  nothing},
        ReplyCase{"strategyOn",
                  [](Ui::frm_main& ui) { ui.ComboBox4->setCurrentIndex(1); },
                  "FF FF 08 4E 01 00 05 0A 48 FF",
                  {QStringLiteral("FFFF084E0100050A48FF"), QStringLiteral("跟车干扰策略状态:启用"),
                   QStringLiteral("降功率档位:5"), QStringLiteral("收到VST确认个数:10")},
                  [](Ui::frm_main& ui) {
                      // State 00 means enabled and selects index 0. The row starts from index 1,
                      // so the change can be seen.
                      EXPECT_EQ(ui.ComboBox4->currentIndex(), 0);
                      EXPECT_EQ(ui.Edit3->text(), QStringLiteral("5"));
                      EXPECT_EQ(ui.Edit4->text(), QStringLiteral("10"));
                  }},
        ReplyCase{"strategyOff",
                  nothing,
                  "FF FF 08 4E 01 01 14 03 51 FF",
                  {QStringLiteral("FFFF084E0101140351FF"), QStringLiteral("跟车干扰策略状态:不启用"),
                   QStringLiteral("降功率档位:20"), QStringLiteral("收到VST确认个数:3")},
                  [](Ui::frm_main& ui) {
                      // State 01 means not enabled and selects index 1. The level is shown in
                      // decimal: 14 hex is 20.
                      EXPECT_EQ(ui.ComboBox4->currentIndex(), 1);
                      EXPECT_EQ(ui.Edit3->text(), QStringLiteral("20"));
                      EXPECT_EQ(ui.Edit4->text(), QStringLiteral("3"));
                  }},
        ReplyCase{"strategyStateTenIsAbnormal",
                  [](Ui::frm_main& ui) { ui.ComboBox4->setCurrentIndex(1); },
                  "FF FF 08 4E 01 10 05 0A 58 FF",
                  {QStringLiteral("FFFF084E0110050A58FF"), QStringLiteral("跟车干扰策略状态:异常返回"),
                   QStringLiteral("降功率档位:5"), QStringLiteral("收到VST确认个数:10")},
                  [](Ui::frm_main& ui) { EXPECT_EQ(ui.ComboBox4->currentIndex(), 1); }},
        ReplyCase{"sync",
                  [](Ui::frm_main& ui) {
                      // Index 0 and 15 are both the opening values and what this reply sets, so
                      // other values go in first to make the change visible.
                      ui.ComboBox2->setCurrentIndex(1);
                      ui.Edit2->setText(QStringLiteral("99"));
                  },
                  "FF FF 08 6E 01 00 0F 68 FF",
                  {QStringLiteral("FFFF086E01000F68FF"), QStringLiteral("RSU同步状态:同步"),
                   QStringLiteral("RSU模式:主机"), QStringLiteral("时间:15")},
                  [](Ui::frm_main& ui) {
                      // 01 is synchronised and selects index 1, 00 is host mode and selects index
                      // 0, and 0F is the time 15.
                      EXPECT_EQ(ui.ComboBox1->currentIndex(), 1);
                      EXPECT_EQ(ui.ComboBox2->currentIndex(), 0);
                      EXPECT_EQ(ui.Edit2->text(), QStringLiteral("15"));
                  }},
        ReplyCase{"syncAbnormal",
                  nothing,
                  "FF FF 08 6E 02 01 20 45 FF",
                  {QStringLiteral("FFFF086E02012045FF"), QStringLiteral("RSU同步状态:异常返回"),
                   QStringLiteral("RSU模式:从机"), QStringLiteral("时间:32")},
                  [](Ui::frm_main& ui) {
                      // State 02 matches no entry, so ComboBox1 stays without a selection as it
                      // opened. The rest of the reply is still applied: mode 01 selects index 1
                      // and 20 hex is shown as 32.
                      EXPECT_EQ(ui.ComboBox1->currentIndex(), -1);
                      EXPECT_EQ(ui.ComboBox2->currentIndex(), 1);
                      EXPECT_EQ(ui.Edit2->text(), QStringLiteral("32"));
                  }},
        // Before any set-address command of the run the reply sets nothing and restarts nothing.
        ReplyCase{"setAddressBeforeAnyCommand",
                  nothing,
                  "FF FF 08 8E 00 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 86 FF",
                  {QStringLiteral("FFFF088E00C0A801FEFFFFFF00C0A8010186FF")},
                  address_edits_untouched},
        ReplyCase{"unknownCode", nothing, "FF FF 08 EE 00 00 E6 FF", {QStringLiteral("FFFF08EE0000E6FF")}, nothing},
        // Too short for its address: the hex line alone, no control changed and no box.
        ReplyCase{"shortBoxState",
                  box_page_marked,
                  "FF FF 08 2E 00 C0 A8 FF",
                  {QStringLiteral("FFFF082E00C0A8FF")},
                  box_page_untouched},
        ReplyCase{"shortReceiverSelection",
                  nothing,
                  "FF FF 08 3E 00 C0 A8 FF",
                  {QStringLiteral("FFFF083E00C0A8FF")},
                  nothing},
        ReplyCase{"sevenBytesLeaveNoTrace", nothing, "FF FF 08 3E 00 3B FF", {}, nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Many devices at once ------------------------------------------------------------------------

TEST_F(ReplyTest, scanAnsweredByTwoHundredFiftyDevicesAtOnceListsThemAll) {
    // Port 0 lets the system pick a free port. One socket plays all the devices, so the list has
    // to take each address from the payload and not from the sender.
    FakeDevice devices{QHostAddress::LocalHost, 0};
    ASSERT_TRUE(devices.bound()) << devices.error().toStdString();
    QStringList sent;
    for (int i = 1; i <= 250; ++i) {
        // The last byte differs for each i, so no two addresses repeat; i = 250 gives 10.1.15.250.
        // Above 127 the cast may yield a negative char, but the byte sent is the same.
        const char answer[] = {10, 1, static_cast<char>(i / 16), static_cast<char>(i)};
        devices.send(QByteArray(answer, 4), QHostAddress::LocalHost, control_port());
        sent << QStringLiteral("10.1.%1.%2").arg(i / 16).arg(i);
    }
    // One datagram per 100 ms poll would need 25 s.
    ASSERT_TRUE(wait_for([&] { return ui().cmb_IP->count() >= 250; }, 5000)) << ui().cmb_IP->count();
    // The wait above accepts 250 or more entries. This pause lets surplus ones arrive, so that the
    // exact comparison below can catch them.
    QTest::qWait(200);
    // Compares order as well as content: the entries must stand in the order they were sent.
    EXPECT_EQ(entries(), sent);
    // The first answer fills the edit text, and the 249 after it must not replace it.
    EXPECT_EQ(ui().cmb_IP->currentText(), QStringLiteral("10.1.0.1"));
    EXPECT_TRUE(log_lines().isEmpty());
}

} // namespace
