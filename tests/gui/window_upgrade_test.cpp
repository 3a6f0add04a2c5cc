// Whole upgrades through the real window's upgrade page against a test device on the test LAN:
// the exact bytes on the link with the start sequence's gaps, the progress, the finish wait, a
// window that keeps handling clicks and timers during the waits, and the two ways a job can break
// off (a device that stops answering, a link that drops) followed by a retry that succeeds.
// Runs offscreen in a private network namespace.
#include "window_upgrade_harness.h"

#include <QRegularExpression>

using marovex::testing::expected_wire;
using marovex::testing::firmware;
using marovex::testing::kCloseCaption;
using marovex::testing::kConnected;
using marovex::testing::kConnecting;
using marovex::testing::kGreeting;
using marovex::testing::kLinkClosed;
using marovex::testing::kLinkLost;
using marovex::testing::kOpenCaption;
using marovex::testing::kTransferDone;
using marovex::testing::kTransferStarts;
using marovex::testing::now_ms;
using marovex::testing::padded;
using marovex::testing::UpgradeWindowTest;
using marovex::testing::XmodemTestReceiver;

namespace {

const QStringList kConnectLines{kConnecting, QString(), kConnected};

// Where two byte streams first differ (-1: they are equal), for a readable failure on 33 KiB.
qsizetype first_difference(const QByteArray& a, const QByteArray& b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? -1 : common;
}

#define EXPECT_SAME_BYTES(actual, expected)                                                                            \
    EXPECT_EQ(first_difference(actual, expected), -1)                                                                  \
        << "got " << (actual).size() << " bytes, expected " << (expected).size()

class JobTest : public UpgradeWindowTest {
protected:
    // After the link was closed: the page is as it was before the first click.
    void expect_closed_page() {
        EXPECT_EQ(caption(), kOpenCaption);
        EXPECT_TRUE(ui().btn_open->isEnabled());
        EXPECT_FALSE(ui().btn_update->isEnabled());
        EXPECT_EQ(ui().pb_update->value(), 0);
        EXPECT_FALSE(window->components().tmr_timeout->isActive());
        EXPECT_FALSE(window->components().cst_tcp->active());
    }

    // A retry as the technician makes it: open again, download again; the image must arrive whole.
    void expect_retry_succeeds(const QByteArray& file) {
        receiver.set_options({kGreeting});
        const std::size_t sessions = receiver.sessions().size();
        open_link();
        ASSERT_EQ(receiver.sessions().size(), sessions + 1);
        run_job(file);
        EXPECT_SAME_BYTES(receiver.last().raw, expected_wire(file));
        EXPECT_EQ(receiver.last().image, padded(file));
        EXPECT_EQ(memo().last(), kLinkClosed);
        expect_closed_page();
    }
};

// ---- A whole upgrade ---------------------------------------------------------------------------

struct ImageCase {
    const char* name;
    qsizetype size;
    friend void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }
};

class WholeUpgradeTest : public JobTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(WholeUpgradeTest, sendsTheImageExactlyAndClosesTheLinkAfterTheFinishWait) {
    QByteArray file = firmware(GetParam().size);
    file.replace(0, 128, QByteArray(128, '\xFF')); // a first block of doubled bytes only
    start_device();
    open_link();
    bool open_enabled = true, update_enabled = true;
    receiver.on_block = [&](int number) {
        if (number == 2) {
            open_enabled = ui().btn_open->isEnabled();
            update_enabled = ui().btn_update->isEnabled();
        }
    };
    run_job(file);
    const XmodemTestReceiver::Session& link = receiver.last();

    EXPECT_SAME_BYTES(link.raw, expected_wire(file));
    EXPECT_EQ(link.image, padded(file));
    EXPECT_TRUE(link.eot);

    // 200 ms and a tmr_timeout period after the choice, then 1000, 500 and 500 ms.
    const qint64 key = link.arrival(0), do_binary = link.arrival(1), will_binary = link.arrival(4),
                 block1 = link.arrival(7);
    EXPECT_GE(first_tick - chosen_at, 2000);
    EXPECT_LE(first_tick - chosen_at, 3500);
    EXPECT_GE(key - first_tick, 900);
    EXPECT_LE(key - first_tick, 2000);
    EXPECT_GE(do_binary - key, 450);
    EXPECT_LE(do_binary - key, 1500);
    EXPECT_GE(will_binary - do_binary, 450);
    EXPECT_LE(will_binary - do_binary, 1500);
    EXPECT_LE(block1 - will_binary, 300) << "block 1 goes right after the telnet commands";
    // The finish wait: the link closes about 2000 ms after the end of transmission was answered.
    EXPECT_GE(link.ended_at - link.eot_acked_at, 1900);
    EXPECT_LE(link.ended_at - link.eot_acked_at, 3500);

