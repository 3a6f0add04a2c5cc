#include "upgrade/upgrade_job.h"

#include "base/gbk_codec.h"
#include "base/text_number.h"
#include "protocol/device_commands.h"
#include "upgrade/tcp_hex.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace marovex::upgrade {
namespace {

using namespace memo;

constexpr std::string_view kOpenCaption = "打开设备";
constexpr std::string_view kCloseCaption = "关闭设备";

constexpr std::string_view kFileFilter = "*.bin|*.bin";
constexpr std::string_view kFileDefaultExt = "*.bin";

// Sent as hex text: the key byte that stops the boot loader ("d"), then IAC DO and IAC WILL
// TRANSMIT-BINARY (telnet option 0), which switch the link to binary transfer.
constexpr std::string_view kKeyByteHex = "64";
constexpr std::string_view kDoBinaryHex = "fffd00";
constexpr std::string_view kWillBinaryHex = "fffb00";
constexpr std::string_view kEotHex = "04";

constexpr std::int32_t kUpgradePort = 1234;
constexpr std::uint32_t kStartWindowMs = 15000;
constexpr std::uint32_t kJobStartWaitMs = 200;
constexpr std::uint32_t kKeyByteWaitMs = 1000;
constexpr std::uint32_t kOptionWaitMs = 500;
constexpr std::uint32_t kFinishWaitMs = 2000;

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

void run(const std::function<void()>& then) {
    if (then)
        then();
}

// A port edit's value; an out-of-range number keeps its low 16 bits, as a socket port field does.
std::uint16_t port_from(std::string_view text, std::int32_t fallback) {
    return static_cast<std::uint16_t>(base::read_int_or(text, fallback));
}

// The file name after its directory. Paths come with "\" or "/" depending on the platform and
// the dialog, so both count as separators.
std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int blocks_of(std::int64_t size, std::int64_t block) { return static_cast<int>((size + block - 1) / block); }

} // namespace

std::uint32_t timer_interval_ms(Timer timer) {
    switch (timer) {
    case Timer::Tcp:
        return 4200;
    case Timer::Udp:
        return 600;
    case Timer::Timeout:
        return 2000;
    }
    return 0;
}

UpgradeJob::UpgradeJob(Clock clock, PageReader page, FileSystem& files)
    : m_clock(std::move(clock)), m_page(std::move(page)), m_files(files), m_caption(kOpenCaption) {}

std::vector<Action> UpgradeJob::handle(const Event& event) {
    m_out.clear();
    if (m_resume) {
        if (std::holds_alternative<WaitDone>(event)) {
            const Then rest = std::move(m_resume);
            m_resume = nullptr;
            rest();
        } else {
            hold(event);
        }
    } else if (!std::holds_alternative<WaitDone>(event)) {
        dispatch(event);
    }
    play_held();
    return std::move(m_out);
}

// ---- Events held during a wait

void UpgradeJob::hold(const Event& event) {
    if (const auto* tick = std::get_if<TimerFired>(&event)) {
        const TimerState& timer = m_timers[index(tick->timer)];
        if (!timer.running)
            return;
        // A timer that fell due several times during the wait fires once.
        for (const HeldEvent& held : m_held) {
            const auto* other = std::get_if<TimerFired>(&held.event);
            if (other && other->timer == tick->timer && held.stamp == timer.generation)
                return;
        }
        m_held.push_back({event, timer.generation});
    } else if (const auto* data = std::get_if<LinkData>(&event)) {
        // A page blocked in its wait would take everything that came meanwhile in one read, and
        // ticks only after it: a read joins the read held before it, also past ticks held
        // between them, so that a lone 06 that came beside other bytes is no acknowledgement.
        for (auto held = m_held.rbegin(); held != m_held.rend(); ++held) {
            if (std::holds_alternative<TimerFired>(held->event))
                continue;
            auto* earlier = std::get_if<LinkData>(&held->event);
            if (earlier && held->stamp == m_link_epoch) {
                earlier->bytes.insert(earlier->bytes.end(), data->bytes.begin(), data->bytes.end());
                return;
            }
            break;
        }
        m_held.push_back({event, m_link_epoch});
    } else if (std::holds_alternative<LinkConnected>(event) || std::holds_alternative<LinkClosed>(event)) {
        m_held.push_back({event, m_link_epoch});
    } else {
        m_held.push_back({event, 0});
    }
}

