/*
 * Runs the upgrade page's state machine without sockets, files on disk or real time: a test hands
 * UpgradeJob one event and compares the actions it returns. Time stands still unless a test moves
 * `now`, and a Wait ends only when the test sends WaitDone, so the fixture's helpers play a run
 * step by step: connect, choose a file, start sequence, then one acknowledgement per block. Each
 * of these steps relies on the state that the previous one left. The fixture also records the
 * actions of a run, from which a simulated receiver rebuilds the image.
 */
#include "upgrade/upgrade_job.h"

#include "base/hex.h"
#include "fake_file_system.h"
#include "upgrade/tcp_hex.h"
#include "upgrade/xmodem_block.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace marovex::upgrade {

// Readable actions in failure messages.
void PrintTo(const Action& action, std::ostream* os) {
    // The timer's enum value picks the name, so this table has to stay in the order of Timer's
    // enumerators and grow with them.
    static constexpr const char* kTimers[] = {"tmr_tcp", "tmr_udp", "tmr_timeout"};
    std::visit(
        [os](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // The branch is chosen at compile time from the action's type. There is no final else,
            // so a type without a branch would print nothing. PrintTo itself stands in the
            // namespace of the action types, where GoogleTest finds it by argument-dependent
            // lookup.
            if constexpr (std::is_same_v<A, UpgradeInfo>)
                *os << "UpgradeInfo{\"" << a.text << "\"}";
            else if constexpr (std::is_same_v<A, ActivityInfo>)
                *os << "ActivityInfo{" << a.gbk.size() << " bytes}";
            else if constexpr (std::is_same_v<A, SetOpenCaption>)
                *os << "SetOpenCaption{\"" << a.text << "\"}";
            else if constexpr (std::is_same_v<A, SetOpenEnabled>)
                *os << "SetOpenEnabled{" << a.enabled << "}";
            else if constexpr (std::is_same_v<A, SetUpdateEnabled>)
                *os << "SetUpdateEnabled{" << a.enabled << "}";
            else if constexpr (std::is_same_v<A, SetProgress>)
                *os << "SetProgress{" << a.value << "}";
            else if constexpr (std::is_same_v<A, StartTimer>)
                *os << "StartTimer{" << kTimers[static_cast<int>(a.timer)] << "}";
            else if constexpr (std::is_same_v<A, StopTimer>)
                *os << "StopTimer{" << kTimers[static_cast<int>(a.timer)] << "}";
            else if constexpr (std::is_same_v<A, OpenLink>)
                *os << "OpenLink{" << a.host << ":" << a.port << "}";
            else if constexpr (std::is_same_v<A, CloseLink>)
                *os << "CloseLink{}";
            else if constexpr (std::is_same_v<A, SendLink>)
                *os << "SendLink{" << base::hex_from_bytes(a.bytes).substr(0, 40) << "... " << a.bytes.size() << "}";
            else if constexpr (std::is_same_v<A, SendDatagram>)
                *os << "SendDatagram{" << a.host << ":" << a.port << " " << base::hex_from_bytes(a.bytes) << "}";
            else if constexpr (std::is_same_v<A, ShowFileDialog>)
                *os << "ShowFileDialog{}";
            else if constexpr (std::is_same_v<A, ShowBox>)
                *os << "ShowBox{\"" << a.text << "\"}";
            else if constexpr (std::is_same_v<A, Wait>)
                *os << "Wait{" << a.ms << "}";
        },
        action);
}

namespace {

using Actions = std::vector<Action>;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDevice = "192.168.1.249";
// "请填写IP地址." in code page 936.
const std::string kNoAddressGbk = "\xC7\xEB\xCC\xEE\xD0\xB4"
                                  "IP"
                                  "\xB5\xD8\xD6\xB7"
                                  ".";

// Picks the TCP sends out of a batch, in their order. The reset pulses are SendDatagram actions
// and do not appear here.
std::vector<Bytes> sent(const Actions& actions) {
    std::vector<Bytes> out;
    for (const Action& a : actions) {
        if (const auto* s = std::get_if<SendLink>(&a))
            out.push_back(s->bytes);
    }
    return out;
}

// Keeps the upgrade page's own lines; what goes to the activity log as ActivityInfo is left out.
std::vector<std::string> memo(const Actions& actions) {
    std::vector<std::string> out;
    for (const Action& a : actions) {
        if (const auto* m = std::get_if<UpgradeInfo>(&a))
            out.push_back(m->text);
    }
    return out;
}

// The checksum is computed over the plain block and the FFs are doubled afterwards, so a block
// that contains FF is longer on the wire than kXmodemBlockBytes.
Bytes block_on_wire(int number, const Bytes& data) { return escape_ff(build_xmodem_block(number, data)); }

// The page with a fake clock, files in memory and a recorder of every action.
class UpgradePage : public ::testing::Test {
protected:
    std::uint32_t now = 1'000'000;
    // Address, TCP port and UDP port, as typed into the page.
    PageInputs inputs{kDevice, "1234", "21003"};
    FakeFileSystem files;
    // The job asks for the clock and the edits through lambdas that capture the fixture, so a test
    // changes what it sees by assigning `now` or `inputs` between two events. These members and
    // `files` are declared above `job` because they must exist when it is constructed and until it
    // is destroyed.
    UpgradeJob job{[this] { return now; }, [this] { return inputs; }, files};
    Actions recorded;

    // Events go through here rather than straight to the job, so that `recorded` holds the batches
    // of a whole run, including those that the helpers below throw away.
    Actions on(const Event& event) {
        Actions actions = job.handle(event);
        recorded.insert(recorded.end(), actions.begin(), actions.end());
        return actions;
    }
    Actions click(Button button) { return on(Clicked{button}); }
    Actions tick(Timer timer) { return on(TimerFired{timer}); }
    Actions ack() { return on(LinkData{{kAck}}); }
    // The clock moves before the event is handled because the job reads it as it resumes: a start
    // time taken there already includes the wait.
    Actions wait_done(std::uint32_t ms) {
        now += ms;
        return on(WaitDone{});
    }

