// Runs the simulator program on 127.0.0.1 of the test's private network and talks to it as the
// tool would: a control round trip, a small upload through a tiny XMODEM sender, and log datagrams.

#include "xmodem_receiver.h"

#include "wire_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Owns one descriptor and closes it on scope exit, also when an ASSERT leaves the test early.
// Copying is deleted because two owners would close the same number twice. A negative value, as
// from a failed socket(), is kept but not closed.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Waits up to `ms` for bytes on `fd`; empty when none came.
Bytes receive(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // poll() gives 0 on a timeout and -1 on an error; both end here as an empty result.
    if (poll(&p, 1, ms) != 1) {
        return {};
    }
    Bytes buffer(65536);
    // One recv() only: on UDP that is one datagram, on TCP whatever has arrived so far, perhaps
    // part of what the peer sent. A closed connection (0) and an error (-1) also come out as
    // empty, so callers can't tell them from silence.
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

// The ASSERT returns from this helper only. The calling test is marked as failed but runs on.
void send_udp(int fd, const Bytes& bytes, std::uint16_t port) {
    const sockaddr_in to = loopback(port);
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

// A directory of its own for each test, removed at the end.
class TempDir {
public:
    // The name depends on the process id alone, so only one TempDir may be alive at a time within
    // a process.
    TempDir() : m_path(fs::temp_directory_path() / ("devsim-test-" + std::to_string(getpid()))) {
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// The simulator as a child process on 127.0.0.1; stop() ends it with SIGTERM and reads its summary.
class Devsim {
public:
    // The pointers in argv point into the strings of args, so args must not change once they are
    // collected and must live until posix_spawn() returns.
    Devsim(const TempDir& dir, std::vector<std::string> extra) : m_summary(dir / "summary.txt") {
        std::vector<std::string> args{MAROVEX_DEVSIM, "--addr", "127.0.0.1", "--quiet", "--summary", m_summary};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // posix_spawn() finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // The path is used as given, without a search in PATH. On failure the call returns an
        // error number and m_pid can't be relied on, so it is set back to -1, which makes
        // wait_until_ready() and stop() return empty at once.
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
    }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;
    // Ends the child when a failed ASSERT skips the test's own stop(). The tests declare the
    // TempDir first, so it is destroyed after this object and the summary's directory still exists
    // here.
    ~Devsim() {
        if (m_pid > 0) {
            stop();
        }
    }

    // Asks for discovery until the device answers: by then all its sockets are bound.
    Bytes wait_until_ready(int udp) {
        // A datagram sent before the child has bound its port is lost, so the question is
        // repeated: up to 100 times with a 50 ms wait, about 5 seconds in all.
        for (int attempt = 0; attempt < 100 && m_pid > 0; ++attempt) {
            send_udp(udp, wire("41 41"), 15049);
            if (Bytes answer = receive(udp, 50); !answer.empty()) {
                return answer;
            }
        }
        return {};
    }

    std::map<std::string, std::string> stop() {
        std::map<std::string, std::string> summary;
        if (m_pid <= 0) {
            return summary;
        }
        kill(m_pid, SIGTERM);
        int status = 0;
        // The summary is read only after the child has ended, so that it is not seen half written.
        // The wait also reaps the process.
        waitpid(m_pid, &status, 0);
        // Marks the child as gone: a second stop() returns an empty map and the destructor does
        // nothing, so no signal goes to a process id that may have been reused.
        m_pid = -1;
        std::ifstream in(m_summary);
        for (std::string line; std::getline(in, line);) {
            // "blocks_ok=3" becomes key "blocks_ok" and value "3"; later '=' signs stay in the
            // value. Without '=', npos + 1 wraps to 0 and the whole line is both key and value.
            const auto eq = line.find('=');
            summary[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return summary;
    }

private:
    std::string m_summary;
    pid_t m_pid = -1;
};

// The tool's side of an upload, cut into uneven writes: key, telnet commands, blocks with every
// FF doubled, one block per ACK, then EOT.
Bytes upload(int tcp, const Bytes& image) {
    Bytes answers;
    auto write_all = [&](const Bytes& bytes) {
        // Two writes per piece, so that the device sees a block arrive in parts.
        const std::size_t half = bytes.size() / 2;
        // For the single EOT byte, half is 0: the first send() passes nothing and the second
        // carries the byte.
        EXPECT_EQ(send(tcp, bytes.data(), half, 0), static_cast<ssize_t>(half));
        EXPECT_EQ(send(tcp, bytes.data() + half, bytes.size() - half, 0), static_cast<ssize_t>(bytes.size() - half));
    };
    write_all(wire("64 FF FD 00 FF FB 00"));
    // Rounds up: 300 bytes give 427 / 128 = 3 blocks. The loop makes one more pass for EOT.
    const std::size_t blocks = (image.size() + 127) / 128;
    for (std::size_t n = 1; n <= blocks + 1; ++n) {
        Bytes wire;
        if (n > blocks) {
            wire = {0x04};
        } else {
            Bytes block{0x01, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(255 - n)};
            const auto from = image.begin() + static_cast<std::ptrdiff_t>((n - 1) * 128);
            block.insert(block.end(), from,
                         from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(128, image.end() - from)));
            // Fills a short last block: of 300 bytes, 44 remain for block 3, so 84 fill bytes
            // follow.
            block.resize(131, 0x1A);
            unsigned sum = 0;
            // The sum covers the 128 data bytes including the fill, not the three header bytes,
            // and only its low byte is sent.
            for (std::size_t i = 3; i < 131; ++i) {
                sum += block[i];
            }
            block.push_back(static_cast<std::uint8_t>(sum));
            // Doubling comes last and covers header and checksum too, so the sum counts each data
            // byte once.
            for (const std::uint8_t byte : block) {
                wire.push_back(byte);
                if (byte == 0xFF) {
                    wire.push_back(0xFF);
                }
            }
        }
        write_all(wire);
        const Bytes answer = receive(tcp, 2000);
        answers.insert(answers.end(), answer.begin(), answer.end());
        // A refusal, a timeout or more than one byte ends the upload. The unexpected answer is
        // already in the result, so the caller's comparison shows where it stopped.
        if (answer != Bytes{0x06}) {
            break;
        }
    }
    return answers;
}

TEST(DevsimProgram, answersControlFramesAndTakesAnUpload) {
    TempDir dir;
    Devsim devsim(dir, {"--image-out", dir / "image.bin", "--banner", "boot\r\n"});
    Fd udp(socket(AF_INET, SOCK_DGRAM, 0));
    // The four bytes are the device's address, 127.0.0.1. These discovery questions are not
    // counted as frames: the summary below expects one good and one bad.
    ASSERT_EQ(devsim.wait_until_ready(udp.get()), wire("7F 00 00 01"));

    // The byte before the closing FF is the XOR from 08 onwards: 08 ^ E1 ^ 00 = E9. The answer
    // carries the command with its digits swapped, 1E.
    send_udp(udp.get(), wire("FF FF 08 E1 00 E9 FF"), 21003);
    EXPECT_EQ(receive(udp.get(), 2000),
              wire("FF FF 08 1E 00 01 02 03 04 32 30 32 30 2D 30 34 2D 31 36 20 31 30 3A 33 30 09 FF"));
    send_udp(udp.get(), wire("FF FF 08 E1 00 00 FF"), 21003); // wrong BCC: no answer
    // Silence is the expected result, so this wait runs its full time and is kept short.
    EXPECT_TRUE(receive(udp.get(), 200).empty());

    Fd tcp(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in device = loopback(1234);
    ASSERT_EQ(connect(tcp.get(), reinterpret_cast<const sockaddr*>(&device), sizeof device), 0);
    const int on = 1;
    // Without this, the second half of a piece could be held back until the first is acknowledged,
    // and the two could reach the device together.
    setsockopt(tcp.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The banner must be read before the upload, which would otherwise take it for the answer to
    // block 1 and stop.
    EXPECT_EQ(receive(tcp.get(), 2000), wire("62 6F 6F 74 0D 0A"));
    // 300 bytes: two full blocks and a filled third; FF in the data and in the block numbers' complements.
    Bytes image(300);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
    }
    // Three blocks and EOT, each acknowledged.
    EXPECT_EQ(upload(tcp.get(), image), Bytes(4, 0x06));

    const auto summary = devsim.stop();
    EXPECT_EQ(summary.at("frames_ok"), "1");
    EXPECT_EQ(summary.at("frames_bad"), "1");
    EXPECT_EQ(summary.at("frames_E1"), "1");
    EXPECT_EQ(summary.at("blocks_ok"), "3");
    EXPECT_EQ(summary.at("iac_errors"), "0");
    EXPECT_EQ(summary.at("image_bytes"), "384");

    // The device stores whole blocks, 3 * 128 = 384 bytes, so the fill belongs to the expected
    // file and its CRC.
    Bytes expected = image;
    expected.resize(384, 0x1A);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(marovex::devsim::crc32(expected)));
    EXPECT_EQ(summary.at("image_crc32"), crc);
    std::ifstream written(dir / "image.bin", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(written), {}), expected);
}

TEST(DevsimProgram, sendsNumberedLogsToTheReceiverItChose) {
    TempDir dir;
    // The count covers both ports together: 40 datagrams are 20 for each.
    Devsim devsim(dir, {"--log-rate", "2000", "--log-count", "40", "--log-to-ports", "6085,32776"});
    Fd text(socket(AF_INET, SOCK_DGRAM, 0));
    Fd binary(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in text_port = loopback(6085);
    const sockaddr_in binary_port = loopback(32776);
    // Both receivers are bound before the registration, so the first numbered datagrams have a
    // socket to arrive at.
    ASSERT_EQ(bind(text.get(), reinterpret_cast<const sockaddr*>(&text_port), sizeof text_port), 0);
    ASSERT_EQ(bind(binary.get(), reinterpret_cast<const sockaddr*>(&binary_port), sizeof binary_port), 0);
    Fd control(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_FALSE(devsim.wait_until_ready(control.get()).empty());
    EXPECT_TRUE(receive(text.get(), 100).empty()); // nothing before a registration

    // Registration listing 10.0.0.7 and 127.0.0.1: the device takes the one in its subnet.
    send_udp(control.get(), wire("FF FF 08 E3 01 02 0A 00 00 07 7F 00 00 01 9B FF"), 21003);
    EXPECT_EQ(receive(control.get(), 2000), wire("FF FF 08 3E 00 7F 00 00 01 48 FF"));

    // Each port has its own numbering from 1, so the same n is expected on both.
    for (unsigned n = 1; n <= 20; ++n) {
        const Bytes line = receive(text.get(), 2000);
        const std::string head = "#" + std::to_string(n) + " 127.0.0.1 ";
        ASSERT_GE(line.size(), head.size());
        EXPECT_EQ(std::string(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
        const Bytes packet = receive(binary.get(), 2000);
        ASSERT_GE(packet.size(), 4u);
        // The number leads the packet as four bytes, highest first. The extra parentheses keep the
        // macro from splitting its arguments at the commas in the braces.
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), (Bytes{0, 0, 0, static_cast<std::uint8_t>(n)}));
    }
    EXPECT_TRUE(receive(text.get(), 100).empty()); // the count is reached
    const auto summary = devsim.stop();
    EXPECT_EQ(summary.at("log_sent_6085"), "20");
    EXPECT_EQ(summary.at("receiver"), "127.0.0.1");
}

} // namespace
