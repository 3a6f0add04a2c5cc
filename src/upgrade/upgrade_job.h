#pragma once

// The upgrade page without its widgets: the link toggle with its reset datagrams, the job (file,
// start window, start sequence, time-outs), the XMODEM block step and the hidden 1K tools.
//
// How an adapter drives it:
//  - Feed every click, dialog answer, timer tick and link event to handle(), one at a time, and
//    apply the returned actions in order before feeding the next event. Never call handle() from
//    inside the applying (queue such events, e.g. with Qt::QueuedConnection).
//  - The core owns the page state. The widgets start as the design has them (caption "打开设备",
//    btn_open enabled, btn_update disabled, progress 0, the three timers stopped); caption,
//    enabled states, progress and timers are sent only when they change. StartTimer starts a
//    stopped timer at its interval (timer_interval_ms); the adapter repeats its ticks until
//    StopTimer.
//  - Wait{ms} is always the last action of its batch: run a single-shot timer and, when it
//    expires, feed WaitDone. Keep feeding everything else meanwhile: the core holds those events
//    and plays them after the waiting step, in order; the link reads of one wait are played as
//    one read.
//  - ShowFileDialog: show the dialog without blocking the core and feed FileChosen with the path
//    (UTF-8, any separator) or with none when cancelled. ShowBox: show the box; its answer is not
//    needed. OpenLink: connect (no change while connecting or connected to the same host and
//    port); feed LinkConnected when it connects, LinkData with the bytes of each read and
//    LinkClosed when the peer or an error closes it (not after a CloseLink).

#include "upgrade/file_system.h"
#include "upgrade/xmodem_block.h"
#include "upgrade/ymodem_block.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marovex::upgrade {

// The page's texts: memo lines (add_upgrade_info), the box and the activity line of a missing
// address. A front end without the page reads the job's progress from them.
namespace memo {
inline constexpr std::string_view kNoAddress = "请填写IP地址.";
inline constexpr std::string_view kConnecting = "正在连接，请稍等...";
inline constexpr std::string_view kConnectFailed = "连接网络端口失败！";
inline constexpr std::string_view kConnected = "连接设备成功！";
inline constexpr std::string_view kClosed = "已关闭网络连接！";
inline constexpr std::string_view kOpenFirst = "请先打开设备";
inline constexpr std::string_view kNoFileChosen = "没有选择合适的文件！";
inline constexpr std::string_view kOpenFileFailed = "打开文件失败！";
inline constexpr std::string_view kTimeout = "超时";
inline constexpr std::string_view kStatusTimedOut = "m_itimer_statu = 2";
inline constexpr std::string_view kFileClosed = "FileClose(m_ifile_handle);";
inline constexpr std::string_view kSendError = "SendData Error！请先连接设备！";
inline constexpr std::string_view kTransferStarts = "开始传送文件...";
inline constexpr std::string_view kTransferDone = "下载完成，正在写入，请等待（约10秒）。";
inline constexpr std::string_view kNothingToSend = "文件已发送完成或未打开";
inline constexpr std::string_view kLinkLost = "连接已断开，升级未完成！";
} // namespace memo

// tmr_tcp: end of the connect wait; tmr_udp: reset datagram pulses; tmr_timeout: start
// sequence and time-outs of a job.
enum class Timer { Tcp, Udp, Timeout };
inline constexpr int kTimerCount = 3;
std::uint32_t timer_interval_ms(Timer timer);

// btn_open, btn_update, and the hidden btn_update_begin, btn_1, btn_send_header, btn_sendfile,
// btn_tail.
enum class Button { Open, Update, UpdateBegin, Xmodem, SendHeader, SendFile, Tail };

// ---- Events in

struct Clicked {
    Button button;
    friend bool operator==(const Clicked&, const Clicked&) = default;
};
// chk_auto clicked; `ticked` is its state after the click.
struct AutoClicked {
    bool ticked;
    friend bool operator==(const AutoClicked&, const AutoClicked&) = default;
};
// The file dialog's answer: the chosen path, or none when it was cancelled.
struct FileChosen {
    std::optional<std::string> path;
    friend bool operator==(const FileChosen&, const FileChosen&) = default;
};
struct TimerFired {
    Timer timer;
    friend bool operator==(const TimerFired&, const TimerFired&) = default;
};
struct LinkConnected {
    friend bool operator==(const LinkConnected&, const LinkConnected&) = default;
};
// The bytes of one read of the link.
struct LinkData {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const LinkData&, const LinkData&) = default;
};
struct LinkClosed {
    friend bool operator==(const LinkClosed&, const LinkClosed&) = default;
};
struct WaitDone {
    friend bool operator==(const WaitDone&, const WaitDone&) = default;
};