    // LinkConnected has to come before the Tcp tick: that tick is the connection check and reports
    // a failure when no link is up. A failed ASSERT in a helper like this returns from the helper
    // alone, and the calling test goes on.
    void connect() {
        click(Button::Open);
        on(LinkConnected{});
        tick(Timer::Tcp);
        ASSERT_TRUE(job.fields().m_bconnected);
    }
    // Chooses the file; on return the job has started (its 200 ms are over).
    void choose(const std::string& path, const Bytes& data) {
        // The file has to be in place before FileChosen, which opens it at once. The page must be
        // connected too, or the click on Update ends in a memo line instead of the file dialog.
        files.files[path] = data;
        click(Button::Update);
        on(FileChosen{path});
        wait_done(200);
        ASSERT_TRUE(job.timer_running(Timer::Timeout));
    }
    // The first tmr_timeout tick and the start sequence; returns the batch that sends block 1.
    Actions start_sequence() {
        // 2000 ms lies inside the 15 s start window, so the tick opens the start sequence. Three
        // waits follow: the end of the first releases the key byte, that of the second FF FD 00,
        // and that of the third FF FB 00 together with block 1.
        now += 2000;
        tick(Timer::Timeout);
        wait_done(1000);
        wait_done(500);
        return wait_done(500);
    }
    // On return block 1 is out and not yet acknowledged, so the next ack() brings block 2, or the
    // EOT if the file fits into one block.
    void start_transfer(const Bytes& data) {
        connect();
        choose("D:\\fw\\app.bin", data);
        start_sequence();
    }
};

// ---- The link

TEST_F(UpgradePage, emptyAddressWritesOnlyTheActivityLog) {
    inputs.edt_ip2 = "";
    EXPECT_EQ(click(Button::Open), (Actions{ActivityInfo{kNoAddressGbk}}));
    EXPECT_FALSE(job.timer_running(Timer::Udp));
}

TEST_F(UpgradePage, openWaitsWithResetPulsesUntilTheConnectionCheck) {
    EXPECT_EQ(click(Button::Open), (Actions{StartTimer{Timer::Udp}, OpenLink{kDevice, 1234}, StartTimer{Timer::Tcp},
                                            UpgradeInfo{"正在连接，请稍等..."}}));
    const Bytes reset = wire("FF FF 08 E0 E8 FF");
    // One Udp tick sends the same datagram twice, to the port of the UDP edit and not to that of
    // the link.
    EXPECT_EQ(tick(Timer::Udp), (Actions{SendDatagram{kDevice, 21003, reset}, SendDatagram{kDevice, 21003, reset}}));
    on(LinkConnected{});
    // The check asks for the link once more, although it is up, before it reports the result.
    // Success then stops both timers, which ends the reset pulses, and only now is Update enabled.
    EXPECT_EQ(tick(Timer::Tcp),
              (Actions{OpenLink{kDevice, 1234}, StopTimer{Timer::Tcp}, SetOpenCaption{"关闭设备"},
                       UpgradeInfo{"连接设备成功！"}, StopTimer{Timer::Udp}, SetUpdateEnabled{true}}));
}

// While the open is waiting, the button does the work of the Tcp tick: the connection check runs
// at once, and its timer stops so that the check does not run a second time.
TEST_F(UpgradePage, secondClickEndsTheWaitAtOnce) {
    click(Button::Open);
    on(LinkConnected{});
    EXPECT_EQ(memo(click(Button::Open)), (std::vector<std::string>{"连接设备成功！"}));
    EXPECT_FALSE(job.timer_running(Timer::Tcp));
}

TEST_F(UpgradePage, lateConnectCompletesTheOpenOnFirstData) {
    click(Button::Open);
    // No LinkConnected came before this check, so it fails: both timers stop, the caption stays
    // and Update remains disabled. No CloseLink is returned, so the link request stands and can
    // still succeed later.
    EXPECT_EQ(tick(Timer::Tcp), (Actions{OpenLink{kDevice, 1234}, StopTimer{Timer::Tcp},
                                         UpgradeInfo{"连接网络端口失败！"}, StopTimer{Timer::Udp}}));
    EXPECT_EQ(job.open_caption(), "打开设备");
    EXPECT_FALSE(job.update_enabled());

    // A link that comes up after the failed check is picked up with the next read. That one event
    // replays the whole open with its check, so both timers are started and stopped again within a
    // single batch.
    on(LinkConnected{});
    // A 'C' from the boot loader: the open completes, the byte itself changes nothing.
    EXPECT_EQ(on(LinkData{{0x43}}),
              (Actions{StartTimer{Timer::Tcp}, UpgradeInfo{""}, StartTimer{Timer::Udp}, OpenLink{kDevice, 1234},
                       StopTimer{Timer::Tcp}, SetOpenCaption{"关闭设备"}, UpgradeInfo{"连接设备成功！"},
                       StopTimer{Timer::Udp}, SetUpdateEnabled{true}}));
    EXPECT_TRUE(job.fields().m_bconnected);
}

struct PortCase {
    const char* name;
    PageInputs inputs;
    std::string host;
    std::uint16_t tcp_port;
    std::uint16_t udp_port;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring a second ::testing::Test
// base beside the one that UpgradePage already has.
class PortEdits : public UpgradePage, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortEdits, areReadAsIntegersWithTheirDefaults) {
    inputs = GetParam().inputs;
    const Actions opened = click(Button::Open);
    // Index 1, because the start of the pulse timer comes first in the batch.
    EXPECT_EQ(opened.at(1), Action(OpenLink{GetParam().host, GetParam().tcp_port}));
    const Actions pulse = tick(Timer::Udp);
    ASSERT_EQ(pulse.size(), 2u);
    const auto& datagram = std::get<SendDatagram>(pulse[0]);
    EXPECT_EQ(datagram.host, GetParam().host);
    EXPECT_EQ(datagram.port, GetParam().udp_port);
}

// An edit that is not wholly a number gives the default: "12a" becomes 1234 and "1 2" becomes
// 21003. A leading blank is accepted, and both $ and 0x introduce hex, so " $10" is 16 and 0x5208
// is 21000. The address is compared with empty only, which is why two blanks pass as a host.
INSTANTIATE_TEST_SUITE_P(
    Edits, PortEdits,
    ::testing::Values(PortCase{"design", {kDevice, "1234", "21003"}, kDevice, 1234, 21003},
                      PortCase{"emptyEditsGiveDefaults", {"10.0.0.7", "", ""}, "10.0.0.7", 1234, 21003},
                      PortCase{"junkGivesDefaults", {"10.0.0.7", "12a", "1 2"}, "10.0.0.7", 1234, 21003},
                      PortCase{"hexForms", {"10.0.0.7", " $10", "0x5208"}, "10.0.0.7", 16, 21000},
                      PortCase{"blankAddressUsedAsTyped", {"  ", "1234", "21003"}, "  ", 1234, 21003}),
    [](const auto& info) { return std::string(info.param.name); });

// The pulses need no connection, so this test never opens the link. The last tick stands for one
// that arrives after its timer was stopped; it must send nothing.
TEST_F(UpgradePage, autoCheckBoxSwitchesThePulses) {
    EXPECT_EQ(on(AutoClicked{true}), (Actions{StartTimer{Timer::Udp}}));
    EXPECT_EQ(tick(Timer::Udp).size(), 2u);
    EXPECT_EQ(on(AutoClicked{false}), (Actions{StopTimer{Timer::Udp}}));
    EXPECT_EQ(tick(Timer::Udp), Actions{});
}

// The caption button still works during the start window, since it is disabled only when block 1
// goes out. Closing there has to end the job as well as the link: a Timeout timer left running
// would go on to the start sequence.
TEST_F(UpgradePage, closingWhileStartingClosesTheFileAndStopsTheTimeout) {
    connect();
    choose("app.bin", wire("41 42 43"));
    EXPECT_EQ(click(Button::Open), (Actions{CloseLink{}, UpgradeInfo{"已关闭网络连接！"}, SetOpenCaption{"打开设备"},
                                            StopTimer{Timer::Timeout}}));
    EXPECT_EQ(job.fields().m_ifile_handle, nullptr);
    EXPECT_FALSE(job.fields().m_bconnected);
    EXPECT_FALSE(job.update_enabled());
}

// ---- Choosing the file

struct SizeCase {
    const char* name;
    std::size_t size;
    int blocks;
    int blocks_1k;
};

class FileSizes : public UpgradePage, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizes, setTheBlockTotals) {
    connect();
    choose("app.bin", Bytes(GetParam().size, 0x55));
    const JobFields& f = job.fields();
    EXPECT_EQ(f.m_ifile_size, static_cast<std::int32_t>(GetParam().size));
    EXPECT_EQ(f.m_iblocks_total, GetParam().blocks);
    EXPECT_EQ(f.m_iblocks_total_1k, GetParam().blocks_1k);
    EXPECT_EQ(f.m_iblock_no, 1);
    EXPECT_EQ(f.m_iblock_no_1k, 1);
    EXPECT_EQ(f.m_iblocks_sent, 0);
}