bool UpgradeJob::still_current(const HeldEvent& held) const {
    if (const auto* tick = std::get_if<TimerFired>(&held.event)) {
        const TimerState& timer = m_timers[index(tick->timer)];
        return timer.running && timer.generation == held.stamp;
    }
    if (std::holds_alternative<LinkConnected>(held.event) || std::holds_alternative<LinkData>(held.event) ||
        std::holds_alternative<LinkClosed>(held.event))
        return held.stamp == m_link_epoch;
    return true;
}

void UpgradeJob::play_held() {
    while (!m_resume && !m_held.empty()) {
        const HeldEvent held = std::move(m_held.front());
        m_held.pop_front();
        if (still_current(held))
            dispatch(held.event);
    }
}

void UpgradeJob::dispatch(const Event& event) {
    std::visit(Overloaded{
                   [this](const Clicked& click) {
                       switch (click.button) {
                       case Button::Open:
                           if (m_open_enabled)
                               btn_openClick();
                           break;
                       case Button::Update:
                           if (m_update_enabled)
                               btn_updateClick();
                           break;
                       case Button::UpdateBegin:
                           btn_update_beginClick();
                           break;
                       case Button::Xmodem:
                           btn_1Click({});
                           break;
                       case Button::SendHeader:
                           btn_send_headerClick();
                           break;
                       case Button::SendFile:
                           btn_sendfileClick();
                           break;
                       case Button::Tail:
                           btn_tailClick();
                           break;
                       }
                   },
                   [this](const AutoClicked& click) { chk_autoClick(click.ticked); },
                   [this](const FileChosen& answer) { file_chosen(answer.path); },
                   [this](const TimerFired& tick) {
                       if (!m_timers[index(tick.timer)].running)
                           return;
                       switch (tick.timer) {
                       case Timer::Tcp:
                           tmr_tcpTimer();
                           break;
                       case Timer::Udp:
                           tmr_udpTimer();
                           break;
                       case Timer::Timeout:
                           tmr_timeoutTimer();
                           break;
                       }
                   },
                   [this](const LinkConnected&) {
                       m_socket_connected = true;
                       m_link_active = true;
                   },
                   [this](const LinkData& data) { link_data(data.bytes); },
                   [this](const LinkClosed&) { cst_tcpDisconnect(); },
                   [](const WaitDone&) {},
               },
               event);
}

// ---- The link

void UpgradeJob::btn_openClick() {
    const PageInputs page = m_page();
    if (page.edt_ip2.empty()) {
        m_out.push_back(ActivityInfo{base::gbk_from_utf8(kNoAddress)});
        return;
    }
    set_progress(0);
    if (m_caption == kOpenCaption) {
        start_timer(Timer::Udp);
        open_tcp_link(page);
        // The first call starts the connect wait; the next one (tick, first data or click) ends
        // it with the connection check.
        if (m_timers[index(Timer::Tcp)].running)
            stop_timer(Timer::Tcp);
        else
            start_timer(Timer::Tcp);
        if (m_timers[index(Timer::Tcp)].running) {
            enter(JobPhase::connecting);
            info(kConnecting);
            return;
        }
        if (!m_socket_connected) {
            // The link stays active: a connect that completes later still counts (cst_tcpRead).
            enter(JobPhase::idle);
            ++m_state.connect_failures;
            info(kConnectFailed);
            stop_timer(Timer::Udp);
            return;
        }
        set_caption(kCloseCaption);
        m_job.m_bconnected = true;
        enter(JobPhase::connected);
        ++m_state.connects;
        info(kConnected);
        stop_timer(Timer::Udp);
    } else {
        close_tcp_link();
        if (m_state.phase == JobPhase::finishing)
            end(JobEnd::written);
        else if (m_state.end == JobEnd::none && m_state.phase != JobPhase::idle)
            end(JobEnd::closed);
        enter(JobPhase::idle);
        info(kClosed);
        set_caption(kOpenCaption);
        m_job.m_bconnected = false;
        stop_timer(Timer::Timeout);
        stop_timer(Timer::Udp);
        close_file();
    }
    set_update_enabled(m_caption != kOpenCaption);
}

