// marovex-devsim: one simulated device on POSIX sockets (Linux). The cores decide what the device
// answers; this file moves bytes between them and the sockets, paces the logs and keeps the time.

#include "device_model.h"
#include "log_source.h"
#include "options.h"
#include "summary.h"
#include "xmodem_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace marovex::devsim {
namespace {

constexpr std::uint16_t kDiscoveryPort = 15049;
constexpr std::uint16_t kControlPort = 21003;
constexpr std::uint16_t kUpgradePort = 1234;
// 8 MiB.
constexpr int kSocketBufferBytes = 8 << 20;
constexpr std::size_t kLogBatch = 64;     // datagrams per sendmmsg
constexpr std::size_t kLogPerWake = 1024; // so that a high rate does not starve the other sockets
// Bounds one pass over a datagram socket, so that a flood on it cannot hold up the rest of the
// loop.
constexpr int kDatagramsPerWake = 256;

using Clock = std::chrono::steady_clock;

// The handler does nothing but set this flag, as very little is allowed inside a signal handler;
// run() tests it on each round.
volatile sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

// Takes the reason from errno, so it belongs directly after the call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Address and port come in host byte order and are stored in network order.
sockaddr_in socket_address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

// As large as the kernel allows: the FORCE variants pass the sysctl limit with CAP_NET_ADMIN
// (root in the test's namespace), the plain ones are capped by it.
void enlarge_buffers(int fd) {
    for (const auto& [force, plain] : {std::pair{SO_RCVBUFFORCE, SO_RCVBUF}, std::pair{SO_SNDBUFFORCE, SO_SNDBUF}}) {
        // The plain option is tried only when the forced one is refused. If that fails too, the
        // socket keeps its default size and the simulator still works.
        if (setsockopt(fd, SOL_SOCKET, force, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0) {
            setsockopt(fd, SOL_SOCKET, plain, &kSocketBufferBytes, sizeof kSocketBufferBytes);
        }
    }
}

int bound_socket(int type, std::uint32_t address, std::uint16_t port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    const int on = 1;
    // Lets the simulator be started again at once, while TCP connections of an earlier run are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (type == SOCK_DGRAM) {
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        enlarge_buffers(fd);
    }
    const sockaddr_in sa = socket_address(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        fail("bind " + dotted(address) + ":" + std::to_string(port));
    }
    return fd;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class Simulator {
public:
    // The device, receiver and log source are built from m_options after the move, so m_options
    // must be declared before them.
    explicit Simulator(Options options)
        : m_options(std::move(options)), m_device(m_options.device), m_receiver(m_options.faults),
          m_logs(dotted(m_options.device.address), m_options.log_ports, m_options.log_size) {
        // Gives each configured port an entry, so that a port to which nothing was sent is present
        // with 0.
        for (const std::uint16_t port : m_options.log_ports) {
            m_totals.log_sent[port] = 0;
        }
    }

    ~Simulator() {
        // A descriptor of -1 was never opened or is already closed, so this also works when
        // open_sockets() threw halfway.
        for (const int fd : {m_discovery, m_control, m_listener, m_link, m_log_socket}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Must succeed before run(); any failure throws and ends the program. Unless the exact address
    // is asked for, the sockets listen on every local address.
    void open_sockets() {
        const std::uint32_t bind_to = m_options.bind_exact ? m_options.device.address : INADDR_ANY;
        m_discovery = bound_socket(SOCK_DGRAM, bind_to, kDiscoveryPort);
        m_control = bound_socket(SOCK_DGRAM, bind_to, kControlPort);
        // Port 0 lets the kernel choose the source port of the logs. Non-blocking, because a full
        // send buffer must not stop the whole loop; pump_logs() waits for POLLOUT instead.
        m_log_socket = bound_socket(SOCK_DGRAM | SOCK_NONBLOCK, bind_to, 0);
        m_listener = bound_socket(SOCK_STREAM | SOCK_NONBLOCK, bind_to, kUpgradePort);
        if (listen(m_listener, 4) != 0) {
            fail("listen");
        }
        event("ready on " + std::string(m_options.bind_exact ? dotted(bind_to) : "every local address") +
              " (UDP 15049, UDP 21003, TCP 1234)");
    }

    // One thread does everything: each round first performs what has fallen due, then sleeps until
    // a socket is ready or the next deadline comes, then serves the ready sockets.
    void run() {
        const Clock::time_point start = Clock::now();
        sigset_t unblocked;
        // With a null set this only reads the current mask. Without the two stop signals it
        // becomes the mask that ppoll installs for the length of its wait.
        pthread_sigmask(SIG_SETMASK, nullptr, &unblocked);
        sigdelset(&unblocked, SIGTERM);
        sigdelset(&unblocked, SIGINT);
        // Starts the pace for a fixed receiver, which is present without any registration.
        log_registration_changed(start);

        while (!g_stop) {
            const Clock::time_point now = Clock::now();
            // A duration of 0 runs until a stop signal.
            if (m_options.duration_s > 0 && seconds_between(start, now) >= m_options.duration_s) {
                break;
            }
            // These three can close the link or change the log receiver, so they run before the
            // poll set is built from that state.
            run_due_answers(now);
            end_writing(now);
            pump_logs(now);

            // Room for the three permanent sockets, the upgrade link and the log socket.
            pollfd fds[5]{};
            nfds_t count = 0;
            for (const int fd : {m_discovery, m_control, m_listener}) {
                fds[count++] = {fd, POLLIN, 0};
            }
            if (m_link >= 0) {
                // POLLOUT is asked for only while bytes are waiting. An idle connection is nearly
                // always writable and would otherwise make ppoll return at once, round after
                // round.
                fds[count++] = {m_link, static_cast<short>(POLLIN | (m_link_out.empty() ? 0 : POLLOUT)), 0};
            }
            if (m_log_blocked) {
                fds[count++] = {m_log_socket, POLLOUT, 0};
            }
            // The clock is read again because the work above took time, and the old value would
            // make the wait too long.
            const timespec timeout = wait_time(start, Clock::now());
            if (ppoll(fds, count, &timeout, &unblocked) < 0) {
                // A stop signal arrives this way; going back to the loop condition lets it see
                // g_stop.
                if (errno == EINTR) {
                    continue;
                }
                fail("ppoll");
            }
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                // Compared with the members as they are now: if a handler earlier in this pass
                // closed the link, m_link is -1 and the stale entry matches nothing.
                const int fd = fds[i].fd;
                if (fd == m_discovery) {
                    read_discovery();
                } else if (fd == m_control) {
                    read_control();
                } else if (fd == m_listener) {
                    accept_link();
                } else if (fd == m_link) {
                    if (fds[i].revents & POLLOUT) {
                        flush_link();
                    }
                    // flush_link() may just have dropped the link, hence the second test. Hang-up
                    // and error are reported without being asked for, and reading is what reveals
                    // the cause.
                    if (m_link >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                        read_link();
                    }
                } else if (fd == m_log_socket) {
                    // Only lifts the block; the next round's pump_logs() does the sending.
                    m_log_blocked = false;
                }
            }
        }
    }

    void write_summary() const {
        const std::string summary = format_summary(m_device, m_receiver, m_totals);
        if (m_options.summary_path.empty()) {
            std::fwrite(summary.data(), 1, summary.size(), stdout);
            std::fflush(stdout);
            return;
        }
        // Written beside and renamed, so that a reader never sees half a summary.
        const std::string temporary = m_options.summary_path + ".part";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << summary;
        // A failure here is reported but does not change the exit code.
        if (std::rename(temporary.c_str(), m_options.summary_path.c_str()) != 0) {
            std::fprintf(stderr, "marovex-devsim: cannot write %s: %s\n", m_options.summary_path.c_str(),
                         std::strerror(errno));
        }
    }

private:
    // One answer byte held back by the acknowledgement delay. The delay is the same for all, so
    // the queue stays in order of time and its front is the earliest.
    struct DueAnswer {
        Clock::time_point due;
        std::uint8_t byte;
    };

    // Shows the device's address at the time of the call, so lines after a readdress carry the new
    // one.
    void event(const std::string& text) const {
        if (!m_options.quiet) {
            std::fprintf(stderr, "devsim %s: %s\n", dotted(m_device.address()).c_str(), text.c_str());
        }
    }

    // The shortest time to any deadline, at most one second. Anything new that run() must do at a
    // certain time needs its deadline here, or it happens up to a second late.
    timespec wait_time(Clock::time_point start, Clock::time_point now) const {
        double wait = 1.0;
        if (m_options.duration_s > 0) {
            wait = std::min(wait, m_options.duration_s - seconds_between(start, now));
        }
        if (!m_due_answers.empty()) {
            wait = std::min(wait, seconds_between(now, m_due_answers.front().due));
        }
        if (m_pending_action != LinkAction::none) {
            wait = std::min(wait, seconds_between(now, m_action_due));
        }
        if (m_writing) {
            wait = std::min(wait, seconds_between(now, m_writing_until));
        }
        // While the socket is blocked, POLLOUT ends the wait; counting the overdue datagram here
        // would turn the loop into a busy one.
        if (logging() && !m_log_blocked) {
            // The time of the next datagram of the current pace.
            const auto next = static_cast<double>(m_log_sent_total - m_log_epoch_sent + 1);
            // At 200 per second, with 40 sent since an epoch 0.203 s ago, the next is due at 41 /
            // 200 = 0.205 s, which leaves 2 ms.
            wait = std::min(wait, next / m_options.log_rate - seconds_between(m_log_epoch, now));
        }
        // Overdue work gives a negative time, which ppoll would reject as invalid; zero makes it
        // return at once.
        wait = std::max(wait, 0.0);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait);
        ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
        return ts;
    }

    // --- discovery and control -------------------------------------------------------------

    template <typename Handle> void receive_datagrams(int fd, Handle handle) {
        // Larger than any IPv4 UDP datagram, so none is cut. The handler's span points into this
        // buffer and holds only until the handler returns.
        static std::uint8_t buffer[65536];
        for (int i = 0; i < kDatagramsPerWake; ++i) {
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const ssize_t n =
                recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_size);
            if (n < 0) {
                return; // EAGAIN, or an ICMP error reported on the socket: nothing to handle
            }
            // Still taken off the socket, so requests from this time are lost instead of being
            // answered late.
            if (m_writing) {
                continue; // busy writing an image: the device answers nothing
            }
            // An empty datagram gets here too, as an empty span, and the model counts it as not
            // valid.
            handle(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), from);
        }
    }