// Both totals round up, one in blocks of 128 bytes, the other in blocks of 1024: 129 bytes need 2
// small blocks but still 1 large one, and 1025 bytes need 9 and 2.
INSTANTIATE_TEST_SUITE_P(Sizes, FileSizes,
                         ::testing::Values(SizeCase{"one", 1, 1, 1}, SizeCase{"oneBlock", 128, 1, 1},
                                           SizeCase{"oneBlockAndOne", 129, 2, 1}, SizeCase{"oneK", 1024, 8, 1},
                                           SizeCase{"oneKAndOne", 1025, 9, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::string path;
    std::string file_name;
};

class ChosenPaths : public UpgradePage, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ChosenPaths, giveTheFileNameWithoutDirectory) {
    connect();
    choose(GetParam().path, wire("00"));
    EXPECT_EQ(job.fields().m_sfile_name, GetParam().file_name);
}

// Both separators count on whatever platform the test runs. std::filesystem would not do for the
// first case on Linux, where a backslash is an ordinary character of a file name.
INSTANTIATE_TEST_SUITE_P(Paths, ChosenPaths,
                         ::testing::Values(NameCase{"windows", "D:\\fw\\app.bin", "app.bin"},
                                           NameCase{"forwardSlashes", "/home/x/app.bin", "app.bin"},
                                           NameCase{"noDirectory", "app.bin", "app.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradePage, jobStartWaits200msThenStartsTheClock) {
    connect();
    files.files["app.bin"] = wire("41 42 43");
    EXPECT_EQ(click(Button::Update), (Actions{ShowFileDialog{"*.bin|*.bin", "*.bin"}}));
    EXPECT_EQ(on(FileChosen{"app.bin"}), (Actions{SetUpdateEnabled{false}, Wait{200}}));
    EXPECT_EQ(wait_done(200), (Actions{StartTimer{Timer::Timeout}}));
    // The start window is counted from the end of the 200 ms wait, not from the choice of the
    // file.
    EXPECT_EQ(job.fields().m_itick_start, now);
    EXPECT_EQ(job.fields().m_itimer_statu, 0);
}

TEST_F(UpgradePage, downloadRefusalsLeaveTheJobUnset) {
    connect();
    files.files["unsized.bin"] = wire("00");
    files.unsized.insert("unsized.bin");
    files.files["empty.bin"] = {};
    // An empty file has no image to write: nothing goes out, the page takes another file.
    const std::vector<std::pair<std::optional<std::string>, std::string>> answers = {
        {std::nullopt, "没有选择合适的文件！"},
        {"missing.bin", "打开文件失败！"},
        {"unsized.bin", "打开文件失败！"},
        {"empty.bin", "打开文件失败！"},
    };
    for (const auto& [answer, line] : answers) {
        SCOPED_TRACE(line);
        click(Button::Update);
        // The memo line is the sole action: Update is not disabled and no wait begins, so the next
        // round can click it again on the same page.
        EXPECT_EQ(on(FileChosen{answer}), (Actions{UpgradeInfo{line}}));
        EXPECT_EQ(job.fields().m_ifile_handle, nullptr);
        EXPECT_TRUE(job.update_enabled());
    }
    // The peer closed the link with no job under way: only the flag drops.
    EXPECT_EQ(on(LinkClosed{}), Actions{});
    // With the connected flag down, the click no longer gets as far as the file dialog.
    EXPECT_EQ(click(Button::Update), (Actions{UpgradeInfo{"请先打开设备"}}));
}

// ---- Start window and start sequence

struct WindowCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t elapsed;
    bool runs_start_sequence;
};

class StartWindow : public UpgradePage, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(StartWindow, isFifteenSecondsAcrossTheTickWrap) {
    connect();
    // `choose` moves the clock on by 200 ms before the job notes its start, so beginning 200 ms
    // early puts m_itick_start exactly on the case's value.
    now = GetParam().start - 200;
    choose("app.bin", wire("41 42 43"));
    ASSERT_EQ(job.fields().m_itick_start, GetParam().start);
    now = GetParam().start + GetParam().elapsed;
    if (GetParam().runs_start_sequence) {
        EXPECT_EQ(tick(Timer::Timeout), (Actions{Wait{1000}}));
    } else {
        EXPECT_EQ(tick(Timer::Timeout), (Actions{SetUpdateEnabled{true}, ShowBox{"超时"}}));
        EXPECT_EQ(job.fields().m_itimer_statu, 2);
        EXPECT_EQ(job.fields().m_ifile_handle, nullptr);
        // The timeout is reported once: with m_itimer_statu at 2, a later tick neither shows the
        // box again nor starts the sequence.
        now += 2000;
        EXPECT_EQ(tick(Timer::Timeout), Actions{});
    }
}

// The limit itself still belongs to the window: 15000 ms runs the sequence and 15001 does not.
// From 0xFFFFF000 the clock wraps and reads 10904 after 15000 ms; only the unsigned difference of
// the two readings gives 15000 again.
INSTANTIATE_TEST_SUITE_P(Boundaries, StartWindow,
                         ::testing::Values(WindowCase{"at15000", 1'000'000, 15000, true},
                                           WindowCase{"at15001", 1'000'000, 15001, false},
                                           WindowCase{"at15000AcrossWrap", 0xFFFFF000u, 15000, true},
                                           WindowCase{"at15001AcrossWrap", 0xFFFFF000u, 15001, false},
                                           WindowCase{"firstTickAcrossWrap", 0xFFFFFF00u, 2000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradePage, startSequenceSendsKeyByteAndTelnetOptionsWithTheirGapsThenBlock1) {
    connect();
    choose("app.bin", wire("41 42 43"));
    now += 2000;
    EXPECT_EQ(tick(Timer::Timeout), (Actions{Wait{1000}}));
    EXPECT_EQ(wait_done(1000), (Actions{SendLink{wire("64")}, Wait{500}}));
    EXPECT_EQ(wait_done(500), (Actions{SendLink{wire("FF FD 00")}, Wait{500}}));
    // The three bytes of the file are filled up to 128 with 1A. The checksum is the low byte of
    // the data's sum: C6 hex (198) plus 125 times 26 makes 3448, which leaves 120, or 78 hex. One
    // block of one gives a progress of 100 at once.
    EXPECT_EQ(wait_done(500),
              (Actions{SendLink{wire("FF FB 00")}, UpgradeInfo{"开始传送文件..."}, SetOpenEnabled{false},
                       SetProgress{100}, SendLink{wire("01 01 FE 41 42 43 1Ax125 78")}}));
    // Sending block 1 restarts the clock, so from here the timeout measures the silence after a
    // send and no longer the start window.
    EXPECT_EQ(job.fields().m_itick_start, now);
    EXPECT_EQ(job.fields().m_itimer_statu, 1);
    // The transfer stays watched.
    EXPECT_TRUE(job.timer_running(Timer::Timeout));
}

TEST_F(UpgradePage, ackBeforeTheFirstTickSendsBlock1AndSkipsTheStartSequence) {
    connect();
    choose("app.bin", Bytes(300, 0x11));
    // An acknowledgement in the start window shows that the device is already waiting for data, so
    // block 1 answers it directly.
    EXPECT_EQ(sent(ack()), (std::vector<Bytes>{block_on_wire(1, Bytes(128, 0x11))}));
    now += 2000;
    // This tick would normally open the start sequence. It has to stay silent now, or the key byte
    // and telnet commands would land among the blocks.
    EXPECT_EQ(tick(Timer::Timeout), Actions{});
}

// ---- The transfer

TEST_F(UpgradePage, threeByteFileEndsWithEotThenTheFinishStepClosesTheLink) {
    start_transfer(wire("41 42 43"));
    // The whole file went out in block 1, so its acknowledgement finds nothing left to read. The
    // EOT is sent and the file is released at once, before the device has confirmed the EOT.
    EXPECT_EQ(ack(), (Actions{SendLink{wire("04")}}));
    EXPECT_EQ(job.fields().m_ifile_handle, nullptr);
    // The acknowledged end of transmission ends the watch of the transfer.
    EXPECT_EQ(ack(), (Actions{StopTimer{Timer::Timeout}, UpgradeInfo{"下载完成，正在写入，请等待（约10秒）。"},
                              SetOpenEnabled{true}, Wait{2000}}));
    // Dropped: a tick of the stopped timer, and a byte held during the wait from the link that the
    // close ends.
    EXPECT_EQ(tick(Timer::Timeout), Actions{});
    EXPECT_EQ(ack(), Actions{});
    EXPECT_EQ(wait_done(2000),
              (Actions{SetProgress{0}, CloseLink{}, UpgradeInfo{"已关闭网络连接！"}, SetOpenCaption{"打开设备"}}));
    EXPECT_FALSE(job.fields().m_bconnected);
}

// The address edit was emptied during the transfer, so the finish step's close stops at its check
// and the link stays open: the finished transfer is not watched any more and never times out.
TEST_F(UpgradePage, acknowledgedEotStopsTheTimeoutEvenWhenTheLinkStaysOpen) {
    start_transfer(wire("41 42 43"));
    EXPECT_EQ(ack(), (Actions{SendLink{wire("04")}}));
    inputs.edt_ip2 = "";
    EXPECT_EQ(ack(), (Actions{StopTimer{Timer::Timeout}, UpgradeInfo{"下载完成，正在写入，请等待（约10秒）。"},
                              SetOpenEnabled{true}, Wait{2000}}));
    // The address check comes before the rest of the close, so the progress, the link and the
    // caption all stay as they were.
    EXPECT_EQ(wait_done(2000), (Actions{ActivityInfo{kNoAddressGbk}}));
    EXPECT_EQ(job.open_caption(), "关闭设备");
    EXPECT_FALSE(job.timer_running(Timer::Timeout));
    // 20 s is well past the 15 s limit, so a transfer that was still watched would time out here
    // and set m_itimer_statu to 2.
    now += 20000;
    EXPECT_EQ(tick(Timer::Timeout), Actions{});
    EXPECT_EQ(job.fields().m_itimer_statu, 1);
}

// What a device's boot loader makes of the link: the key byte, the two telnet commands, then
// XMODEM blocks with every FF doubled, each checked, until EOT.
struct Received {
    Bytes image;
    int blocks = 0;
    bool eot = false;
};

// Undoes the FF doubling send by send and returns what it collected. It uses EXPECT throughout
// because GoogleTest's ASSERT macros work only in functions that return void.
Received receive(const std::vector<Bytes>& sends) {
    Received r;
    EXPECT_GE(sends.size(), 4u);
    EXPECT_EQ(sends[0], wire("64"));
    EXPECT_EQ(sends[1], wire("FF FD 00"));
    EXPECT_EQ(sends[2], wire("FF FB 00"));
    for (std::size_t i = 3; i < sends.size(); ++i) {
        EXPECT_FALSE(r.eot) << "bytes after EOT";
        Bytes block;
        for (std::size_t k = 0; k < sends[i].size(); ++k) {
            block.push_back(sends[i][k]);
            if (sends[i][k] == 0xFF) {
                // The increment steps over the second FF, so a pair gives one byte. The access is
                // by at(), which throws if a send ends in a lone FF; a pair may therefore not be
                // split over two sends.
                EXPECT_EQ(sends[i].at(++k), 0xFF) << "FF not doubled in send " << i;
            }
        }
        if (block == wire("04")) {
            r.eot = true;
            continue;
        }
        EXPECT_EQ(block.size(), kXmodemBlockBytes);
        // The EXPECT above records the wrong size but does not stop, so this return is what keeps
        // the fixed indexes below, up to 131, inside the block.
        if (block.size() != kXmodemBlockBytes)
            return r;
        ++r.blocks;
        EXPECT_EQ(block[0], kSoh);
        // The block number on the wire is one byte, so block 256 carries 0 and block 257 carries 1
        // again.
        EXPECT_EQ(block[1], static_cast<std::uint8_t>(r.blocks));
        EXPECT_EQ(block[2], static_cast<std::uint8_t>(~block[1]));
        const auto data = std::span(block).subspan(3, kXmodemDataBytes);
        // The checksum sits behind 3 header bytes and 128 data bytes and covers the data alone.
        EXPECT_EQ(block[131], xmodem_checksum(data));
        r.image.insert(r.image.end(), data.begin(), data.end());
    }
    return r;
}

// A fixed seed gives the same image on each run. At least every seventh byte is FF, so the blocks
// are sure to need doubling; the others take the top byte of x, as the low bits of such a
// generator repeat quickly.
Bytes pseudo_random(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (i % 7 == 0) ? 0xFF : static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

struct ImageCase {
    const char* name;
    Bytes image;
};

class WholeUpgrade : public UpgradePage, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(WholeUpgrade, deliversTheImageIntactOneBlockPerAck) {
    const Bytes& image = GetParam().image;
    start_transfer(image);
    int acks = 0;
    for (;;) {
        const Actions reply = ack();
        ++acks;
        // A batch that ends with the 2000 ms wait is the answer to the acknowledged EOT. Until
        // then an acknowledgement must bring exactly one send, and the upper bound below stops the
        // loop should the job never finish.
        if (!reply.empty() && reply.back() == Action(Wait{2000}))
            break;
        ASSERT_EQ(sent(reply).size(), 1u) << "ack " << acks;
        ASSERT_LT(acks, 100000);
    }
    wait_done(2000);

    const Received r = receive(sent(recorded));
    EXPECT_TRUE(r.eot);
    const int blocks = static_cast<int>((image.size() + 127) / 128);
    EXPECT_EQ(r.blocks, blocks);
    // For 300 bytes there are 3 blocks and 4 acknowledgements: the first two bring blocks 2 and 3,
    // the third brings the EOT, and the fourth confirms it.
    EXPECT_EQ(acks, blocks + 1); // block 1 goes out with the start sequence
    ASSERT_EQ(r.image.size(), static_cast<std::size_t>(blocks) * 128);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), r.image.begin()));
    EXPECT_TRUE(std::all_of(r.image.begin() + static_cast<std::ptrdiff_t>(image.size()), r.image.end(),
                            [](std::uint8_t b) { return b == kBlockFill; }));
    const std::vector<std::string> lines = memo(recorded);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "开始传送文件..."), 1);
    EXPECT_EQ(job.open_caption(), "打开设备");
    EXPECT_EQ(job.progress(), 0);
}