using Event = std::variant<Clicked, AutoClicked, FileChosen, TimerFired, LinkConnected, LinkData, LinkClosed, WaitDone>;

// ---- Actions out

// A line of the upgrade memo (add_upgrade_info), UTF-8.
struct UpgradeInfo {
    std::string text;
    friend bool operator==(const UpgradeInfo&, const UpgradeInfo&) = default;
};
// A line of the activity log (add_mmo_info), code page 936.
struct ActivityInfo {
    std::string gbk;
    friend bool operator==(const ActivityInfo&, const ActivityInfo&) = default;
};
// btn_open's caption, UTF-8.
struct SetOpenCaption {
    std::string text;
    friend bool operator==(const SetOpenCaption&, const SetOpenCaption&) = default;
};
struct SetOpenEnabled {
    bool enabled;
    friend bool operator==(const SetOpenEnabled&, const SetOpenEnabled&) = default;
};
struct SetUpdateEnabled {
    bool enabled;
    friend bool operator==(const SetUpdateEnabled&, const SetUpdateEnabled&) = default;
};
// pb_update, 0 to 100.
struct SetProgress {
    int value;
    friend bool operator==(const SetProgress&, const SetProgress&) = default;
};
struct StartTimer {
    Timer timer;
    friend bool operator==(const StartTimer&, const StartTimer&) = default;
};
struct StopTimer {
    Timer timer;
    friend bool operator==(const StopTimer&, const StopTimer&) = default;
};
// Connect cst_tcp to host (as typed) and port.
struct OpenLink {
    std::string host;
    std::uint16_t port;
    friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
struct CloseLink {
    friend bool operator==(const CloseLink&, const CloseLink&) = default;
};
// Bytes for cst_tcp, in one send call.
struct SendLink {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const SendLink&, const SendLink&) = default;
};
// One datagram from idpclnt2 (broadcast allowed) to host and port.
struct SendDatagram {
    std::string host;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const SendDatagram&, const SendDatagram&) = default;
};
// dlgopen_bin.
struct ShowFileDialog {
    std::string filter;
    std::string default_suffix;
    friend bool operator==(const ShowFileDialog&, const ShowFileDialog&) = default;
};
// A modal message box with this text (UTF-8).
struct ShowBox {
    std::string text;
    friend bool operator==(const ShowBox&, const ShowBox&) = default;
};
// Feed WaitDone after this many milliseconds.
struct Wait {
    std::uint32_t ms;
    friend bool operator==(const Wait&, const Wait&) = default;
};

using Action =
    std::variant<UpgradeInfo, ActivityInfo, SetOpenCaption, SetOpenEnabled, SetUpdateEnabled, SetProgress, StartTimer,
                 StopTimer, OpenLink, CloseLink, SendLink, SendDatagram, ShowFileDialog, ShowBox, Wait>;

// ---- Injected

// The page's edits, read when an event is handled.
struct PageInputs {
    std::string edt_ip2;        // device address, used as typed
    std::string edt_updatePort; // TCP port of the link
    std::string edt_resetPort;  // UDP port of the reset datagrams
};
using PageReader = std::function<PageInputs()>;
// A 32-bit millisecond tick counter; differences are taken modulo 2^32.
using Clock = std::function<std::uint32_t()>;

// Where the job is, as values, for a front end that shows no page: the phase of the run under way,
// the bytes of the image sent and left, and how the last run ended. The memo lines stay the
// page's; nothing needs to read them to follow the job.
enum class JobPhase {
    idle,         // no link asked for, or the link closed again
    connecting,   // the connect wait
    connected,    // the link is up; no file yet
    starting,     // a file is open; the start sequence and the device's first request
    transferring, // blocks go out
    finishing,    // the end of the image is acknowledged; the link closes after the finish wait
};
enum class JobEnd {
    none,          // under way, or never started
    written,       // the device took the whole image and the link was closed after it
    closed,        // the link was closed before an image went through
    start_timeout, // the device did not ask for the first block within the start window
    block_timeout, // no acknowledgement within the gap allowed between blocks
    link_lost,     // the peer or an error closed the link during the transfer
    send_failed,   // bytes for a link that is not up
    file_failed,   // the file could not be opened or held nothing to send
    not_connected, // a download asked for without a link
};
struct JobProgress {
    JobPhase phase = JobPhase::idle;
    JobEnd end = JobEnd::none;
    int connects = 0;         // connection checks that found the link up
    int connect_failures = 0; // connection checks that found no link
    // The image's bytes sent and left, by the blocks counted: 128-byte blocks, or 1K blocks once
    // the hidden 1K tool has sent one.
    std::int64_t bytes_sent = 0;
    std::int64_t bytes_left = 0;
    // Blocks go out now: from the run's first block (or the first of the 1K tool) until the end
    // of its file, a time-out or a lost link.
    bool sending = false;
    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// The job fields of the page.
struct JobFields {
    bool m_bconnected = false;
    std::unique_ptr<ReadableFile> m_ifile_handle;
    int m_itimer_statu = 0; // 0 waiting for the start sequence, 1 sending blocks, 2 timed out
    std::uint32_t m_itick_start = 0;
    std::string m_sfile_name; // UTF-8
    std::int32_t m_ifile_size = 0;
    int m_iblock_no = 1;
    int m_iblock_no_1k = 1;
    int m_iblocks_total = 0;
    int m_iblocks_total_1k = 0;
    int m_iblocks_sent = 0;
};

class UpgradeJob {
public:
    UpgradeJob(Clock clock, PageReader page, FileSystem& files);