void UpgradeJob::open_tcp_link(const PageInputs& page) {
    const std::string& host = page.edt_ip2;
    const std::uint16_t port = port_from(page.edt_updatePort, kUpgradePort);
    // Opening the same target again leaves a connect under way or a link up as it is; any other
    // open replaces the socket.
    if (!(m_link_active && host == m_link_host && port == m_link_port)) {
        m_socket_connected = false;
        ++m_link_epoch;
    }
    m_link_active = true;
    m_link_host = host;
    m_link_port = port;
    m_out.push_back(OpenLink{host, port});
}

bool UpgradeJob::close_tcp_link() {
    m_out.push_back(CloseLink{});
    m_link_active = false;
    m_socket_connected = false;
    ++m_link_epoch;
    return true;
}

void UpgradeJob::tmr_tcpTimer() {
    if (m_caption == kOpenCaption)
        btn_openClick();
}

void UpgradeJob::link_data(std::span<const std::uint8_t> bytes) {
    m_socket_connected = true;
    m_link_active = true;
    // The page reads at most one send buffer at a time; the rest makes further reads. Only a
    // read of one byte can be an acknowledgement, and such a read is always the last.
    std::size_t pos = 0;
    do {
        const std::size_t count = std::min(bytes.size() - pos, kSendBufferBytes);
        cst_tcpRead(bytes.subspan(pos, count));
        pos += count;
    } while (pos < bytes.size());
}

bool UpgradeJob::link_data_reads_page() const { return !m_resume && m_caption == kOpenCaption; }

void UpgradeJob::cst_tcpRead(std::span<const std::uint8_t> bytes) {
    if (m_caption == kOpenCaption) {
        // The link came up during the connect wait or after a failed check: the toggle's flip
        // turns tmr_tcp off again and checks the link at once.
        start_timer(Timer::Tcp);
        info("");
        btn_openClick();
    }
    // Only a read of exactly one ACK moves the transfer on; the boot loader relies on it.
    if (bytes.size() == 1 && bytes[0] == kAck)
        btn_1Click({});
}

void UpgradeJob::cst_tcpDisconnect() {
    const bool job_was_running = job_under_way();
    m_socket_connected = false;
    m_link_active = false;
    m_job.m_bconnected = false;
    if (job_was_running) {
        // Ends the job at once rather than counting blocks that cannot be sent; "关闭设备"
        // then closes the page cleanly.
        close_file();
        stop_timer(Timer::Timeout);
        end(JobEnd::link_lost);
        enter(JobPhase::idle);
        info(kLinkLost);
        set_open_enabled(true);
        set_caption(kCloseCaption);
    }
}

void UpgradeJob::tmr_udpTimer() {
    const PageInputs page = m_page();
    if (page.edt_ip2.empty())
        return;
    const std::uint16_t port = port_from(page.edt_resetPort, protocol::kDeviceControlPort);
    const std::vector<std::uint8_t> frame(protocol::kResetFrame.begin(), protocol::kResetFrame.end());
    m_out.push_back(SendDatagram{page.edt_ip2, port, frame});
    m_out.push_back(SendDatagram{page.edt_ip2, port, frame});
}

