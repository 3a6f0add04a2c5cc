// The benchmarks of the real window: the tool's own main window, built as the tool builds it (with
// boxes answered in advance), shown on the offscreen platform and driven in-process through its
// controls, inside the private test LAN that scripts/bench sets up. Each mode prints its figures
// as "key=value" lines; judging them against their targets is the script's job.
//
//   marovex-bench-window upgrade DEVICE IMAGE [PORT]
//       edt_ip2 := DEVICE (and edt_updatePort := PORT), "打开设备", "下载程序" with IMAGE chosen:
//       the time from block 1 leaving (btn_open disabled, right before its send) to the handling
//       of the ACK of EOT (btn_open enabled again); the device log lines that the log file got
//       meanwhile (other devices of a busy lane).  -> tool_ms, progress, log_lines_during
//   marovex-bench-window log-ingest SENDER COUNT
//       waits for COUNT log datagrams from SENDER on port 6085 (the simulator floods once the
//       window's registration reached it), while a click on the page tabs is posted every
//       500 ms; then checks the sequence numbers in the log file and in both memos.
//       -> file_lines, file_in_order, lost, mmo1_ok, mmo2_ok, duration_s, clicks, click_max_ms, rss_mb
//   marovex-bench-window discovery COUNT
//       clicks "扫描在线设备" and waits for COUNT entries in cmb_IP; also the time from the tmr2
//       tick that read the answers.  -> entries, scan_ms, from_tick_ms
//   marovex-bench-window memory LINES1 LINES2
//       sends 100-byte device log datagrams to port 6085 over loopback from a thread of this
//       process (as fast as the window takes them, never more than 2000 ahead, so none is
//       dropped), and reads VmRSS after LINES1 and after LINES2 lines, and the peak (VmHWM) over
//       the second half of each.  -> rss1_mb, rss2_mb, peak1_mb, peak2_mb

#include "fake_dialogs.h"
#include "log_source.h"
#include "netns.h"

#include "app/main_window.h"
#include "base/log_writer.h"
#include "ui_frm_main.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using marovex::app::Tfrm_main;
using marovex::testing::FakeDialogs;

double ms_between(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop as the tool's own loop runs it (QTest's waits sleep 10 ms between their
// rounds, which would hold every socket event back) until `done` holds or `ms` have passed.
template <class Predicate> bool run_until(Predicate done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(ms);
    bool held = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        held = done();
        if (held || Steady::now() >= deadline)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    return held;
}

void run_for(int ms) {
    (void)run_until([] { return false; }, ms);
}

std::unique_ptr<Tfrm_main> shown_window(FakeDialogs::Log& boxes) {
    auto window = std::make_unique<Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        std::fprintf(stderr, "marovex-bench-window: the window was not shown\n");
        std::exit(1);
    }
    return window;
}

// The log files of the run are those not there before the window was made.
class LogFiles {
public:
    LogFiles() : m_dir(QCoreApplication::applicationDirPath() + QStringLiteral("/log")) {
        for (const QString& name : m_dir.entryList({QStringLiteral("*.log")}, QDir::Files))
            m_before.insert(name);
    }
    // The run's log file, empty until the window wrote its first line.
    QString current() {
        if (!m_path.isEmpty())
            return m_path;
        m_dir.refresh();
        for (const QString& name : m_dir.entryList({QStringLiteral("*.log")}, QDir::Files))
            if (!m_before.contains(name))
                m_path = m_dir.filePath(name);
        return m_path;
    }

private:
    QDir m_dir;
    std::set<QString> m_before;
    QString m_path;
};

long file_size(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_size : 0;
}

double vm_rss_mb(const char* key = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == key) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    return 0;
}

// Milliseconds of the day of a file line's stamp "[YYYY-MM-DD HH:MM:SS.ZZZ]".
long stamp_ms(std::string_view line) {
    if (line.size() < 25 || line[0] != '[')
        return -1;
    auto num = [&](std::size_t at, std::size_t digits) {
        long v = 0;
        for (std::size_t i = 0; i < digits; ++i)
            v = v * 10 + (line[at + i] - '0');
        return v;
    };
    return ((num(12, 2) * 60 + num(15, 2)) * 60 + num(18, 2)) * 1000 + num(21, 3);
}

// ---- upgrade -----------------------------------------------------------------------------------