// In "exactBlocks" all data bytes are doubled, so a send has 260 bytes instead of 132.
// "pastBlock256" makes 313 blocks, which takes the block number through 255 and back to 0; block
// 255 has FF as its number and block 256 as the complement, so the header needs doubling too.
INSTANTIATE_TEST_SUITE_P(Images, WholeUpgrade,
                         ::testing::Values(ImageCase{"oneByte", wire("41")}, ImageCase{"oneBlock", Bytes(128, 0x5A)},
                                           ImageCase{"threeBlocksWithFf", pseudo_random(300)},
                                           ImageCase{"exactBlocks", Bytes(256, 0xFF)},
                                           ImageCase{"pastBlock256", pseudo_random(40000)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read counts as an acknowledgement only if it is exactly one 06; two of them, or one beside
// another byte, are ignored as a whole. Even 15, XMODEM's request to repeat a block, brings no
// resend.
TEST_F(UpgradePage, repliesOtherThanOneAckChangeNothing) {
    start_transfer(Bytes(1000, 0x22));
    for (const char* reply : {"15", "43", "18", "06 06", "15 06", "06 15"}) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(on(LinkData{wire(reply)}), Actions{});
    }
    // The counter names the next block: block 1 is out, and block 2 is still to come.
    EXPECT_EQ(job.fields().m_iblock_no, 2);
}

// Progress counts blocks sent, not acknowledged, and drops the fraction: 1 of 3 gives 33, 2 of 3
// give 66, and 100 is reached while the last block still waits for its acknowledgement.
TEST_F(UpgradePage, progressCountsBlocksOfTheFile) {
    start_transfer(Bytes(3 * 128, 0x00));
    EXPECT_EQ(job.progress(), 33);
    ack();
    EXPECT_EQ(job.progress(), 66);
    ack();
    EXPECT_EQ(job.progress(), 100);
}

TEST_F(UpgradePage, eventsDuringAWaitArePlayedInOrderAfterIt) {
    connect();
    on(AutoClicked{true});
    files.files["app.bin"] = wire("41 42 43");
    click(Button::Update);
    ASSERT_EQ(on(FileChosen{"app.bin"}).back(), Action(Wait{200}));
    EXPECT_EQ(tick(Timer::Udp), Actions{});
    EXPECT_EQ(ack(), Actions{});
    EXPECT_EQ(tick(Timer::Udp), Actions{}); // fell due again: fires once
    EXPECT_EQ(on(AutoClicked{false}), Actions{});
    const Bytes reset = wire("FF FF 08 E0 E8 FF");
    // The held events follow the job's own start. The pulse was due before the box was switched
    // off, so it still goes out, and the timer stops last. The 06 acts as an early acknowledgement
    // and sends block 1 without the start sequence.
    EXPECT_EQ(wait_done(200),
              (Actions{StartTimer{Timer::Timeout}, SendDatagram{kDevice, 21003, reset},
                       SendDatagram{kDevice, 21003, reset}, UpgradeInfo{"开始传送文件..."}, SetOpenEnabled{false},
                       SetProgress{100}, SendLink{wire("01 01 FE 41 42 43 1Ax125 78")}, StopTimer{Timer::Udp}}));
    EXPECT_FALSE(job.waiting());
}

// What the device sent during the start sequence is taken as one read after it, however many
// packets it came in: an acknowledgement only when that read is exactly one 06.
struct HeldReadsCase {
    const char* name;
    std::vector<Bytes> packets;
    bool tick_between; // a tmr_timeout tick falls due after the first packet
    bool acknowledges;
    // Without this, GoogleTest would print the case as raw bytes, since it has no printer for the
    // struct.
    friend void PrintTo(const HeldReadsCase& c, std::ostream* os) { *os << c.name; }
};

class HeldReads : public UpgradePage, public ::testing::WithParamInterface<HeldReadsCase> {};

TEST_P(HeldReads, areOneReadAfterTheWait) {
    connect();
    choose("app.bin", Bytes(300, 0x11));
    now += 2000;
    ASSERT_EQ(tick(Timer::Timeout), (Actions{Wait{1000}}));
    wait_done(1000); // the key byte goes out
    for (std::size_t i = 0; i < GetParam().packets.size(); ++i) {
        // The packets arrive in the wait after the key byte. They stay held through the next wait
        // as well, because the job goes straight from one into the other.
        EXPECT_EQ(on(LinkData{GetParam().packets[i]}), Actions{});
        if (i == 0 && GetParam().tick_between) {
            EXPECT_EQ(tick(Timer::Timeout), Actions{});
        }
    }
    wait_done(500);
    // A lone 06 held since before block 1 went out is taken as the acknowledgement of that block,
    // so block 2 follows in the same batch.
    std::vector<Bytes> expected{wire("FF FB 00"), block_on_wire(1, Bytes(128, 0x11))};
    if (GetParam().acknowledges)
        expected.push_back(block_on_wire(2, Bytes(128, 0x11)));
    EXPECT_EQ(sent(wait_done(500)), expected);
}

// Held packets are joined before they are judged: 0D 0A and 06 make one read of three bytes, and
// 06 twice makes one of two, so neither acknowledges. A tick between the packets does not split
// the read.
INSTANTIATE_TEST_SUITE_P(StartSequence, HeldReads,
                         ::testing::Values(HeldReadsCase{"lineBreakThenAck", {wire("0D 0A"), wire("06")}, false, false},
                                           HeldReadsCase{
                                               "lineBreakThenAckAcrossATick", {wire("0D 0A"), wire("06")}, true, false},
                                           HeldReadsCase{"twoAcks", {wire("06"), wire("06")}, false, false},
                                           HeldReadsCase{"oneAck", {wire("06")}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradePage, heldTickOfATimerStoppedOrRestartedMeanwhileIsDropped) {
    connect();
    // The box is switched off, or off and on again, during the wait, and the tick comes after
    // that. In the second case the timer runs again when the tick is played, but the tick belongs
    // to the earlier run, so it must not send a pulse either.
    const std::vector<std::vector<bool>> switches = {{false}, {false, true}};
    for (const auto& states : switches) {
        on(AutoClicked{true});
        click(Button::UpdateBegin);
        ASSERT_TRUE(job.waiting());
        for (const bool ticked : states)
            on(AutoClicked{ticked});
        tick(Timer::Udp);
        const Actions after = wait_done(200);
        EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                [](const Action& a) { return std::holds_alternative<SendDatagram>(a); }),
                  0);
    }
}

// ---- A stalled transfer times out and frees the page

struct StallCase {
    const char* name;
    Bytes image;
    int acks;
    std::vector<std::string> lines;
};

class StalledTransfer : public UpgradePage, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledTransfer, timesOutFifteenSecondsAfterTheLastSend) {
    start_transfer(GetParam().image);
    for (int i = 0; i < GetParam().acks; ++i)
        ack();
    // m_itick_start is the time of the last send, so the limit is measured from there. As in the
    // start window, 15000 ms is still in time and 15001 is not.
    const std::uint32_t last = job.fields().m_itick_start;
    now = last + 15000;
    EXPECT_EQ(tick(Timer::Timeout), Actions{});
    now = last + 15001;
    const Actions timed_out = tick(Timer::Timeout);
    EXPECT_EQ(memo(timed_out), GetParam().lines);
    EXPECT_EQ(timed_out.back(), Action(ShowBox{"超时"}));
    EXPECT_EQ(job.fields().m_itimer_statu, 2);
    EXPECT_EQ(job.fields().m_ifile_handle, nullptr);
    EXPECT_EQ(job.run_state().end, JobEnd::block_timeout);
    EXPECT_TRUE(job.update_enabled());
    EXPECT_TRUE(job.open_enabled());
    // A timeout leaves the link up. The page must therefore let the user close it, and the caption
    // changing back shows that this click did so.
    click(Button::Open);
    EXPECT_EQ(job.open_caption(), "打开设备");
}

// The second memo line comes with closing the file. After the EOT the file is closed already, so
// the last case expects the first line alone.
INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledTransfer,
    ::testing::Values(StallCase{"afterBlock1", Bytes(300, 0), 0, {"m_itimer_statu = 2", "FileClose(m_ifile_handle);"}},
                      StallCase{"afterBlock2", Bytes(300, 0), 1, {"m_itimer_statu = 2", "FileClose(m_ifile_handle);"}},
                      StallCase{"eotNotAcknowledged", Bytes(3, 0), 1, {"m_itimer_statu = 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A link dropped during a job ends it

struct DropCase {
    const char* name;
    int stage; // 0 starting, 1 transferring, 2 end of transmission sent
    Actions on_close;
};

class DroppedLink : public UpgradePage, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedLink, endsTheJobAndLetsTheTechnicianClose) {
    connect();
    choose("app.bin", Bytes(200, 0x33));
    if (GetParam().stage >= 1)
        start_sequence();
    // 200 bytes make two blocks: the first acknowledgement brings block 2, the second the EOT.
    if (GetParam().stage >= 2) {
        ack();
        ack();
    }
    EXPECT_EQ(on(LinkClosed{}), GetParam().on_close);
    EXPECT_EQ(job.run_state().end, JobEnd::link_lost);
    EXPECT_EQ(job.run_state().phase, JobPhase::idle);
    EXPECT_EQ(job.fields().m_ifile_handle, nullptr);
    EXPECT_FALSE(job.fields().m_bconnected);
    EXPECT_FALSE(job.timer_running(Timer::Timeout));
    // The drop clears the connected flag but leaves the caption on "close", so one more click is
    // needed before the page offers to open again.
    EXPECT_EQ(job.open_caption(), "关闭设备");
    click(Button::Open);
    EXPECT_EQ(job.open_caption(), "打开设备");
}

// Starting the transfer is what disables the Open button, so it is enabled again only in the two
// later stages. In the first it was never disabled.
INSTANTIATE_TEST_SUITE_P(
    Stages, DroppedLink,
    ::testing::Values(
        DropCase{"starting", 0, {StopTimer{Timer::Timeout}, UpgradeInfo{"连接已断开，升级未完成！"}}},
        DropCase{"transferring",
                 1,
                 {StopTimer{Timer::Timeout}, UpgradeInfo{"连接已断开，升级未完成！"}, SetOpenEnabled{true}}},
        DropCase{
            "eotSent", 2, {StopTimer{Timer::Timeout}, UpgradeInfo{"连接已断开，升级未完成！"}, SetOpenEnabled{true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The job's state as values

// A whole run read through progress(): the phases, the bytes and the ending, without the memo.
TEST_F(UpgradePage, progressFollowsTheRunAsValues) {
    const Bytes image(300, 0x5A);
    EXPECT_EQ(job.run_state(), JobProgress{});
    click(Button::Open);
    EXPECT_EQ(job.run_state().phase, JobPhase::connecting);
    // The tick comes without LinkConnected, so this first attempt counts as a connect failure and
    // the phase falls back to idle.
    tick(Timer::Tcp);
    EXPECT_EQ(job.run_state().phase, JobPhase::idle);
    EXPECT_EQ(job.run_state().connect_failures, 1);
    connect();
    EXPECT_EQ(job.run_state().phase, JobPhase::connected);
    EXPECT_EQ(job.run_state().connects, 1);
    choose("app.bin", image);
    EXPECT_EQ(job.run_state().phase, JobPhase::starting);
    EXPECT_EQ(job.run_state().bytes_left, 300);
    start_sequence();
    EXPECT_EQ(job.run_state().phase, JobPhase::transferring);
    EXPECT_EQ(job.run_state().bytes_sent, 128);
    ack();
    EXPECT_EQ(job.run_state().bytes_sent, 256);
    EXPECT_EQ(job.run_state().bytes_left, 44);
    ack();
    ack(); // the EOT
    // Sending the EOT is not yet an ending; `written` is reported only after the device has
    // confirmed it and the finishing wait is over.
    EXPECT_EQ(job.run_state().end, JobEnd::none);
    ack();
    EXPECT_EQ(job.run_state().phase, JobPhase::finishing);
    EXPECT_EQ(job.run_state().bytes_left, 0);
    wait_done(2000);
    const JobProgress done = job.run_state();
    EXPECT_EQ(done.phase, JobPhase::idle);
    EXPECT_EQ(done.end, JobEnd::written);
    // Block 3 carries 44 bytes of the file and 84 of filling. Only file bytes count, so the total
    // is 300 and not 384.
    EXPECT_EQ(done.bytes_sent, 300);
}

// "Sending" holds from block 1 until the end of the file: not in the start sequence (also not in
// that of a second run, after a first one left its blocks' state behind), not after the EOT.
TEST_F(UpgradePage, progressTellsWhileBlocksGoOut) {
    connect();
    for (int run = 1; run <= 2; ++run) {
        choose("app.bin", Bytes(200, 0x11));
        EXPECT_FALSE(job.run_state().sending) << "run " << run << ": the start window";
        now += 2000;
        tick(Timer::Timeout);
        wait_done(1000);
        wait_done(500);
        EXPECT_FALSE(job.run_state().sending) << "run " << run << ": the start sequence";
        wait_done(500);
        EXPECT_TRUE(job.run_state().sending) << "run " << run << ": block 1";
        ack();
        EXPECT_TRUE(job.run_state().sending) << "run " << run << ": block 2";
        ack(); // the EOT goes out
        EXPECT_FALSE(job.run_state().sending) << "run " << run << ": the end of the file";
        EXPECT_EQ(job.run_state().bytes_left, 0);
        ack();
        wait_done(2000); // closes the link
        ASSERT_EQ(job.run_state().end, JobEnd::written);
        // The finish step closed the link, so the second run needs a new connection before it can
        // choose a file.
        connect();
    }
}

// Once the 1K tool has sent a block, the bytes count in 1K blocks.
TEST_F(UpgradePage, progressCountsTheOneKToolsBlocks) {
    connect();
    choose("app.bin", Bytes(3000, 0x00));
    // The 1K tool sends one block per click, without the start sequence and without waiting for an
    // acknowledgement.
    click(Button::SendFile);
    EXPECT_TRUE(job.run_state().sending);
    EXPECT_EQ(job.run_state().bytes_sent, 1024);
    EXPECT_EQ(job.run_state().bytes_left, 3000 - 1024);
}

TEST_F(UpgradePage, progressEndsOnTheStartWindowAndOnAFileThatCannotBeRead) {
    connect();
    choose("app.bin", Bytes(10, 1));
    now += 15001;
    tick(Timer::Timeout);
    EXPECT_EQ(job.run_state().end, JobEnd::start_timeout);
    click(Button::Update);
    on(FileChosen{"missing.bin"});
    // The failed choice does not replace the earlier ending, so the page can still tell why the
    // run stopped.
    EXPECT_EQ(job.run_state().end, JobEnd::start_timeout) << "the first ending of a run counts";
    click(Button::Open); // closes
    EXPECT_EQ(job.run_state().phase, JobPhase::idle);
}

// ---- 1K tools

TEST_F(UpgradePage, headerCarriesTheChosenNameAndSize) {
    connect();
    // Before a file is chosen the name is empty and the size is 0: a 00 ends the name, 30 is the
    // digit "0", and zeros fill the data up to 128 bytes. Two check bytes follow instead of the
    // one of the data blocks above.
    EXPECT_EQ(sent(click(Button::SendHeader)), (std::vector<Bytes>{wire("01 00 FF 00 30 00x126 E4 65")}));
    choose("D:\\a.bin", Bytes(1000, 0x41));
    EXPECT_EQ(sent(click(Button::SendHeader)),
              (std::vector<Bytes>{wire("01 00 FF 61 2E 62 69 6E 00 31 30 30 30 00x118 9B 7F")}));
    // Choosing the file set the counter back to 0, so of the two headers only the second is
    // counted.
    EXPECT_EQ(job.fields().m_iblocks_sent, 1);
}

TEST_F(UpgradePage, oneKToolsSendDataBlocksEotAndTail) {
    connect();
    choose("abc.bin", wire("41 42 43"));
    // A 1K block starts with 02 instead of 01. The 3 file bytes and 1021 bytes of filling make
    // 1024, followed by a two-byte check.
    EXPECT_EQ(sent(click(Button::SendFile)), (std::vector<Bytes>{wire("02 01 FE 41 42 43 1Ax1021 CF 60")}));
    EXPECT_EQ(job.fields().m_iblock_no_1k, 2);
    EXPECT_EQ(job.progress(), 100);
    // The second click finds the file at its end, so it sends the EOT and stops the Timeout timer
    // that `choose` had started. With that the file is done, and the third click has nothing to
    // send.
    EXPECT_EQ(click(Button::SendFile), (Actions{SendLink{wire("04")}, StopTimer{Timer::Timeout}}));
    EXPECT_EQ(click(Button::SendFile), (Actions{UpgradeInfo{"文件已发送完成或未打开"}}));
    // The tail is a 128-byte block with number 0 and nothing but zeros as data. It needs the link
    // but no open file.
    EXPECT_EQ(click(Button::Tail), (Actions{SendLink{wire("01 00 FF 00x128 00 00")}}));

    on(LinkClosed{});
    EXPECT_EQ(click(Button::Tail), (Actions{UpgradeInfo{"SendData Error！请先连接设备！"}}));
}

TEST_F(UpgradePage, headerAfterDataBlockCountsFromOne) {
    connect();
    choose("app.bin", Bytes(4096, 0x00));
    click(Button::SendHeader);
    click(Button::SendFile);
    // 2 of 4 blocks: the header counts as one.
    EXPECT_EQ(job.progress(), 50);
}

} // namespace
} // namespace marovex::upgrade