void UpgradeJob::chk_autoClick(bool ticked) {
    if (ticked)
        start_timer(Timer::Udp);
    else
        stop_timer(Timer::Udp);
}

// ---- The job

void UpgradeJob::btn_updateClick() {
    if (!m_job.m_bconnected) {
        end(JobEnd::not_connected);
        info(kOpenFirst);
        return;
    }
    if (m_dialog_open)
        return;
    m_dialog_open = true;
    m_out.push_back(ShowFileDialog{std::string(kFileFilter), std::string(kFileDefaultExt)});
}

void UpgradeJob::file_chosen(const std::optional<std::string>& path) {
    if (!m_dialog_open)
        return;
    m_dialog_open = false;
    if (!path) {
        info(kNoFileChosen);
        return;
    }
    m_job.m_ifile_handle = m_files.open_for_reading(*path);
    if (!m_job.m_ifile_handle) {
        end(JobEnd::file_failed);
        info(kOpenFileFailed);
        return;
    }
    const std::optional<std::int64_t> size = m_job.m_ifile_handle->size();
    // An empty file holds no image: the device would be told to write nothing and the page would
    // report success, so it counts as a file that cannot be used.
    if (!size || *size <= 0 || *size > std::numeric_limits<std::int32_t>::max() || !m_job.m_ifile_handle->seek(0)) {
        close_file();
        end(JobEnd::file_failed);
        info(kOpenFileFailed);
        return;
    }
    m_state.end = JobEnd::none;
    enter(JobPhase::starting);
    set_update_enabled(false);
    m_job.m_iblocks_total_1k = blocks_of(*size, kYmodemDataBytes);
    m_job.m_iblocks_total = blocks_of(*size, kXmodemDataBytes);
    m_job.m_iblocks_sent = 0;
    m_job.m_iblock_no_1k = 1;
    m_job.m_iblock_no = 1;
    m_job.m_sfile_name = file_name_of(*path);
    m_job.m_ifile_size = static_cast<std::int32_t>(*size);
    btn_update_beginClick();
}

void UpgradeJob::btn_update_beginClick() {
    set_progress(0);
    wait(kJobStartWaitMs, [this] {
        start_timer(Timer::Timeout);
        m_job.m_itimer_statu = 0;
        m_job.m_itick_start = m_clock();
    });
}

void UpgradeJob::tmr_timeoutTimer() {
    if (!m_job.m_bconnected)
        return;
    if (m_job.m_itimer_statu == 0) {
        const std::uint32_t elapsed = m_clock() - m_job.m_itick_start;
        if (elapsed <= kStartWindowMs) {
            wait(kKeyByteWaitMs, [this] {
                send_tcp_hex(kKeyByteHex);
                wait(kOptionWaitMs, [this] {
                    send_tcp_hex(kDoBinaryHex);
                    wait(kOptionWaitMs, [this] {
                        send_tcp_hex(kWillBinaryHex);
                        start_sequence_done();
                    });
                });
            });
            return;
        }
        m_job.m_itimer_statu = 2;
        close_file();
        end(JobEnd::start_timeout);
        set_update_enabled(true);
        m_out.push_back(ShowBox{std::string(kTimeout)});
    }
    transfer_timeout_check();
}

void UpgradeJob::start_sequence_done() {
    // tmr_timeout keeps running: from block 1 on it watches the gaps between blocks.
    m_job.m_iblocks_sent = 0;
    btn_1Click([this] { transfer_timeout_check(); });
}

void UpgradeJob::transfer_timeout_check() {
    if (m_job.m_itimer_statu != 1 || m_clock() - m_job.m_itick_start <= kStartWindowMs)
        return;
    m_job.m_itimer_statu = 2;
    end(JobEnd::block_timeout);
    info(kStatusTimedOut);
    if (m_job.m_ifile_handle) {
        close_file();
        info(kFileClosed);
    }
    set_update_enabled(true);
    // So that the technician can close the link and try again.
    set_open_enabled(true);
    m_out.push_back(ShowBox{std::string(kTimeout)});
}