// Reports each change of a widget's enabled state, as it happens.
class EnabledWatch : public QObject {
public:
    explicit EnabledWatch(std::function<void(bool)> changed) : m_changed(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange)
            m_changed(static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }

private:
    std::function<void(bool)> m_changed;
};

// Milliseconds of the local day now, as the log file's stamps have it.
long local_ms_now() {
    const marovex::base::LocalTime t = marovex::base::local_time_now();
    return ((t.hour * 60L + t.minute) * 60L + t.second) * 1000L + t.millisecond;
}

// The device log lines ("<-[") of the run's log file stamped from `from_ms` to `to_ms`.
long log_lines_between(const QString& path, long from_ms, long to_ms) {
    std::ifstream in(QFile::encodeName(path).constData(), std::ios::binary);
    long lines = 0;
    for (std::string line; std::getline(in, line);) {
        const long at = stamp_ms(line);
        lines += at >= from_ms && at <= to_ms && line.find("] <-[") != std::string::npos ? 1 : 0;
    }
    return lines;
}

int bench_upgrade(const QString& device, const QString& image, const QString& port) {
    FakeDialogs::Log boxes;
    boxes.next_file = image;
    LogFiles files;
    auto window = shown_window(boxes);
    auto& ui = window->ui();
    ui.PageControl1->setCurrentIndex(1);
    ui.edt_ip2->setText(device);
    if (!port.isEmpty())
        ui.edt_updatePort->setText(port);

    // The page disables btn_open right before it sends block 1 and enables it again when it
    // takes the ACK of EOT: the two changes bracket the block phase (the waits before block 1
    // and after EOT are outside it).
    std::optional<Steady::time_point> block1, eot_ack;
    long block1_ms = 0, eot_ack_ms = 0;
    EnabledWatch watch([&](bool enabled) {
        if (!enabled && !block1) {
            block1 = Steady::now();
            block1_ms = local_ms_now();
        } else if (enabled && block1 && !eot_ack) {
            eot_ack = Steady::now();
            eot_ack_ms = local_ms_now();
        }
    });
    ui.btn_open->installEventFilter(&watch);

    QTest::mouseClick(ui.btn_open, Qt::LeftButton);
    if (!run_until([&] { return ui.btn_update->isEnabled(); }, 10000)) {
        std::fprintf(stderr, "marovex-bench-window: the upgrade link did not come up\n");
        return 1;
    }
    QTest::mouseClick(ui.btn_update, Qt::LeftButton);
    if (!run_until([&] { return eot_ack.has_value(); }, 120000)) {
        std::fprintf(stderr, "marovex-bench-window: no ACK of EOT (progress %d)\n", ui.pb_update->value());
        return 1;
    }
    const int progress = ui.pb_update->value();
    // The page's 2000 ms wait, then it closes the link.
    (void)run_until([&] { return ui.btn_open->text() == QStringLiteral("打开设备"); }, 5000);
    window->activity_log().flush();
    // One block's round trip: the block phase over its blocks and the EOT.
    const double ms = ms_between(*block1, *eot_ack);
    const long blocks = static_cast<long>((QFileInfo(image).size() + 127) / 128);
    std::printf("tool_ms=%.1f\nprogress=%d\nboxes=%lld\nblock_round_trip_us=%.1f\nlog_lines_during=%ld\n", ms, progress,
                static_cast<long long>(boxes.errors.size() + boxes.notices.size()),
                1000 * ms / static_cast<double>(blocks + 1), log_lines_between(files.current(), block1_ms, eot_ack_ms));
    return 0;
}

// ---- log ingest ----------------------------------------------------------------------------------

// The sequence number in a line holding "<-[sender]  #<seq> ", or 0.
std::uint64_t line_sequence(std::string_view line, std::string_view marker) {
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos)
        return 0;
    std::uint64_t value = 0;
    for (std::size_t i = at + marker.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    return value;
}

struct MemoCheck {
    std::size_t lines = 0; // log lines of the flood in the memo
    bool ok = false;
};

