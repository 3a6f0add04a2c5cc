// The upgrade page's job driven by a random run of clicks, timer ticks, link events and reads,
// as an adapter that keeps the job's contract would feed them: link events only while a link is
// open, WaitDone only under a Wait, a file answer only to a dialog. What comes back must keep the
// contract too (Wait last, timers started only when stopped, progress 0..100, ...).

#include "fuzz_support.h"

#include "protocol/device_commands.h"
#include "upgrade/tcp_hex.h"
#include "upgrade/upgrade_job.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>

using namespace marovex;
using namespace marovex::upgrade;

namespace {

// Firmware files in memory; one path fails to tell its size, one is missing.
class MemoryFiles final : public FileSystem {
public:
    // The transparent std::less<> lets find() take a string_view without building a std::string.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;

    // A path absent from the map gives nullptr. The returned File refers to the map's own bytes,
    // so the map entry must stay in place while the file is in use.
    std::unique_ptr<ReadableFile> open_for_reading(std::string_view path) override {
        const auto it = files.find(path);
        if (it == files.end()) {
            return nullptr;
        }
        return std::make_unique<File>(it->second, it->first.ends_with("unsized.bin"));
    }

private:
    class File final : public ReadableFile {
    public:
        File(const std::vector<std::uint8_t>& data, bool unsized) : m_data(data), m_unsized(unsized) {}
        std::optional<std::int64_t> size() override {
            return m_unsized ? std::nullopt : std::optional<std::int64_t>(m_data.size());
        }
        // Accepts offsets past the end; the next read() then returns 0. A negative offset is
        // refused and leaves the position where it was.
        bool seek(std::int64_t offset) override {
            if (offset < 0) {
                return false;
            }
            m_pos = static_cast<std::size_t>(offset);
            return true;
        }
        // Both the start and the count are clamped to the data, so a short read marks the end.
        // With 1 byte of data and position 5, from becomes 1, count 0 and the position falls back
        // to 1.
        std::size_t read(std::span<std::uint8_t> into) override {
            const std::size_t from = std::min(m_pos, m_data.size());
            const std::size_t count = std::min(into.size(), m_data.size() - from);
            std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
            m_pos = from + count;
            return count;
        }

    private:
        const std::vector<std::uint8_t>& m_data;
        bool m_unsized;
        std::size_t m_pos = 0;
    };
};

// The first seven entries are matched by index to the contents built at the start of a run; the
// last has none, so opening it fails.
constexpr const char* kPaths[] = {"C:\\fw\\empty.bin", "/fw/one.bin", "fw/block.bin",   "fw/block_and_one.bin",
                                  "fw/ff.bin",         "fw/big.bin",  "fw/unsized.bin", "missing.bin"};
constexpr const char* kHosts[] = {"192.168.1.249", "", "10.0.0.7", "not a host"};
constexpr const char* kPorts[] = {"1234", "", "$FFFF", "99999", "-1", "x"};

// A fill of 0xFF gives a file of nothing but 0xFF. Other fills give a pattern that steps by 7 and
// wraps at 256: fill 2 yields 2, 9, 16, and at index 37 the sum 261 is stored as 5.
std::vector<std::uint8_t> file_of(std::size_t size, std::uint8_t fill) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(fill == 0xFF ? 0xFF : i * 7 + fill);
    }
    return data;
}

// What the adapter knows of the page: the state it applied from the actions.
struct Adapter {
    // Indexed by the numeric value of Timer. These start values must agree with a fresh
    // UpgradeJob, because apply() compares the two after the first event.
    bool timers[kTimerCount] = {};
    enum class Link { Closed, Connecting, Connected } link = Link::Closed;
    std::string link_host;
    std::uint16_t link_port = 0;
    bool waiting = false;
    bool dialog = false;
    int progress = 0;
    std::string caption = "打开设备";