// One step of a block transfer, the same for XMODEM and 1K blocks: reads the next `data_bytes` of
// the file, then sends the block that `send_block` makes of them under `block_no` and counts it
// for the progress bar; at the end of the file (or a read error) sends the EOT and closes the
// file instead. True at the end.
template <class SendBlock>
bool UpgradeJob::send_next_block(std::size_t data_bytes, int& block_no, int blocks_total, SendBlock send_block) {
    m_job.m_itimer_statu = 1;
    const auto data = std::span(m_read_buffer).first(data_bytes);
    const std::size_t count = m_job.m_ifile_handle->read(data);
    const bool ended = count == 0;
    if (ended) {
        send_tcp_hex(kEotHex);
        close_file();
    } else {
        const int number = block_no++;
        ++m_job.m_iblocks_sent;
        if (blocks_total > 0)
            set_progress(m_job.m_iblocks_sent * 100 / blocks_total);
        send_block(number, std::span<const std::uint8_t>(data.first(count)));
    }
    m_job.m_itick_start = m_clock();
    return ended;
}

// ---- XMODEM

void UpgradeJob::btn_1Click(Then then) {
    if (m_job.m_iblock_no == 1) {
        if (m_state.phase == JobPhase::starting)
            enter(JobPhase::transferring);
        info(kTransferStarts);
        set_open_enabled(false);
    }
    if (!m_job.m_ifile_handle) {
        finish_step(std::move(then));
        return;
    }
    // At the end of the file tmr_timeout keeps watching until the EOT is acknowledged, so that a
    // device that never answers it does not leave the page dead.
    send_next_block(kXmodemDataBytes, m_job.m_iblock_no, m_job.m_iblocks_total,
                    [this](int no, auto data) { send_tcp_hex_escaped(build_xmodem_block(no, data)); });
    run(then);
}

void UpgradeJob::finish_step(Then then) {
    // The end of transmission is acknowledged: no transfer is left to watch, also when the close
    // below stops at its address check and the link stays open.
    stop_timer(Timer::Timeout);
    if (m_state.phase == JobPhase::transferring)
        enter(JobPhase::finishing);
    info(kTransferDone);
    set_open_enabled(true);
    wait(kFinishWaitMs, [this, then = std::move(then)] {
        btn_openClick();
        run(then);
    });
}

// ---- 1K tools

void UpgradeJob::btn_send_headerClick() {
    const YmodemHeaderBlock block = build_ymodem_header(m_job.m_sfile_name, m_job.m_ifile_size);
    m_job.m_iblocks_sent = 1;
    send_tcp_bytes(block);
}

void UpgradeJob::btn_sendfileClick() {
    if (!m_job.m_ifile_handle) {
        info(kNothingToSend);
        return;
    }
    const bool ended = send_next_block(kYmodemDataBytes, m_job.m_iblock_no_1k, m_job.m_iblocks_total_1k,
                                       [this](int no, auto data) { send_tcp_bytes(build_ymodem_block(no, data)); });
    if (ended)
        stop_timer(Timer::Timeout);
}

void UpgradeJob::btn_tailClick() {
    const YmodemHeaderBlock block = build_ymodem_tail();
    m_job.m_iblocks_sent = 1;
    send_tcp_bytes(block);
}

// ---- Sending

void UpgradeJob::send_tcp_hex(std::string_view hex) { send_tcp_bytes(bytes_from_tcp_hex(hex)); }

void UpgradeJob::send_tcp_bytes(std::span<const std::uint8_t> bytes) {
    if (!m_job.m_bconnected) {
        end(JobEnd::send_failed);
        info(kSendError);
        return;
    }
    const auto taken = bytes.first(std::min(bytes.size(), kSendBufferBytes));
    m_out.push_back(SendLink{std::vector<std::uint8_t>(taken.begin(), taken.end())});
}

