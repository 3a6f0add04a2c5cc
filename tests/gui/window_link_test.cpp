// The upgrade page's link toggle in the real window against a test device on the test LAN: the
// three ways the connect wait ends, the reset datagrams sent while it lasts, a link that never
// comes up and a retry, and "下载程序" without a link or without a file. Runs offscreen in a
// private network namespace.
#include "window_upgrade_harness.h"

#include <optional>

using marovex::testing::kCloseCaption;
using marovex::testing::kConnected;
using marovex::testing::kConnectFailed;
using marovex::testing::kConnecting;
using marovex::testing::kGreeting;
using marovex::testing::kLinkClosed;
using marovex::testing::kOpenCaption;
using marovex::testing::now_ms;
using marovex::testing::UpgradeWindowTest;

namespace {

class LinkTest : public UpgradeWindowTest {
protected:
    // Checks that the reset datagrams came as FF FF 08 E0 E8 FF twice every 600 ms from the
    // click at `clicked` on, min_pairs to max_pairs pairs in all, and none after the connection
    // check at `checked`.
    void expect_pulses(qint64 clicked, qint64 checked, int min_pairs, int max_pairs) {
        pause(1300); // two pulse periods after the check: the pulses must have stopped
        ASSERT_EQ(datagrams.size() % 2, 0u);
        const int pairs = static_cast<int>(datagrams.size() / 2);
        EXPECT_GE(pairs, min_pairs);
        EXPECT_LE(pairs, max_pairs);
        qint64 previous = clicked;
        for (std::size_t i = 0; i < datagrams.size(); i += 2) {
            EXPECT_EQ(datagrams[i].bytes, QByteArray::fromHex("FF FF 08 E0 E8 FF")) << i;
            EXPECT_EQ(datagrams[i + 1].bytes, QByteArray::fromHex("FF FF 08 E0 E8 FF")) << i + 1;
            EXPECT_LE(datagrams[i + 1].at - datagrams[i].at, 100) << "pair " << i / 2 << " is no pair";
            EXPECT_GE(datagrams[i].at - previous, 450) << "pair " << i / 2 << " came early";
            previous = datagrams[i].at;
        }
        if (!datagrams.empty()) {
            EXPECT_LE(datagrams.back().at, checked + 100) << "pulses went on after the check";
        }
    }
};

// ---- How the connect wait ends ---------------------------------------------------------------

struct WaitCase {
    const char* name;
    QByteArray greeting;   // the device's first data; empty: it says nothing
    int second_click = -1; // ms after the first click (0: at once, before any event); -1: none
    QStringList lines;
    int min_ms, max_ms; // from the click to the connection check
    int min_pairs, max_pairs;
    friend void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectWaitTest : public LinkTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ConnectWaitTest, connectsAtTheCheckAndPulsesTheResetUntilThen) {
    const WaitCase& c = GetParam();
    receiver.set_options({c.greeting});
    start_device();

    const qint64 clicked = now_ms();
    click(ui().btn_open);
    EXPECT_EQ(memo(), QStringList{kConnecting});
    EXPECT_EQ(caption(), kOpenCaption);
    EXPECT_FALSE(ui().btn_update->isEnabled());
    if (c.second_click >= 0) {
        if (c.second_click > 0)
            pause(c.second_click);
        EXPECT_EQ(caption(), kOpenCaption) << "the wait ended early";
        click(ui().btn_open);
    }
    ASSERT_TRUE(wait_for([&] { return caption() == kCloseCaption; }, 8000))
        << memo().join(QLatin1Char('|')).toStdString();
    const qint64 checked = now_ms();

    EXPECT_GE(checked - clicked, c.min_ms);
    EXPECT_LE(checked - clicked, c.max_ms);
    EXPECT_EQ(memo(), c.lines);
    EXPECT_TRUE(ui().btn_update->isEnabled());
    EXPECT_TRUE(ui().btn_open->isEnabled());
    EXPECT_FALSE(window->components().tmr_tcp->isActive());
    EXPECT_FALSE(window->components().tmr_udp->isActive());
    expect_pulses(clicked, checked, c.min_pairs, c.max_pairs);
    EXPECT_TRUE(receiver.link_up());
    EXPECT_EQ(receiver.last().raw, QByteArray()) << "nothing goes on the link before a job";
    EXPECT_TRUE(boxes.errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConnectWaitTest,
    ::testing::Values(
        // tmr_tcp's tick after 4200 ms; the pulse timer's 7th tick falls due with it.
        WaitCase{"tmrTcpTick", {}, -1, {kConnecting, kConnected}, 4000, 6000, 6, 7},
        // The device's first data end the wait at once, after an empty line.
        WaitCase{"firstData", kGreeting, -1, {kConnecting, QString(), kConnected}, 0, 1000, 0, 1},
        // A second click ends it too.
        WaitCase{"secondClick", {}, 1500, {kConnecting, kConnected}, 1400, 2500, 2, 2},
        // A second click before the connect completed fails the check; the device's first data
        // then complete the open.
        WaitCase{"lateConnect", kGreeting, 0, {kConnecting, kConnectFailed, QString(), kConnected}, 0, 1000, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A link that does not come up ------------------------------------------------------------

TEST_F(LinkTest, reportsALinkThatNeverComesUpAndConnectsOnARetry) {
    const qint64 clicked = now_ms();
    click(ui().btn_open); // nothing listens on port 1234
    ASSERT_TRUE(wait_for([&] { return memo().contains(kConnectFailed); }, 8000))
        << memo().join(QLatin1Char('|')).toStdString();
    const qint64 checked = now_ms();

    EXPECT_GE(checked - clicked, 4000);
    EXPECT_EQ(memo(), (QStringList{kConnecting, kConnectFailed}));
    EXPECT_EQ(caption(), kOpenCaption);
    EXPECT_FALSE(ui().btn_update->isEnabled());
    EXPECT_TRUE(ui().btn_open->isEnabled());
    expect_pulses(clicked, checked, 6, 7);
    EXPECT_TRUE(boxes.errors.isEmpty()) << "a failed connect shows no error";

    // The device is up now: the memo's "请重试几次" works.
    start_device();
    open_link();
    EXPECT_EQ(memo(), (QStringList{kConnecting, kConnectFailed, kConnecting, QString(), kConnected}));
}

// ---- "下载程序" without a link or without a file ----------------------------------------------

TEST_F(LinkTest, asksToOpenTheDeviceWhenThePeerClosedTheLink) {
    start_device();
    open_link();
    receiver.drop_link();
    ASSERT_TRUE(wait_for([&] { return !window->components().cst_tcp->active(); }));
    // The caption still says the link is open and the button stays enabled.
    EXPECT_EQ(caption(), kCloseCaption);
    ASSERT_TRUE(ui().btn_update->isEnabled());

    click(ui().btn_update);
    EXPECT_EQ(memo().last(), QStringLiteral("请先打开设备"));
    EXPECT_EQ(boxes.file_dialogs, 0);

    click(ui().btn_open); // closes as usual
    EXPECT_EQ(memo().last(), kLinkClosed);
    EXPECT_EQ(caption(), kOpenCaption);
    EXPECT_FALSE(ui().btn_update->isEnabled());
}

struct DialogCase {
    const char* name;
    std::optional<QString> answer;
    QString line;
    friend void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }
};

class DialogAnswerTest : public LinkTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogAnswerTest, startsNoJobWithoutAFileToSend) {
    const DialogCase& c = GetParam();
    start_device();
    open_link();
    boxes.next_file = c.answer ? std::optional(files.filePath(*c.answer)) : std::nullopt;
    click(ui().btn_update);

    EXPECT_EQ(boxes.file_dialogs, 1);
    EXPECT_EQ(memo().last(), c.line);
    EXPECT_TRUE(ui().btn_update->isEnabled()) << "the technician may choose again";
    pause(300);
    EXPECT_FALSE(window->components().tmr_timeout->isActive()) << "a job started";
    EXPECT_EQ(receiver.last().raw, QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DialogAnswerTest,
    ::testing::Values(DialogCase{"cancelled", std::nullopt, QStringLiteral("没有选择合适的文件！")},
                      DialogCase{"missingFile", QStringLiteral("missing.bin"), QStringLiteral("打开文件失败！")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