// A memo keeps its newest lines (up to its cap, other lines of the activity log included): the
// flood's lines in it must be its last sequence numbers, in order, and all of them unless the
// memo is full.
MemoCheck check_memo(QPlainTextEdit* memo, std::string_view marker, std::uint64_t count) {
    MemoCheck check;
    const QByteArray text = memo->toPlainText().toUtf8();
    std::vector<std::uint64_t> sequences;
    std::size_t start = 0;
    while (start < static_cast<std::size_t>(text.size())) {
        std::size_t end = static_cast<std::size_t>(text.indexOf('\n', static_cast<qsizetype>(start)));
        if (end == static_cast<std::size_t>(-1))
            end = static_cast<std::size_t>(text.size());
        const std::string_view line(text.constData() + start, end - start);
        if (const std::uint64_t seq = line_sequence(line, marker))
            sequences.push_back(seq);
        start = end + 1;
    }
    check.lines = sequences.size();
    const bool full = memo->blockCount() >= marovex::gui::kMemoMaxLines;
    check.ok = !sequences.empty() && sequences.back() == count && (full || sequences.size() == count);
    for (std::size_t i = 1; check.ok && i < sequences.size(); ++i)
        check.ok = sequences[i] == sequences[i - 1] + 1;
    return check;
}

int bench_log_ingest(const std::string& sender, std::uint64_t count) {
    FakeDialogs::Log boxes;
    LogFiles files;
    auto window = shown_window(boxes);
    auto& ui = window->ui();
    const std::string marker = "<-[" + sender + "]  #";

    // Lines of the file so far, counted as the file grows.
    std::uint64_t seen = 0;
    long offset = 0;
    std::string partial;
    std::optional<Steady::time_point> first_line;
    Steady::time_point last_growth = Steady::now();
    auto count_new_lines = [&] {
        const QString path = files.current();
        const long size = file_size(path);
        if (size <= offset)
            return;
        std::ifstream in(QFile::encodeName(path).constData(), std::ios::binary);
        in.seekg(offset);
        std::string chunk(static_cast<std::size_t>(size - offset), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<std::size_t>(in.gcount()));
        offset += static_cast<long>(chunk.size());
        partial += chunk;
        std::size_t start = 0, end = 0;
        while ((end = partial.find('\n', start)) != std::string::npos) {
            if (std::string_view(partial).substr(start, end - start).find(marker) != std::string_view::npos)
                ++seen;
            start = end + 1;
        }
        partial.erase(0, start);
        last_growth = Steady::now();
        if (!first_line && seen > 0)
            first_line = last_growth;
    };

    // The clicker: from its own thread, every 500 ms, it asks the UI thread to click the tab of
    // the other memo page (pages 1 and 3 both show the flood); the delay is from the request to
    // the end of the click's handling, so it holds the time the request waited in the queue.
    std::mutex mutex;
    std::vector<double> delays;
    int clicks_missed = 0;
    std::atomic<bool> clicking{false}, stop{false};
    QTabBar* tabs = ui.PageControl1->tabBar();
    std::thread clicker([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!clicking)
                continue;
            const Steady::time_point posted = Steady::now();
            QMetaObject::invokeMethod(
                tabs,
                [&, posted] {
                    const int target = tabs->currentIndex() == 0 ? 2 : 0;
                    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(target).center());
                    const double delay = ms_between(posted, Steady::now());
                    std::lock_guard lock(mutex);
                    if (ui.PageControl1->currentIndex() == target)
                        delays.push_back(delay);
                    else
                        ++clicks_missed;
                },
                Qt::QueuedConnection);
        }
    });

    const Steady::time_point start = Steady::now();
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        count_new_lines();
        clicking = first_line.has_value() && seen < count;
    });
    poll.start();
    // The first registration goes out 3 s after the start; the flood follows.
    (void)run_until(
        [&] {
            const auto now = Steady::now();
            if (seen >= count)
                return true;
            if (first_line && ms_between(last_growth, now) > 2000)
                return true; // nothing more is coming
            return !first_line && ms_between(start, now) > 15000;
        },
        24 * 3600 * 1000);
    clicking = false;
    stop = true;
    clicker.join();
    poll.stop();
    run_for(300); // the clicks still queued, the last memo appends
    window->activity_log().flush();

    // The whole file, in order.
    std::uint64_t file_lines = 0, in_order = 0, next = 1;
    long first_ms = -1, last_ms = -1;
    {
        std::ifstream in(QFile::encodeName(files.current()).constData(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const std::uint64_t seq = line_sequence(line, marker);
            if (seq == 0)
                continue;
            ++file_lines;
            in_order += seq == next ? 1 : 0;
            next = seq + 1;
            if (first_ms < 0)
                first_ms = stamp_ms(line);
            last_ms = stamp_ms(line);
        }
    }
    const QByteArray utf8_marker = QString::fromLatin1(marker.data(), static_cast<qsizetype>(marker.size())).toUtf8();
    const MemoCheck mmo1 = check_memo(ui.mmo1, utf8_marker.toStdString(), count);
    const MemoCheck mmo2 = check_memo(ui.mmo2, utf8_marker.toStdString(), count);

    std::sort(delays.begin(), delays.end());
    std::printf("file_lines=%llu\nfile_in_order=%llu\nlost=%llu\nmmo1_lines=%zu\nmmo1_ok=%d\nmmo2_lines=%zu\n"
                "mmo2_ok=%d\nduration_s=%.2f\nclicks=%zu\nclicks_missed=%d\nclick_median_ms=%.1f\n"
                "click_max_ms=%.1f\nrss_mb=%.1f\npeak_mb=%.1f\n",
                static_cast<unsigned long long>(file_lines), static_cast<unsigned long long>(in_order),
                static_cast<unsigned long long>(count > file_lines ? count - file_lines : 0), mmo1.lines,
                mmo1.ok ? 1 : 0, mmo2.lines, mmo2.ok ? 1 : 0,
                first_ms >= 0 ? static_cast<double>(last_ms - first_ms) / 1000.0 : 0.0, delays.size(), clicks_missed,
                delays.empty() ? 0.0 : delays[delays.size() / 2], delays.empty() ? 0.0 : delays.back(), vm_rss_mb(),
                vm_rss_mb("VmHWM:"));
    return 0;
}