void UpgradeJob::send_tcp_hex_escaped(std::span<const std::uint8_t> block) {
    if (!m_job.m_bconnected) {
        end(JobEnd::send_failed);
        info(kSendError);
        return;
    }
    SendLink send;
    escape_ff(block, send.bytes);
    m_out.push_back(std::move(send));
}

// ---- State

void UpgradeJob::close_file() { m_job.m_ifile_handle.reset(); }

bool UpgradeJob::job_under_way() const {
    // A file being sent, or blocks sent and the end of transmission not yet acknowledged
    // (btn_open is disabled from block 1 to the finish step).
    return m_job.m_ifile_handle != nullptr || !m_open_enabled;
}

void UpgradeJob::info(std::string_view text) { m_out.push_back(UpgradeInfo{std::string(text)}); }

void UpgradeJob::enter(JobPhase phase) { m_state.phase = phase; }

// The first ending of a run counts: what follows it (the close after a time-out) only tidies up.
void UpgradeJob::end(JobEnd how) {
    if (m_state.end == JobEnd::none || m_state.end == JobEnd::written || m_state.end == JobEnd::closed)
        m_state.end = how;
}

JobProgress UpgradeJob::run_state() const {
    JobProgress progress = m_state;
    const std::int64_t size = m_job.m_ifile_size;
    const std::int64_t block = m_job.m_iblock_no_1k > 1 ? kYmodemDataBytes : kXmodemDataBytes;
    if (progress.phase == JobPhase::finishing || progress.end == JobEnd::written) {
        progress.bytes_sent = size;
    } else if (progress.phase == JobPhase::starting || progress.phase == JobPhase::transferring ||
               progress.end != JobEnd::none) {
        progress.bytes_sent =
            std::min<std::int64_t>(static_cast<std::int64_t>(std::max(m_job.m_iblocks_sent, 0)) * block, size);
    }
    progress.bytes_left = size - progress.bytes_sent;
    progress.sending = m_job.m_ifile_handle && m_job.m_itimer_statu == 1 &&
                       (progress.phase == JobPhase::transferring || m_job.m_iblock_no_1k > 1);
    return progress;
}

void UpgradeJob::set_caption(std::string_view text) {
    if (m_caption == text)
        return;
    m_caption = text;
    m_out.push_back(SetOpenCaption{m_caption});
}

void UpgradeJob::set_open_enabled(bool enabled) {
    if (m_open_enabled == enabled)
        return;
    m_open_enabled = enabled;
    m_out.push_back(SetOpenEnabled{enabled});
}

void UpgradeJob::set_update_enabled(bool enabled) {
    if (m_update_enabled == enabled)
        return;
    m_update_enabled = enabled;
    m_out.push_back(SetUpdateEnabled{enabled});
}

void UpgradeJob::set_progress(int value) {
    // The bar's range is 0..100; the 1K tools can count past it (the header counts as a block).
    value = std::clamp(value, 0, 100);
    if (m_progress == value)
        return;
    m_progress = value;
    m_out.push_back(SetProgress{value});
}

void UpgradeJob::start_timer(Timer timer) {
    TimerState& state = m_timers[index(timer)];
    if (state.running)
        return;
    state.running = true;
    ++state.generation;
    m_out.push_back(StartTimer{timer});
}

void UpgradeJob::stop_timer(Timer timer) {
    TimerState& state = m_timers[index(timer)];
    if (!state.running)
        return;
    state.running = false;
    m_out.push_back(StopTimer{timer});
}

void UpgradeJob::wait(std::uint32_t ms, Then then) {
    assert(!m_resume && "a step waits only once at a time");
    m_resume = std::move(then);
    m_out.push_back(Wait{ms});
}

} // namespace marovex::upgrade