    // Replays the actions in order, checking each against the state left by the ones before it.
    // Stopping and restarting a timer in one list therefore passes, while two starts in a row
    // fail. At the end the replayed state must equal what the job reports of itself.
    void apply(const std::vector<Action>& actions, const UpgradeJob& job) {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const Action& action = actions[i];
            if (const auto* start = std::get_if<StartTimer>(&action)) {
                FUZZ_REQUIRE(!timers[static_cast<int>(start->timer)]);
                timers[static_cast<int>(start->timer)] = true;
            } else if (const auto* stop = std::get_if<StopTimer>(&action)) {
                FUZZ_REQUIRE(timers[static_cast<int>(stop->timer)]);
                timers[static_cast<int>(stop->timer)] = false;
            } else if (const auto* open = std::get_if<OpenLink>(&action)) {
                // Opening the same host and port again while the link is connecting or connected
                // keeps its state. A different target, or a closed link, goes back to Connecting
                // and needs a new LinkConnected event.
                if (!(link != Link::Closed && open->host == link_host && open->port == link_port)) {
                    link = Link::Connecting;
                }
                link_host = open->host;
                link_port = open->port;
            } else if (std::holds_alternative<CloseLink>(action)) {
                link = Link::Closed;
            } else if (const auto* send = std::get_if<SendLink>(&action)) {
                FUZZ_REQUIRE(!send->bytes.empty() && send->bytes.size() <= kSendBufferBytes);
            } else if (const auto* datagram = std::get_if<SendDatagram>(&action)) {
                FUZZ_REQUIRE(!datagram->host.empty());
                // The four-iterator form of std::equal compares lengths too, so a truncated or
                // extended reset frame fails.
                FUZZ_REQUIRE(std::equal(datagram->bytes.begin(), datagram->bytes.end(), protocol::kResetFrame.begin(),
                                        protocol::kResetFrame.end()));
            } else if (const auto* progress_set = std::get_if<SetProgress>(&action)) {
                FUZZ_REQUIRE(progress_set->value >= 0 && progress_set->value <= 100);
                // Setting the value already shown counts as an error. Going from 100 back to 0 is
                // allowed.
                FUZZ_REQUIRE(progress_set->value != progress);
                progress = progress_set->value;
            } else if (const auto* caption_set = std::get_if<SetOpenCaption>(&action)) {
                FUZZ_REQUIRE(caption_set->text == "打开设备" || caption_set->text == "关闭设备");
                FUZZ_REQUIRE(caption_set->text != caption);
                caption = caption_set->text;
            } else if (const auto* info = std::get_if<UpgradeInfo>(&action)) {
                FUZZ_REQUIRE(fuzz::is_utf8(info->text));
            } else if (const auto* box = std::get_if<ShowBox>(&action)) {
                FUZZ_REQUIRE(box->text == "超时");
            } else if (std::holds_alternative<ShowFileDialog>(action)) {
                FUZZ_REQUIRE(!dialog);
                dialog = true;
            } else if (std::holds_alternative<Wait>(action)) {
                // Other events may still arrive during a Wait, so a second Wait before WaitDone
                // would be caught here.
                FUZZ_REQUIRE(i + 1 == actions.size() && !waiting);
                waiting = true;
            }
        }
        FUZZ_REQUIRE(job.waiting() == waiting);
        FUZZ_REQUIRE(job.progress() == progress && job.open_caption() == caption);
        // Catches a timer that the job regards as started or stopped without having issued the
        // action for it.
        for (int t = 0; t < kTimerCount; ++t) {
            FUZZ_REQUIRE(job.timer_running(static_cast<Timer>(t)) == timers[t]);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    MemoryFiles files;
    // The sizes sit on block boundaries: nothing, one byte, exactly one block, one byte over, and
    // three larger blocks with 5 bytes left.
    files.files = {{kPaths[0], {}},
                   {kPaths[1], file_of(1, 1)},
                   {kPaths[2], file_of(kXmodemDataBytes, 2)},
                   {kPaths[3], file_of(kXmodemDataBytes + 1, 3)},
                   {kPaths[4], file_of(300, 0xFF)},
                   {kPaths[5], file_of(3 * kYmodemDataBytes + 5, 5)},
                   {kPaths[6], file_of(10, 6)}};

    // The clock starts anywhere in 32 bits, so it can wrap during a run: 4294967290 plus 10 gives
    // 4.
    std::uint32_t now = input.ConsumeIntegral<std::uint32_t>();
    PageInputs page{kHosts[0], kPorts[0], "21003"};
    // The callbacks hold references to now and page, so later edits reach the job at its next
    // read. All three inputs are declared before the job and so outlive it.
    UpgradeJob job([&now] { return now; }, [&page] { return page; }, files);
    Adapter adapter;

    // Choosing the event consumes at least one byte, so the loop ends even when turns are skipped
    // with continue.
    while (input.remaining_bytes() > 0) {
        Event event;
        switch (input.ConsumeIntegralInRange(0, 11)) {
        case 0:
            event = Clicked{static_cast<Button>(input.ConsumeIntegralInRange(0, 6))};
            break;
        case 1:
            event = AutoClicked{input.ConsumeBool()};
            break;
        case 2: {
            if (!adapter.dialog) {
                continue;
            }
            // Cleared before the job sees the answer, since it may ask for another dialog in reply
            // and apply() requires none to be open.
            adapter.dialog = false;
            // The upper bound is one past the last index on purpose: 8 stands for a cancelled
            // dialog, 7 for the missing file.
            const auto pick = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPaths));
            event = FileChosen{pick == std::size(kPaths) ? std::nullopt : std::optional<std::string>(kPaths[pick])};
            break;
        }
        case 3:
        case 4: {
            const auto timer = static_cast<Timer>(input.ConsumeIntegralInRange(0, kTimerCount - 1));
            // Mostly ticks of running timers; now and then one that was already queued at its stop.
            if (!adapter.timers[static_cast<int>(timer)] && input.ConsumeIntegralInRange(0, 7) != 0) {
                continue;
            }
            // The clock moves on by the full interval first, so the job reads the time at which
            // the tick is due.
            now += timer_interval_ms(timer);
            event = TimerFired{timer};
            break;
        }
        case 5:
            if (adapter.link != Adapter::Link::Connecting) {
                continue;
            }
            adapter.link = Adapter::Link::Connected;
            event = LinkConnected{};
            break;
        case 6:
        case 7:
            // Mostly the single acknowledgement byte that moves the transfer on.
            if (adapter.link != Adapter::Link::Connected) {
                continue;
            }
            // The random branch asks for 1 to 16 bytes but gets fewer, even none, when the input
            // runs out.
            event =
                LinkData{input.ConsumeBool() ? std::vector<std::uint8_t>{kAck}
                                             : input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 16))};
            break;
        case 8:
            if (adapter.link != Adapter::Link::Connected) {
                continue;
            }
            // One read larger than the page's read buffer.
            event = LinkData{std::vector<std::uint8_t>(kSendBufferBytes + input.ConsumeIntegralInRange(1, 2),
                                                       input.ConsumeIntegral<std::uint8_t>())};
            break;
        case 9:
            // A link that is still connecting may close as well, which is how a failed connection
            // reaches the job.
            if (adapter.link == Adapter::Link::Closed) {
                continue;
            }
            adapter.link = Adapter::Link::Closed;
            event = LinkClosed{};
            break;
        case 10:
            if (!adapter.waiting) {
                continue;
            }
            // Reset before handle(), because the reply to WaitDone may itself end in a new Wait.
            adapter.waiting = false;
            event = WaitDone{};
            break;
        case 11:
            // Time passes, the technician edits the page.
            now += input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, 20000)
                                       : input.ConsumeIntegral<std::uint32_t>();
            page.edt_ip2 = kHosts[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kHosts) - 1)];
            page.edt_updatePort = kPorts[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPorts) - 1)];
            // No event is sent; the job meets the new time and page texts while handling a later
            // one.
            continue;
        }
        // handle() finishes before apply() runs, so the closing comparison sees the job's state
        // after the whole event.
        adapter.apply(job.handle(event), job);
    }
    return 0;
}