    EXPECT_FALSE(open_enabled) << "btn_open during the transfer";
    EXPECT_FALSE(update_enabled) << "btn_update during the transfer";
    EXPECT_EQ(memo(), (kConnectLines + QStringList{kTransferStarts, kTransferDone, kLinkClosed}));
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.last(), 0) << "the closing toggle resets the bar";
    EXPECT_EQ(progress[progress.size() - 2], 100);
    for (qsizetype i = 1; i + 1 < progress.size(); ++i)
        EXPECT_LT(progress[i - 1], progress[i]) << "progress went back at " << i;
    expect_closed_page();
    EXPECT_TRUE(boxes.notices.isEmpty());
    EXPECT_TRUE(boxes.errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, WholeUpgradeTest,
                         ::testing::Values(ImageCase{"threeBlocksLastFilled", 300},
                                           // 264 full blocks: the numbers wrap (block 255 is FF, block 256 is 00 with
                                           // FF), and the end of transmission follows a block without fill.
                                           ImageCase{"pastBlock256", 33 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The progress bar's text -------------------------------------------------------------------

// A device that answers each block after 20 ms: 160 blocks take over three seconds. While they go
// out the bar shows the percentage, and from the first second on the rate and the time left, the
// text changing at most every 250 ms; before and after the job it shows no text.
TEST_F(JobTest, progressBarShowsTheRateAndTheTimeLeftWhileBlocksGoOut) {
    const QByteArray file = firmware(160 * 128);
    receiver.set_options({kGreeting, 0, 0, {}, 20});
    start_device();
    open_link();
    QProgressBar* bar = ui().pb_update;
    EXPECT_FALSE(bar->isTextVisible());
    struct Seen {
        qint64 at;
        QString text, format;
        bool visible;
    };
    std::vector<Seen> seen;
    receiver.on_block = [&](int) { seen.push_back({now_ms(), bar->text(), bar->format(), bar->isTextVisible()}); };
    run_job(file);
    ASSERT_EQ(seen.size(), 160u);

    static const QRegularExpression percent(QStringLiteral("^\\d{1,3}%$"));
    static const QRegularExpression with_rate(
        QStringLiteral("^\\d{1,3}%  (\\d+(?:\\.\\d)?) KB/s  剩余 \\d+:[0-5]\\d$"));
    EXPECT_TRUE(percent.match(seen.front().text).hasMatch()) << seen.front().text.toStdString() << ": no rate yet";
    int rated = 0, changes = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].visible) << "block " << i + 1;
        const QRegularExpressionMatch rate = with_rate.match(seen[i].text);
        EXPECT_TRUE(rate.hasMatch() || percent.match(seen[i].text).hasMatch()) << seen[i].text.toStdString();
        if (rate.hasMatch()) {
            ++rated;
            // One block of 128 bytes per 20 ms at most, whatever the load: 6.25 KB/s.
            EXPECT_GT(rate.captured(1).toDouble(), 0.0);
            EXPECT_LE(rate.captured(1).toDouble(), 8.0) << seen[i].text.toStdString();
        }
        changes += i > 0 && seen[i].format != seen[i - 1].format;
    }
    EXPECT_GT(rated, 40) << "the rate shows from the first second on";
    EXPECT_TRUE(with_rate.match(seen.back().text).hasMatch()) << seen.back().text.toStdString();
    EXPECT_LE(changes, (seen.back().at - seen.front().at) / 250 + 2) << "the text changed more often than every 250 ms";
    EXPECT_FALSE(bar->isTextVisible()) << "after the job";
    EXPECT_EQ(bar->format(), QStringLiteral("%p%"));
    EXPECT_EQ(memo(), (kConnectLines + QStringList{kTransferStarts, kTransferDone, kLinkClosed}))
        << "the memo's texts stay";
}