// ---- discovery -------------------------------------------------------------------------------------

// Reports each timer event of the object it watches, before the object handles it.
class TickWatch : public QObject {
public:
    explicit TickWatch(std::function<void()> tick) : m_tick(std::move(tick)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            m_tick();
        return false;
    }

private:
    std::function<void()> m_tick;
};

// From the last tick that began before `complete` to `complete`, in ms; -1 without either.
double from_tick(const std::vector<Steady::time_point>& ticks, std::optional<Steady::time_point> complete) {
    double ms = -1;
    for (const Steady::time_point tick : ticks)
        if (complete && tick <= *complete)
            ms = ms_between(tick, *complete);
    return ms;
}

int bench_discovery(int expected) {
    FakeDialogs::Log boxes;
    auto window = shown_window(boxes);
    auto& ui = window->ui();
    run_for(1000); // settled: the first events of the start are handled
    std::optional<Steady::time_point> complete;
    QObject::connect(ui.cmb_IP->model(), &QAbstractItemModel::rowsInserted, [&] {
        if (!complete && ui.cmb_IP->count() >= expected)
            complete = Steady::now();
    });
    // The answers are read at the ticks of tmr2, the 100 ms poll of the control client: the time
    // from the click holds the wait for the next tick; the time from the tick that read them is
    // the window's own.
    std::vector<Steady::time_point> ticks; // each taken before the tick is handled
    TickWatch tick_watch([&] { ticks.push_back(Steady::now()); });
    window->components().tmr2->installEventFilter(&tick_watch);
    const Steady::time_point clicked = Steady::now();
    QTest::mouseClick(ui.btn_quyAll, Qt::LeftButton);
    (void)run_until([&] { return complete.has_value(); }, 5000);
    run_for(200); // any late entries still count
    QSet<QString> distinct;
    for (int i = 0; i < ui.cmb_IP->count(); ++i)
        distinct.insert(ui.cmb_IP->itemText(i));
    std::printf("entries=%d\ndistinct=%lld\nscan_ms=%.1f\nfrom_tick_ms=%.1f\n", ui.cmb_IP->count(),
                static_cast<long long>(distinct.size()), complete ? ms_between(clicked, *complete) : -1.0,
                from_tick(ticks, complete));
    return 0;
}

// ---- memory ----------------------------------------------------------------------------------------

