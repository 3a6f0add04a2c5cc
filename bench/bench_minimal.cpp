// The reference programs of the benchmarks, each as plain as its job allows, so that the tool's
// figures can be read against the limit of the link and of the machine:
//
//   marovex-bench-minimal xmodem-send HOST PORT IMAGE
//       the upgrade's block phase by a minimal blocking sender: connect, skip the device's banner
//       line, send the key byte and the two telnet commands, then for each 128-byte block write
//       the block (every 0xFF doubled) and read one byte (it must be ACK); EOT, read the ACK.
//       Prints "minimal_ms=<block 1 written to ACK of EOT>".
//
//   marovex-bench-minimal log-recv DEVICE COUNT FILE
//       a minimal receive-and-append loop on UDP 6085: registers at DEVICE (an E3 frame to its
//       control port, so that it starts its flood), then recvmmsg in batches and, for each
//       datagram, one open, append and close of FILE with a "[stamp] <-[sender]  text" line, as
//       the tool's log file has it. Ends after COUNT datagrams or 2 s without one, and checks the
//       sequence numbers the simulator puts at the start of each text ("#<seq> ").
//       Prints "received=, in_order=, lost=, duration_s=".
//
//   marovex-bench-minimal log-flood FROM PC RATE SECONDS
//       another device of a busy lane: sends RATE log datagrams per second (100-byte texts
//       "#<seq> FROM ...", as the simulator's) to PC port 6085 for SECONDS or until it is
//       stopped, paced by the clock in small batches. Prints "flood_sent=" at the end.
//
// Linux only; run inside the private test LAN (scripts/bench does).

#include "log_source.h"
#include "netns.h"

#include "discovery/registration.h"
#include "protocol/device_commands.h"
#include "protocol/frame_codec.h"
#include "upgrade/xmodem_block.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "marovex-bench-minimal: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

sockaddr_in address_of(const char* host, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
        errno = EINVAL;
        die(std::string("not an IPv4 address: ") + host);
    }
    return sa;
}

void write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            die("send");
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::uint8_t read_byte(int fd) {
    std::uint8_t byte = 0;
    if (::recv(fd, &byte, 1, 0) != 1)
        die("recv");
    return byte;
}

int xmodem_send(const char* host, const char* port_text, const char* image_path) {
    std::ifstream in(image_path, std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty())
        die(std::string("cannot read ") + image_path);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = address_of(host, static_cast<std::uint16_t>(std::atoi(port_text)));
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        die("connect");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    while (read_byte(fd) != '\n') {
        // the device's banner line
    }
    const std::uint8_t start[] = {0x64, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};
    write_all(fd, start, sizeof start);

    using namespace marovex::upgrade;
    std::vector<std::uint8_t> wire;
    const auto t0 = Steady::now();
    int number = 1;
    for (std::size_t at = 0; at < image.size(); at += kXmodemDataBytes) {
        const std::size_t size = std::min(kXmodemDataBytes, image.size() - at);
        escape_ff(build_xmodem_block(number++, std::span(image).subspan(at, size)), wire);
        write_all(fd, wire.data(), wire.size());
        if (read_byte(fd) != kAck) {
            std::fprintf(stderr, "marovex-bench-minimal: block %d not acknowledged\n", number - 1);
            return 1;
        }
    }
    write_all(fd, &kEot, 1);
    if (read_byte(fd) != kAck) {
        std::fprintf(stderr, "marovex-bench-minimal: EOT not acknowledged\n");
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    ::close(fd);
    std::printf("minimal_ms=%.1f\nblocks=%d\n", ms, number - 1);
    return 0;
}

// The sequence number at the start of a simulator's text datagram ("#<seq> ..."), 0 if none.
std::uint64_t sequence_of(const char* text, std::size_t size) {
    if (size < 2 || text[0] != '#')
        return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

int log_recv(const char* device, const char* count_text, const char* file_path) {
    const std::uint64_t expected = std::strtoull(count_text, nullptr, 10);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        die("socket");
    // The same receive buffer as the tool's log servers ask for.
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(6085);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        die("bind 6085");

    // Registration with this PC's address on the test LAN: the device starts its flood.
    const char* pc = std::getenv("TESTLAN_PC") ? std::getenv("TESTLAN_PC") : "192.168.1.10";
    const std::vector<std::string> addresses{pc};
    const auto frame = marovex::protocol::encode_device_frame(
        marovex::discovery::receiver_registration_payload(addresses).payload_hex);
    const sockaddr_in control = address_of(device, marovex::protocol::kDeviceControlPort);
    if (::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&control), sizeof control) < 0)
        die("sendto");

    constexpr unsigned kBatch = 64;
    static char data[kBatch][2048];
    mmsghdr messages[kBatch]{};
    iovec vectors[kBatch]{};
    sockaddr_in senders[kBatch]{};
    std::uint64_t received = 0, in_order = 0, next = 1;
    Steady::time_point first{}, last{};
    char line[4200];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, received == 0 ? 10000 : 2000) <= 0)
            break;
        for (unsigned i = 0; i < kBatch; ++i) {
            vectors[i] = {data[i], sizeof data[i]};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0)
            continue;
        last = Steady::now();
        if (received == 0)
            first = last;
        for (int i = 0; i < n; ++i) {
            const std::size_t size = messages[i].msg_len;
            const std::uint64_t seq = sequence_of(data[i], size);
            if (seq == 0)
                continue; // not a log datagram of the simulator
            ++received;
            if (seq == next)
                ++in_order;
            next = seq + 1;
            // One file line as the tool writes it: stamp, sender, text, CR LF; opened, appended
            // and closed by itself.
            const std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            char sender[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &senders[i].sin_addr, sender, sizeof sender);
            const int head =
                std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d.000] <-[%s]  ", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sender);
            std::size_t length = static_cast<std::size_t>(head);
            std::memcpy(line + length, data[i], size);
            length += size;
            line[length++] = '\r';
            line[length++] = '\n';
            const int out = ::open(file_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (out >= 0) {
                if (::write(out, line, length) < 0) {
                    // counted as received: the loop's rate is what is measured
                }
                ::close(out);
            }
        }
        if (received >= expected)
            break;
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    std::printf("received=%llu\nin_order=%llu\nlost=%llu\nduration_s=%.2f\n", static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(in_order),
                static_cast<unsigned long long>(expected > received ? expected - received : 0), seconds);
    return 0;
}