// The link's thread hands the bar a new value at most every 50 ms, however fast the blocks go:
// 800 blocks answered at once take the window a few wake-ups, not one per percent; the bar still
// ends at 100 before the completion line shows (the newest value goes along with that line).
TEST_F(JobTest, progressReachesTheBarAtMostEvery50msAndEndsAt100BeforeTheCompletionLine) {
    start_device();
    open_link();
    QProgressBar* bar = ui().pb_update;
    std::vector<std::pair<qint64, int>> values;
    const auto watch = QObject::connect(bar, &QProgressBar::valueChanged, bar,
                                        [&](int value) { values.emplace_back(now_ms(), value); });
    int at_done = -1;
    run_job(firmware(800 * 128), {}, [&] { at_done = bar->value(); });
    QObject::disconnect(watch);
    EXPECT_EQ(at_done, 100) << "the last value is shown before the completion line";
    std::vector<std::pair<qint64, int>> transfer;
    for (const auto& v : values)
        if (v.second > 0)
            transfer.push_back(v);
    ASSERT_FALSE(transfer.empty());
    EXPECT_EQ(transfer.back().second, 100);
    const qint64 span = transfer.back().first - transfer.front().first;
    // Twice the 50-ms rate and a few more: the UI thread of a loaded machine sees the values later
    // and closer together than the link's thread handed them over. One value per percent (the
    // fault this shows) is a hundred.
    EXPECT_LE(static_cast<qint64>(transfer.size()), span / 25 + 4) << transfer.size() << " values in " << span << " ms";
}

// ---- The window during the waits ---------------------------------------------------------------

TEST_F(JobTest, keepsHandlingClicksAndTimersDuringTheStartSequenceAndTheFinishWait) {
    start_device();
    open_link();
    // A click on "清空日志" scheduled `after` ms from now; records how late it was handled.
    struct Probe {
        qint64 due = -1, handled = -1;
        bool cleared = false;
    };
    auto schedule_clear = [&](Probe& probe, int after) {
        probe.due = now_ms() + after;
        QTimer::singleShot(after, window.get(), [&] {
            window->activity_log().add_mmo_info_utf8("probe");
            window->activity_log().flush();
            click(ui().Button4);
            probe.handled = now_ms();
            probe.cleared = ui().mmo1->toPlainText().isEmpty();
            ui().PageControl1->setCurrentIndex(1);
        });
    };
    Probe in_start, in_finish;
    const QByteArray file = firmware(300);
    run_job(
        file, [&] { schedule_clear(in_start, 300); }, [&] { schedule_clear(in_finish, 700); });
    const XmodemTestReceiver::Session& link = receiver.last();
    ASSERT_EQ(link.image, padded(file));

    EXPECT_TRUE(in_start.cleared);
    EXPECT_LT(in_start.handled - in_start.due, 200);
    EXPECT_LT(in_start.handled, link.arrival(0)) << "the click did not fall into the start sequence";
    EXPECT_TRUE(in_finish.cleared);
    EXPECT_LT(in_finish.handled - in_finish.due, 200);
    EXPECT_LT(in_finish.handled, link.ended_at) << "the click did not fall into the finish wait";
    // The poller's 100 ms timer keeps ticking through every wait: from the choice of the file to
    // block 1, and from the answer to the end of transmission to the close.
    EXPECT_LT(largest_tmr2_gap(chosen_at, link.arrival(7)), 400);
    EXPECT_LT(largest_tmr2_gap(link.eot_acked_at, link.ended_at), 400);
}

// ---- What the device says during the start sequence ----------------------------------------------

TEST_F(JobTest, bytesFromTheDeviceDuringTheStartSequenceAreOneReadAndNoAcknowledgement) {
    // The boot loader answers the key byte with a line break and then a lone 06, in two packets,
    // both while the page still sends its telnet commands. Then it answers block 1 and no more.
    receiver.set_options({kGreeting, /*stop_ack_after=*/1, 0, {QByteArray("\r\n"), QByteArray(1, '\x06')}});
    start_device();
    open_link();
    const QByteArray file = firmware(5 * 128);
    choose(file);
    ASSERT_TRUE(wait_for([&] { return receiver.last().good_blocks >= 2 || !receiver.last().faults.isEmpty(); }, 10000));
    pause(1000);
    EXPECT_SAME_BYTES(receiver.last().raw, expected_wire(file, 2)) << ": a block went out for the 06 beside 0D 0A";
    EXPECT_EQ(receiver.last().faults, QStringList{});
    EXPECT_TRUE(boxes.notices.isEmpty());
}

// ---- A finished transfer whose link stays open -----------------------------------------------------