int bench_memory(std::uint64_t lines1, std::uint64_t lines2) {
    FakeDialogs::Log boxes;
    LogFiles files;
    auto window = shown_window(boxes);

    // Every file line of a datagram from 127.0.0.1 has the same length: the stamp, the sender
    // and the 100 bytes of text.
    constexpr std::size_t kDatagramBytes = 100;
    const long line_bytes =
        static_cast<long>(std::string("[2020-04-16 09:30:15.123] <-[127.0.0.1]  ").size() + kDatagramBytes + 2);
    std::atomic<std::uint64_t> target{lines1};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::mutex path_mutex;
    QString shared_path; // the run's log file, once the UI thread found it
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6085);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        marovex::devsim::LogSource source("192.168.1.201", {6085}, kDatagramBytes);
        QString path;
        while (!stop) {
            if (path.isEmpty()) {
                std::lock_guard lock(path_mutex);
                path = shared_path;
            }
            const auto taken = static_cast<std::uint64_t>(file_size(path) / line_bytes);
            if (sent >= target || sent > taken + 2000) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            for (int i = 0; i < 100 && sent < target; ++i) {
                const auto datagram = source.next();
                ::sendto(fd, datagram.bytes.data(), datagram.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
                ++sent;
            }
        }
        ::close(fd);
    });

    auto lines_in_file = [&] {
        const QString path = files.current();
        {
            std::lock_guard lock(path_mutex);
            shared_path = path;
        }
        return static_cast<std::uint64_t>(file_size(path) / line_bytes);
    };
    auto reach = [&](std::uint64_t lines) {
        target = lines;
        const Steady::time_point start = Steady::now();
        (void)run_until([&] { return lines_in_file() >= lines; }, 24 * 3600 * 1000);
        window->activity_log().flush();
        run_for(500);
        return ms_between(start, Steady::now()) / 1000.0;
    };
    // The C library's view beside the kernel's: heap bytes in use and bytes free inside the heap.
    auto heap = [](const char* when) {
        const struct mallinfo2 info = mallinfo2();
        std::printf("heap_in_use_mb_%s=%.1f\nheap_free_mb_%s=%.1f\nheap_mmap_mb_%s=%.1f\n", when,
                    static_cast<double>(info.uordblks) / 1048576.0, when,
                    static_cast<double>(info.fordblks) / 1048576.0, when, static_cast<double>(info.hblkhd) / 1048576.0);
    };
    // The peak of each second half: the memos are full by then, and their text buffers grow and
    // are compacted again in cycles, so that the resident size at one moment depends on the
    // moment; the peak over a stretch of several cycles does not.
    auto reset_peak = [] { std::ofstream("/proc/self/clear_refs") << "5"; };
    double s1 = reach(lines1 / 2);
    reset_peak();
    s1 += reach(lines1);
    const double rss1 = vm_rss_mb(), peak1 = vm_rss_mb("VmHWM:");
    heap("1");
    double s2 = reach(lines1 + (lines2 - lines1) / 2);
    reset_peak();
    s2 += reach(lines2);
    const double rss2 = vm_rss_mb(), peak2 = vm_rss_mb("VmHWM:");
    heap("2");
    stop = true;
    sender.join();
    std::printf("lines=%llu\nrss1_mb=%.1f\nrss2_mb=%.1f\npeak1_mb=%.1f\npeak2_mb=%.1f\nseconds1=%.1f\nseconds2=%.1f\n"
                "mmo1_blocks=%d\n",
                static_cast<unsigned long long>(lines_in_file()), rss1, rss2, peak1, peak2, s1, s2,
                window->ui().mmo1->blockCount());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!marovex::testing::in_private_network()) {
        std::fprintf(stderr, "marovex-bench-window: the window broadcasts from its start; run it inside the "
                             "private test LAN (scripts/bench), never on the host network\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "upgrade" && (args.size() == 3 || args.size() == 4))
        return bench_upgrade(QString::fromStdString(args[1]), QString::fromStdString(args[2]),
                             args.size() == 4 ? QString::fromStdString(args[3]) : QString());
    if (mode == "log-ingest" && args.size() == 3)
        return bench_log_ingest(args[1], std::stoull(args[2]));
    if (mode == "discovery" && args.size() == 2)
        return bench_discovery(std::stoi(args[1]));
    if (mode == "memory" && args.size() == 3)
        return bench_memory(std::stoull(args[1]), std::stoull(args[2]));
    std::fprintf(stderr, "usage: marovex-bench-window upgrade DEVICE IMAGE [PORT] | log-ingest SENDER COUNT |\n"
                         "       discovery COUNT | memory LINES1 LINES2\n");
    return 2;
}
