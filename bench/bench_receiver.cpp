// marovex-bench-receiver [ADDRESS:]PORT IMAGE_OUT [TIMES_OUT]: the device's side of the upgrade
// link as plain as it can be, so that the upgrade figures show the sender's own cost and not a
// device's: a blocking loop that accepts one link at a time on TCP PORT (of ADDRESS only, when
// given), sends a banner line, takes the key byte 0x64 and the telnet commands FF FD 00 and
// FF FB 00, then reads each block (undoing the doubled 0xFF), checks its number, complement and
// sum and answers ACK (NAK for a bad block), and answers EOT with ACK after writing the image's
// data bytes to IMAGE_OUT. Runs until it is killed.
// With TIMES_OUT it also times each link's block phase where the device sees it, so that any
// sender is timed by the same clock: it appends "link" at each accept, "ready" once the start
// sequence is in, and
// "block_phase_ms=<first byte of block 1 read to EOT read>" once the EOT is in (before its ACK).
// Linux only; run inside the private test LAN (scripts/bench does).

#include "netns.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "marovex-bench-receiver: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Blocking reads through a buffer; false once the peer closed the link.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd) {}
    bool next(std::uint8_t& byte) {
        if (m_at == m_size) {
            const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            if (n <= 0)
                return false;
            m_at = 0;
            m_size = static_cast<std::size_t>(n);
        }
        byte = m_buffer[m_at++];
        return true;
    }
    // The next byte of a block: a doubled 0xFF is one data byte.
    bool next_unescaped(std::uint8_t& byte) {
        if (!next(byte))
            return false;
        std::uint8_t second = 0;
        return byte != 0xFF || next(second);
    }

private:
    int m_fd;
    std::uint8_t m_buffer[65536];
    std::size_t m_at = 0, m_size = 0;
};

void answer(int fd, std::uint8_t byte) {
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
        std::fprintf(stderr, "marovex-bench-receiver: send: %s\n", std::strerror(errno));
}

void write_image(const std::string& path, const std::vector<std::uint8_t>& image) {
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0 ||
        std::rename(part.c_str(), path.c_str()) != 0)
        std::fprintf(stderr, "marovex-bench-receiver: cannot write %s\n", path.c_str());
}

void note(const char* path, const std::string& line) {
    if (path == nullptr)
        return;
    std::FILE* out = std::fopen(path, "a");
    if (out == nullptr)
        return;
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
}

// One link: the start sequence, then blocks until EOT; then reads until the peer closes.
void serve(int fd, const std::string& image_path, const char* times_path) {
    note(times_path, "link");
    Reader in(fd);
    std::uint8_t byte = 0;
    do {
        if (!in.next(byte))
            return;
    } while (byte != 0x64);
    const std::uint8_t telnet[] = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};
    for (const std::uint8_t expected : telnet) {
        if (!in.next(byte))
            return;
        if (byte != expected) {
            std::fprintf(stderr, "marovex-bench-receiver: telnet start sequence wrong\n");
            return;
        }
    }
    note(times_path, "ready");
    std::vector<std::uint8_t> image;
    image.reserve(1 << 21);
    std::uint8_t expected_number = 1;
    std::chrono::steady_clock::time_point first{};
    for (;;) {
        if (!in.next(byte))
            return;
        if (first == std::chrono::steady_clock::time_point{})
            first = std::chrono::steady_clock::now();
        if (byte == kEot) {
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - first;
            char line[64];
            std::snprintf(line, sizeof line, "block_phase_ms=%.1f", took.count());
            note(times_path, line);
            write_image(image_path, image);
            answer(fd, kAck);
            break;
        }
        if (byte != kSoh)
            continue; // between blocks: dropped
        std::uint8_t block[131];
        for (std::uint8_t& b : block)
            if (!in.next_unescaped(b))
                return;
        unsigned sum = 0;
        for (int i = 2; i < 130; ++i)
            sum += block[i];
        const bool good = block[0] == expected_number && block[1] == static_cast<std::uint8_t>(~block[0]) &&
                          static_cast<std::uint8_t>(sum) == block[130];
        if (good) {
            image.insert(image.end(), block + 2, block + 130);
            ++expected_number;
        }
        answer(fd, good ? kAck : kNak);
    }
    while (in.next(byte)) {
        // until the sender closes the link
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!marovex::testing::in_private_network()) {
        std::fprintf(stderr, "marovex-bench-receiver: run it inside the private test LAN (scripts/bench)\n");
        return 2;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: marovex-bench-receiver [ADDRESS:]PORT IMAGE_OUT [TIMES_OUT]\n");
        return 2;
    }
    const std::string where = argv[1];
    const std::size_t colon = where.rfind(':');
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port =
        htons(static_cast<std::uint16_t>(std::atoi(where.c_str() + (colon == std::string::npos ? 0 : colon + 1))));
    if (colon != std::string::npos && inet_pton(AF_INET, where.substr(0, colon).c_str(), &local.sin_addr) != 1) {
        std::fprintf(stderr, "marovex-bench-receiver: not an IPv4 address: %s\n", where.substr(0, colon).c_str());
        return 2;
    }
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, 4) != 0)
        die("listen");
    const char banner[] = "marovex-bench-receiver ready\r\n";
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            die("accept");
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::send(fd, banner, sizeof banner - 1, MSG_NOSIGNAL) > 0)
            serve(fd, argv[2], argc == 4 ? argv[3] : nullptr);
        ::close(fd);
    }
}