    void send_to(int fd, const Bytes& bytes, const sockaddr_in& to) {
        if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            event(std::string("send failed: ") + std::strerror(errno));
        }
    }

    void read_discovery() {
        receive_datagrams(m_discovery, [this](std::span<const std::uint8_t> datagram, const sockaddr_in& from) {
            for (const Bytes& answer : m_device.on_discovery(datagram)) {
                send_to(m_discovery, answer, from);
            }
        });
    }

    void read_control() {
        receive_datagrams(m_control, [this](std::span<const std::uint8_t> datagram, const sockaddr_in& from) {
            const std::string sender = dotted(ntohl(from.sin_addr.s_addr));
            // Receiver and address are noted beforehand, because on_control() may already have
            // registered, restarted and readdressed when it returns.
            const std::optional<std::uint32_t> receiver_before = m_device.receiver();
            const std::uint32_t address_before = m_device.address();
            const ControlOutcome outcome = m_device.on_control(datagram);
            if (!outcome.frame.ok()) {
                event("bad frame from " + sender + " (" + std::string(frame_error_name(outcome.frame.error)) + ")");
                return;
            }
            if (outcome.reply) {
                send_to(m_control, *outcome.reply, from);
            }
            if (outcome.located) {
                event("located (asked by " + sender + ")");
            }
            if (outcome.restart) {
                event("restart (asked by " + sender + ")");
                if (outcome.readdressed) {
                    event("readdress from " + dotted(address_before) + " to " + dotted(*outcome.readdressed));
                }
                drop_link("restart");
            }
            // Registering the same receiver again leaves the pace alone; only a change, including
            // its loss through a restart, starts it afresh.
            if (m_device.receiver() != receiver_before) {
                log_registration_changed(Clock::now());
            }
        });
    }

    // --- logs --------------------------------------------------------------------------------

    bool logging() const {
        // A log count of 0 means no limit. Lost datagrams count towards the limit as well.
        return m_options.log_rate > 0 && m_device.receiver().has_value() &&
               (m_options.log_count == 0 || m_log_sent_total < m_options.log_count);
    }

    // The pace starts again from now, so that a registration after a pause brings no burst.
    void log_registration_changed(Clock::time_point now) {
        m_log_epoch = now;
        m_log_epoch_sent = m_log_sent_total;
        if (m_device.receiver()) {
            event("log receiver " + dotted(*m_device.receiver()));
        } else if (m_options.log_rate > 0) {
            event("no log receiver");
        }
    }

    // Works from the total that should have been sent by now, not from the time since the last
    // call, so late wake-ups are made up and rounding does not add up.
    void pump_logs(Clock::time_point now) {
        if (!logging() || m_log_blocked) {
            return;
        }
        // With 500 sent at the epoch, 1000 per second and 0.25 s gone, the total should be 750; if
        // 720 are out, 30 are due.
        const auto due_total =
            m_log_epoch_sent +
            static_cast<std::uint64_t>(std::floor(seconds_between(m_log_epoch, now) * m_options.log_rate));
        std::uint64_t due = due_total > m_log_sent_total ? due_total - m_log_sent_total : 0;
        if (m_options.log_count != 0) {
            // logging() has made sure that the total is below the limit, so this subtraction
            // cannot wrap.
            due = std::min(due, m_options.log_count - m_log_sent_total);
        }
        // What goes beyond this stays due: the wait is then zero and the next round continues
        // after serving the other sockets.
        due = std::min<std::uint64_t>(due, kLogPerWake);
        while (due > 0 && !m_log_blocked) {
            // Datagrams left over from an earlier call already have their sequence numbers, so
            // they go first and the batch is only topped up. That keeps the order without gaps.
            while (m_log_pending.size() < std::min<std::uint64_t>(due, kLogBatch)) {
                m_log_pending.push_back(m_logs.next());
            }
            const std::size_t sent = send_log_batch(*m_device.receiver());
            // A leftover batch can be larger than what is due now: with 3 due and 10 pending, all
            // 10 go out and the remainder is clamped to 0.
            due -= std::min<std::uint64_t>(due, sent);
        }
    }

    // Sends the pending datagrams in one call; those the socket did not take stay pending.
    std::size_t send_log_batch(std::uint32_t receiver) {
        // The message headers only point to the vectors, the addresses and the pending bytes, so
        // all of these must stay in place until sendmmsg returns.
        mmsghdr messages[kLogBatch]{};
        iovec vectors[kLogBatch]{};
        sockaddr_in targets[kLogBatch]{};
        const std::size_t count = std::min(m_log_pending.size(), kLogBatch);
        for (std::size_t i = 0; i < count; ++i) {
            // The address is set at sending time, so a datagram still pending when the receiver
            // changes goes to the new one.
            targets[i] = socket_address(receiver, m_log_pending[i].port);
            vectors[i] = {m_log_pending[i].bytes.data(), m_log_pending[i].bytes.size()};
            messages[i].msg_hdr.msg_name = &targets[i];
            messages[i].msg_hdr.msg_namelen = sizeof targets[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // May send fewer than asked and then returns how many; it reports an error only when not
        // even the first could be sent.
        const int sent = sendmmsg(m_log_socket, messages, static_cast<unsigned>(count), 0);
        std::size_t taken = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            // Nothing was taken. The flag ends the loop in pump_logs(), and the batch stays as it
            // is for the next try.
            m_log_blocked = true;
            return 0;
        }
        if (sent < 0) {
            // Not deliverable (no route after a re-addressing, say): this datagram is lost.
            event(std::string("log datagram lost: ") + std::strerror(errno));
            ++m_totals.log_failed;
            // Only the first datagram is given up, since the error belongs to it. Taking it out
            // keeps the queue from sticking, and it still counts for pace and limit, though not in
            // the per-port numbers.
            taken = 1;
        } else {
            for (std::size_t i = 0; i < taken; ++i) {
                ++m_totals.log_sent[m_log_pending[i].port];
            }
        }
        m_log_sent_total += taken;
        m_log_pending.erase(m_log_pending.begin(), m_log_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        return taken;
    }

    // --- upgrade link ------------------------------------------------------------------------

    void accept_link() {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // There is one link at a time, and the newest wins.
        if (m_link >= 0) {
            drop_link("replaced by a new connection");
        }
        const int on = 1;
        // One ACK byte per block: it must leave at once, the sender waits for it.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_link = fd;
        ++m_totals.tcp_connects;
        m_receiver.new_link();
        event("upgrade link connected");
        const std::string banner =
            m_options.banner.empty() ? "marovex-devsim " + dotted(m_device.address()) + " ready\r\n" : m_options.banner;
        // Comes last, because sending can fail and drop the link again at once.
        queue_link_bytes(reinterpret_cast<const std::uint8_t*>(banner.data()), banner.size());
    }

    void drop_link(const std::string& why) {
        if (m_link < 0) {
            return;
        }
        close(m_link);
        m_link = -1;
        // Unsent bytes, delayed answers and a planned action belong to this connection and must
        // not reach the next one. Writing an image is not cancelled: that goes on when the peer
        // hangs up.
        m_link_out.clear();
        m_due_answers.clear();
        m_pending_action = LinkAction::none;
        event("upgrade link closed: " + why);
    }

    void read_link() {
        static std::uint8_t buffer[1 << 16];
        // Reads until the socket is empty. The condition is tested each time because handling a
        // piece may drop the link.
        while (m_link >= 0) {
            const ssize_t n = recv(m_link, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                drop_link(n == 0 ? "by the peer" : std::string("error: ") + std::strerror(errno));
                return;
            }
            // Nothing more for now; if bytes are left after an interruption, the next ppoll
            // reports them again.
            if (n < 0) {
                return;
            }
            if (m_pending_action != LinkAction::none) {
                // The bytes are read and thrown away, so they do not wake the loop again and
                // again, and a close by the peer is still noticed.
                continue; // the device is about to drop the link: it no longer listens
            }
            handle_feed(m_receiver.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n))));
        }
    }

    void handle_feed(const FeedResult& result) {
        const Clock::time_point now = Clock::now();
        // Answers are queued before the image or an action is dealt with, so the acknowledgement
        // of a final block is not held up by writing the file.
        if (m_options.ack_delay_ms == 0) {
            queue_link_bytes(result.answers.data(), result.answers.size());
        } else {
            const Clock::time_point due = now + std::chrono::milliseconds(m_options.ack_delay_ms);
            // All answers of one piece share one time: with a delay of 50 ms they leave together
            // 50 ms from now.
            for (const std::uint8_t byte : result.answers) {
                m_due_answers.push_back({due, byte});
            }
        }
        if (result.image_done) {
            write_image();
            m_device.image_received();
            // A negative time means no restart of its own; the image then waits for a restart from
            // another cause. With 0 the device restarts on the next round of the loop.
            if (m_options.restart_after_image_s >= 0) {
                m_writing = true;
                m_writing_until = now + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(m_options.restart_after_image_s));
                event("writing the image, silent until the restart");
            }
        }
        if (result.action != LinkAction::none) {
            m_pending_action = result.action;
            // The action waits for the last delayed answer, so the sender still gets its
            // acknowledgements before the link closes.
            m_action_due = m_due_answers.empty() ? now : m_due_answers.back().due;
            run_due_answers(now);
        }
    }

    void run_due_answers(Clock::time_point now) {
        while (!m_due_answers.empty() && m_due_answers.front().due <= now) {
            // Copied out first, because sending may drop the link, which clears the queue.
            const std::uint8_t byte = m_due_answers.front().byte;
            m_due_answers.pop_front();
            queue_link_bytes(&byte, 1);
        }
        // Stands after the loop, so that an answer due at the same moment is queued before the
        // link is closed.
        if (m_pending_action != LinkAction::none && m_action_due <= now) {
            const LinkAction action = m_pending_action;
            if (action == LinkAction::restart) {
                restart_device("restart during the upgrade (fault switch)", now);
            }
            drop_link(action == LinkAction::close ? "closed after block (fault switch)" : "restart");
        }
    }

    // The image is written: the device restarts on it.
    void end_writing(Clock::time_point now) {
        if (!m_writing || now < m_writing_until) {
            return;
        }
        // Cleared here, so the restart happens once and the device answers again afterwards.
        m_writing = false;
        restart_device("restart after writing the image", now);
        drop_link("restart");
    }

    // The device restarts (see DeviceModel::restart), and says so and what address it took.
    void restart_device(const std::string& why, Clock::time_point now) {
        // Reported before the restart, so this line still carries the old address.
        event(why);
        if (const auto taken = m_device.restart()) {
            event("readdress to " + dotted(*taken));
        }
        // The pace starts anew here even if the receiver stayed the same, as a fixed one does.
        log_registration_changed(now);
    }

    void queue_link_bytes(const std::uint8_t* bytes, std::size_t size) {
        // Without a link the bytes are dropped, not kept for a later connection.
        if (m_link < 0 || size == 0) {
            return;
        }
        // Goes behind whatever the socket has not taken yet, then tries to send at once instead of
        // waiting for the next round.
        m_link_out.insert(m_link_out.end(), bytes, bytes + size);
        flush_link();
    }

    void flush_link() {
        while (m_link >= 0 && !m_link_out.empty()) {
            const ssize_t n = send(m_link, m_link_out.data(), m_link_out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    drop_link(std::string("error: ") + std::strerror(errno));
                }
                // The unsent rest stays queued, and run() asks for POLLOUT as long as there is
                // any.
                return;
            }
            // send() may take only part of the bytes; the loop offers the rest.
            m_link_out.erase(m_link_out.begin(), m_link_out.begin() + n);
        }
    }

    // The size and checksum describe the finished image, after the size and fill options are
    // applied, not the raw bytes received. With several images the totals keep the last one's
    // figures and just count the others.
    void write_image() {
        const std::vector<std::uint8_t> image =
            finished_image(m_receiver.image(), m_options.image_size, m_options.strip_fill);
        ++m_totals.images;
        m_totals.image_bytes = image.size();
        m_totals.image_crc32 = crc32(image);
        // Eight hex digits and the terminating zero.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(m_totals.image_crc32));
        std::string where = "kept in memory";
        if (!m_options.image_out.empty()) {
            std::ofstream out(m_options.image_out, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            where = out ? "written to " + m_options.image_out : "NOT written to " + m_options.image_out;
        }
        event("image of " + std::to_string(image.size()) + " bytes, crc32 " + crc + ", " + where);
    }

    Options m_options;
    DeviceModel m_device;
    XmodemReceiver m_receiver;
    LogSource m_logs;
    LinkTotals m_totals;

    int m_discovery = -1;
    int m_control = -1;
    int m_listener = -1;
    int m_link = -1;
    int m_log_socket = -1;

    std::vector<std::uint8_t> m_link_out;
    // Filled only when an acknowledgement delay is set.
    std::deque<DueAnswer> m_due_answers;
    LinkAction m_pending_action = LinkAction::none;
    Clock::time_point m_action_due{};
    bool m_writing = false; // an image is being written (--restart-after-image)
    Clock::time_point m_writing_until{};

    // Built and numbered, but not yet taken by the socket.
    std::vector<LogDatagram> m_log_pending;
    bool m_log_blocked = false;
    // Lost datagrams are included.
    std::uint64_t m_log_sent_total = 0;
    Clock::time_point m_log_epoch{};
    std::uint64_t m_log_epoch_sent = 0; // sent when the pace last started
};

} // namespace
} // namespace marovex::devsim

int main(int argc, char** argv) {
    using namespace marovex::devsim;
    const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        // Without options there is only a message to print: an error goes to stderr with exit code
        // 2, anything else to stdout with 0.
        std::fputs(parsed.message.c_str(), parsed.error ? stderr : stdout);
        return parsed.error ? 2 : 0;
    }

    // SIGTERM and SIGINT are only taken inside ppoll, so a signal never falls between the
    // stop test and the wait.
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // Writing to a closed connection or pipe then fails with an error the code can handle, instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // Blocked before the sockets are opened: a signal during start-up stays pending until the
    // first ppoll, and the run still ends with a summary.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    try {
        // Built inside the try block, so that its sockets are closed on an exception too. In that
        // case no summary is written.
        Simulator simulator(*parsed.options);
        simulator.open_sockets();
        simulator.run();
        simulator.write_summary();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "marovex-devsim: %s\n", error.what());
        return 1;
    }
    return 0;
}
