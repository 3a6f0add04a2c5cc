// Sends a 1 MiB image block by block, once through UpgradeJob and once through a minimal blocking
// sender (read, build, double FF, send, wait for the ACK), and prints the times and their ratio.
// Both run against the same receiver over a local socket pair (no network), which undoubles FF,
// checks every block and acknowledges it; then the same without a socket, CPU only.
// POSIX only; not a test: run it by hand.

#include "fake_file_system.h"
#include "upgrade/upgrade_job.h"
#include "upgrade/xmodem_block.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace marovex::upgrade;
using Steady = std::chrono::steady_clock;

namespace {

// Times two senders over the same pseudo-random image. In five rounds of four measurements, main
// keeps the smallest of each. over_socket runs receiver on its own thread at one end of a socket
// pair and the given sender at the other, while the CPU-only runs call the sender directly with
// descriptor -1, which is then never used. Both senders wait for one ACK before the next block, so
// the socket times include a round trip per block. A wrong checksum or block count aborts instead
// of giving a time.
constexpr std::size_t kImageBytes = 1 << 20;

// A fixed seed gives the same bytes on each run. The top byte is taken because the low bits of
// such a generator repeat quickly. First step: 7 * 1103515245 + 12345 wraps to 3429651764, whose
// top byte is 204.
std::vector<std::uint8_t> image() {
    std::vector<std::uint8_t> out(kImageBytes);
    std::uint32_t x = 7;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// A stream socket may take fewer bytes than asked, so the rest is sent in further rounds.
void write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            std::abort();
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Skips the start sequence (7 bytes), then ACKs each block and the EOT. Returns blocks received.
int receiver(int fd, std::size_t skip) {
    // A read can end anywhere, even between the two bytes of a doubled FF, so the partial block,
    // pending_ff and skip live across reads.
    std::vector<std::uint8_t> block;
    std::uint8_t buf[4096];
    bool pending_ff = false;
    int blocks = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return blocks;
        for (ssize_t i = 0; i < n; ++i) {
            const std::uint8_t b = buf[i];
            if (skip > 0) {
                --skip;
                continue;
            }
            // The first FF was stored when it came, so its twin is only checked and dropped. If a
            // checksum is FF, the block is complete and acknowledged before the twin arrives;
            // pending_ff outlives block.clear() and keeps the twin out of the next block.
            if (pending_ff) {
                if (b != 0xFF)
                    std::abort();
                pending_ff = false;
                continue;
            }
            if (b == 0xFF)
                pending_ff = true;
            // Only between blocks does this value mean the end; inside a block it is ordinary
            // data.
            if (block.empty() && b == kEot) {
                write_all(fd, &kAck, 1);
                return blocks;
            }
            block.push_back(b);
            if (block.size() == kXmodemBlockBytes) {
                // Three header bytes come first, then data at 3 to 130, then the checksum at 131.
                if (block[131] != xmodem_checksum(std::span(block).subspan(3, 128)))
                    std::abort();
                ++blocks;
                block.clear();
                write_all(fd, &kAck, 1);
            }
        }
    }
}

bool read_ack(int fd) {
    std::uint8_t b = 0;
    return ::read(fd, &b, 1) == 1 && b == kAck;
}

double minimal_sender(int fd, const std::vector<std::uint8_t>& data, bool over_socket) {
    const auto start = Steady::now();
    std::vector<std::uint8_t> wire;
    std::size_t sink = 0;
    int number = 1;
    for (std::size_t pos = 0; pos < data.size(); pos += 128) {
        const auto chunk = std::span(data).subspan(pos, std::min<std::size_t>(128, data.size() - pos));
        escape_ff(build_xmodem_block(number++, chunk), wire);
        if (over_socket) {
            write_all(fd, wire.data(), wire.size());
            if (!read_ack(fd))
                std::abort();
        } else {
            sink += wire.size();
        }
    }
    if (over_socket) {
        write_all(fd, &kEot, 1);
        read_ack(fd);
    }
    // Using sink here keeps the compiler from dropping the CPU-only work as unused.
    if (sink == 1)
        std::puts("");
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double job_sender(int fd, const std::vector<std::uint8_t>& data, bool over_socket) {
    FakeFileSystem files;
    files.files["fw.bin"] = data;
    UpgradeJob job([] { return 0u; }, [] { return PageInputs{"127.0.0.1", "1234", "21003"}; }, files);
    std::size_t sink = 0;
    // Hands one event to the job and writes the bytes of each SendLink it returns; other actions
    // are ignored. While the job waits, WaitDone is fed at once, so its pauses cost no time here.
    auto feed = [&](const Event& event) {
        std::vector<Action> actions = job.handle(event);
        for (;;) {
            for (const Action& a : actions) {
                if (const auto* s = std::get_if<SendLink>(&a)) {
                    if (over_socket)
                        write_all(fd, s->bytes.data(), s->bytes.size());
                    else
                        sink += s->bytes.size();
                }
            }
            if (!job.waiting())
                break;
            actions = job.handle(WaitDone{});
        }
    };
    // Connect, choose the file and run the start sequence; the clock is frozen, so the start
    // window always holds.
    feed(Clicked{Button::Open});
    feed(LinkConnected{});
    feed(TimerFired{Timer::Tcp});
    feed(Clicked{Button::Update});
    feed(FileChosen{"fw.bin"});
    const auto start = Steady::now();
    feed(TimerFired{Timer::Timeout}); // start sequence and block 1
    const Event ack = LinkData{{kAck}};
    // Each ACK draws the next bytes from the job, until the file handle is cleared and Open is
    // enabled again. Over the socket the ACK must really arrive first, which keeps job and
    // receiver in step.
    while (job.fields().m_ifile_handle || !job.open_enabled()) {
        if (over_socket && !read_ack(fd))
            std::abort();
        feed(ack);
    }
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (sink == 1)
        std::puts("");
    return ms;
}

double over_socket(double (*sender)(int, const std::vector<std::uint8_t>&, bool), const std::vector<std::uint8_t>& data,
                   std::size_t skip) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    int blocks = 0;
    std::thread rx([&] { blocks = receiver(fds[1], skip); });
    const double ms = sender(fds[0], data, true);
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown above ends a read that the receiver may still be blocked in, so the join cannot
    // hang. The count is read only after the join, since the other thread writes it.
    rx.join();
    ::close(fds[0]);
    ::close(fds[1]);
    // 1 MiB divides evenly into 8192 blocks; the division rounds down, so this check relies on an
    // image size that is a multiple of 128.
    if (blocks != static_cast<int>(data.size() / 128))
        std::abort();
    return ms;
}

} // namespace

int main() {
    const auto data = image();
    double best_min = 1e9, best_job = 1e9, cpu_min = 1e9, cpu_job = 1e9;
    // The minimum is the round least disturbed by other load. The skip of 7 belongs to the job
    // alone, as the minimal sender has no start sequence.
    for (int round = 0; round < 5; ++round) {
        best_min = std::min(best_min, over_socket(minimal_sender, data, 0));
        best_job = std::min(best_job, over_socket(job_sender, data, 7));
        cpu_min = std::min(cpu_min, minimal_sender(-1, data, false));
        cpu_job = std::min(cpu_job, job_sender(-1, data, false));
    }
    std::printf("1 MiB, %zu blocks, best of 5\n", data.size() / 128);
    std::printf("socket pair: minimal %.1f ms, UpgradeJob %.1f ms, ratio %.2f\n", best_min, best_job,
                best_job / best_min);
    std::printf("cpu only:    minimal %.2f ms, UpgradeJob %.2f ms, ratio %.2f\n", cpu_min, cpu_job, cpu_job / cpu_min);
    return 0;
}