    std::vector<Action> handle(const Event& event);

    // For inspection.
    const JobFields& fields() const { return m_job; }
    const std::string& open_caption() const { return m_caption; }
    bool open_enabled() const { return m_open_enabled; }
    bool update_enabled() const { return m_update_enabled; }
    int progress() const { return m_progress; }
    bool timer_running(Timer timer) const { return m_timers[index(timer)].running; }
    bool waiting() const { return static_cast<bool>(m_resume); }
    JobProgress run_state() const;

    // True when a LinkData event handled now may read the page's edits: the link came up during
    // the connect wait and its data complete the open (the toggle reads the address). Otherwise
    // handling it touches nothing but the job's own state, the clock and the file, so that an
    // adapter may handle it on its link's thread (one event at a time all the same).
    bool link_data_reads_page() const;

private:
    using Then = std::function<void()>;
    struct TimerState {
        bool running = false;
        unsigned generation = 0; // counts starts, so that a tick held from an earlier run is dropped
    };
    struct HeldEvent {
        Event event;
        unsigned stamp; // timer generation for ticks, link epoch for link events
    };
    static constexpr std::size_t index(Timer timer) { return static_cast<std::size_t>(timer); }

    void dispatch(const Event& event);
    void hold(const Event& event);
    bool still_current(const HeldEvent& held) const;
    void play_held();

    // Page operations.
    void btn_openClick();
    void open_tcp_link(const PageInputs& page);
    bool close_tcp_link();
    void tmr_tcpTimer();
    void link_data(std::span<const std::uint8_t> bytes);
    void cst_tcpRead(std::span<const std::uint8_t> bytes);
    void cst_tcpDisconnect();
    void tmr_udpTimer();
    void chk_autoClick(bool ticked);
    void btn_updateClick();
    void file_chosen(const std::optional<std::string>& path);
    void btn_update_beginClick();
    void tmr_timeoutTimer();
    void start_sequence_done();
    void transfer_timeout_check();
    void btn_1Click(Then then);
    void finish_step(Then then);
    void btn_send_headerClick();
    void btn_sendfileClick();
    void btn_tailClick();
    void send_tcp_hex(std::string_view hex);
    template <class SendBlock>
    bool send_next_block(std::size_t data_bytes, int& block_no, int blocks_total, SendBlock send_block);
    void send_tcp_bytes(std::span<const std::uint8_t> bytes);
    void send_tcp_hex_escaped(std::span<const std::uint8_t> block);
    void close_file();
    bool job_under_way() const;

    // Page state with change-only actions.
    void info(std::string_view text);
    void enter(JobPhase phase);
    void end(JobEnd how);
    void set_caption(std::string_view text);
    void set_open_enabled(bool enabled);
    void set_update_enabled(bool enabled);
    void set_progress(int value);
    void start_timer(Timer timer);
    void stop_timer(Timer timer);
    void wait(std::uint32_t ms, Then then);

    Clock m_clock;
    PageReader m_page;
    FileSystem& m_files;
    JobFields m_job;

    std::string m_caption;
    bool m_open_enabled = true;
    bool m_update_enabled = false;
    int m_progress = 0;
    std::array<TimerState, kTimerCount> m_timers{};
    JobProgress m_state; // phase, end and counts; the bytes are taken from the fields when asked

    // The link as the socket sees it (beside m_bconnected, which is the page's flag).
    bool m_socket_connected = false;
    bool m_link_active = false;
    std::string m_link_host;
    std::uint16_t m_link_port = 0;
    unsigned m_link_epoch = 0; // counts socket replacements, so that held events of an old socket drop

    bool m_dialog_open = false;
    Then m_resume;                // the rest of the step under a Wait
    std::deque<HeldEvent> m_held; // events that came during a Wait
    std::vector<Action> m_out;
    std::array<std::uint8_t, kYmodemDataBytes> m_read_buffer{};
};

} // namespace marovex::upgrade