volatile sig_atomic_t g_stop = 0;

int log_flood(const char* from, const char* pc, const char* rate_text, const char* seconds_text) {
    const double rate = std::atof(rate_text), seconds = std::atof(seconds_text);
    struct sigaction stop {};
    stop.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        die("socket");
    const sockaddr_in to = address_of(pc, 6085);
    marovex::devsim::LogSource source(from, {6085}, 100);
    constexpr unsigned kBatch = 16;
    std::vector<marovex::devsim::LogDatagram> batch(kBatch);
    mmsghdr messages[kBatch]{};
    iovec vectors[kBatch]{};
    std::uint64_t sent = 0;
    const auto start = Steady::now();
    while (!g_stop) {
        const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        if (elapsed >= seconds)
            break;
        const auto due = static_cast<std::uint64_t>(elapsed * rate);
        if (due <= sent) {
            // The next datagram's time, at most 1 ms away.
            const double wait = std::min(0.001, (static_cast<double>(sent) + 1) / rate - elapsed);
            const timespec ts{0, static_cast<long>(std::max(wait, 0.0) * 1e9)};
            nanosleep(&ts, nullptr);
            continue;
        }
        const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(due - sent, kBatch));
        for (unsigned i = 0; i < count; ++i) {
            batch[i] = source.next();
            vectors[i] = {batch[i].bytes.data(), batch[i].bytes.size()};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::sendmmsg(fd, messages, count, 0);
        // Datagrams the socket did not take count as sent: a device does not wait either.
        sent += count;
        (void)n;
    }
    ::close(fd);
    std::printf("flood_sent=%llu\n", static_cast<unsigned long long>(sent));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!marovex::testing::in_private_network()) {
        std::fprintf(stderr, "marovex-bench-minimal: run it inside the private test LAN (scripts/bench), never "
                             "on the host network\n");
        return 2;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "xmodem-send" && argc == 5)
        return xmodem_send(argv[2], argv[3], argv[4]);
    if (mode == "log-recv" && argc == 5)
        return log_recv(argv[2], argv[3], argv[4]);
    if (mode == "log-flood" && argc == 6)
        return log_flood(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr, "usage: marovex-bench-minimal xmodem-send HOST PORT IMAGE\n"
                         "       marovex-bench-minimal log-recv DEVICE COUNT FILE\n"
                         "       marovex-bench-minimal log-flood FROM PC RATE SECONDS\n");
    return 2;
}