TEST_F(JobTest, finishedTransferIsNotWatchedWhenTheAddressWasEmptiedMeanwhile) {
    start_device();
    open_link();
    receiver.on_block = [&](int number) {
        if (number == 1)
            ui().edt_ip2->clear();
    };
    const QByteArray file = firmware(300);
    choose(file);
    ASSERT_TRUE(wait_for([&] { return memo().contains(kTransferDone); }, 15000))
        << memo().join(QLatin1Char('|')).toStdString();
    // The finish step's close stops at the address check.
    ASSERT_TRUE(wait_for([&] { return log_lines().contains(QStringLiteral("请填写IP地址.")); }, 5000));
    EXPECT_SAME_BYTES(receiver.last().raw, expected_wire(file));
    EXPECT_EQ(caption(), kCloseCaption);
    EXPECT_TRUE(receiver.link_up());
    EXPECT_FALSE(window->components().tmr_timeout->isActive()) << "the finished transfer can still time out";
    EXPECT_TRUE(boxes.notices.isEmpty());
}

// ---- A device that stops answering ---------------------------------------------------------------

TEST_F(JobTest, endsAStalledTransferAfter15SecondsAndUpgradesOnARetry) {
    receiver.set_options({kGreeting, /*stop_ack_after=*/2});
    start_device();
    open_link();
    const QByteArray file = firmware(5 * 128);
    choose(file);
    ASSERT_TRUE(wait_for([&] { return receiver.last().good_blocks == 3 || !receiver.last().faults.isEmpty(); }, 10000));
    const qint64 stalled = now_ms();
    ASSERT_TRUE(wait_for([&] { return !boxes.notices.isEmpty(); }, 20000))
        << memo().join(QLatin1Char('|')).toStdString();
    const qint64 timed_out = now_ms();

    EXPECT_GE(timed_out - stalled, 14900);
    EXPECT_LE(timed_out - stalled, 18500);
    EXPECT_EQ(boxes.notices, QStringList{QStringLiteral("超时")});
    EXPECT_EQ(memo(), (kConnectLines + QStringList{kTransferStarts, QStringLiteral("m_itimer_statu = 2"),
                                                   QStringLiteral("FileClose(m_ifile_handle);")}));
    EXPECT_TRUE(ui().btn_open->isEnabled()) << "the technician must be able to close";
    EXPECT_EQ(caption(), kCloseCaption);
    EXPECT_TRUE(ui().btn_update->isEnabled());
    EXPECT_SAME_BYTES(receiver.last().raw, expected_wire(file, 3)) << "each block goes out once";
    EXPECT_EQ(receiver.last().faults, QStringList{});

    click(ui().btn_open);
    EXPECT_EQ(memo().last(), kLinkClosed);
    expect_closed_page();
    ASSERT_TRUE(wait_for([&] { return receiver.last().ended_at >= 0; }));
    expect_retry_succeeds(file);
    EXPECT_EQ(boxes.notices.size(), 1);
}

// ---- A link that drops during a job --------------------------------------------------------------

struct DropCase {
    const char* name;
    int close_after;   // the device closes after answering this block; 0: the test drops the link
    QStringList lines; // of the job, up to the drop
    int blocks_sent;   // blocks on the wire before the drop; -1: not even the start sequence
    friend void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }
};

class LinkDropTest : public JobTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(LinkDropTest, endsTheJobAtOnceAndClosesCleanlyOnTheNextClick) {
    const DropCase& c = GetParam();
    receiver.set_options({kGreeting, 0, c.close_after});
    start_device();
    open_link();
    const QByteArray file = firmware(5 * 128);
    choose(file);
    if (c.close_after == 0) {
        pause(500); // the job has started and waits for its first tmr_timeout tick
        receiver.drop_link();
    }
    ASSERT_TRUE(wait_for([&] { return memo().contains(kLinkLost); })) << memo().join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(memo(), kConnectLines + c.lines);
    EXPECT_TRUE(ui().btn_open->isEnabled());
    EXPECT_EQ(caption(), kCloseCaption);
    EXPECT_FALSE(window->components().tmr_timeout->isActive());
    pause(2300); // a tmr_timeout period: the ended job stays quiet
    EXPECT_EQ(memo(), kConnectLines + c.lines) << "no send on the dropped link, no time-out";
    EXPECT_TRUE(boxes.notices.isEmpty());
    EXPECT_SAME_BYTES(receiver.last().raw, c.blocks_sent < 0 ? QByteArray() : expected_wire(file, c.blocks_sent));

    click(ui().btn_open);
    EXPECT_EQ(memo().last(), kLinkClosed);
    expect_closed_page();
    expect_retry_succeeds(file);
    EXPECT_TRUE(boxes.errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Drops, LinkDropTest,
                         ::testing::Values(DropCase{"whileStarting", 0, {kLinkLost}, -1},
                                           DropCase{"whileTransferring", 2, {kTransferStarts, kLinkLost}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
