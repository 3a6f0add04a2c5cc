// A device whose boot loader is Debian's `rx` (lrzsz), an XMODEM receiver written elsewhere.
//
// Listens on TCP 1234 like a device and, for each link, runs `rx` on a file and relays between
// the two: towards rx it removes the link's telnet layer (the key byte 0x64 before the telnet
// commands, the commands FF FD 00 and FF FB 00, the doubling of every 0xFF in the blocks), rx's
// answers go back on the link unchanged. So rx sees a plain XMODEM-checksum stream and judges
// every block by itself.
//
// Started by scripts/testlan in place of the simulator, so it takes the simulator's --addr and
// --summary options. The summary ("key=value" lines) is written whenever rx ends and at exit.
//
// Usage: e2e_rx_adapter --rx-file FILE [--rx PATH] [--addr A] [--summary FILE]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kUpgradePort = 1234;
constexpr std::uint8_t kKey = 0x64;
constexpr std::uint8_t kIac = 0xFF;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kTelnetStart[] = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};

volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

// The link's bytes as the sender puts them on the wire, turned into what rx expects.
class TelnetLayer {
public:
    std::vector<std::uint8_t> feed(const std::uint8_t* bytes, std::size_t size, std::map<std::string, long>& counts) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t byte = bytes[i];
            switch (m_phase) {
            case Phase::key:
                if (byte == kKey) {
                    ++counts["keys"];
                    m_phase = Phase::telnet;
                    m_telnet_index = 0;
                } else {
                    ++counts["stray_bytes"];
                }
                break;
            case Phase::telnet:
                if (byte != kTelnetStart[m_telnet_index]) {
                    ++counts["telnet_errors"];
                    m_phase = Phase::key;
                } else if (++m_telnet_index == sizeof kTelnetStart) {
                    ++counts["telnet_ok"];
                    m_phase = Phase::data;
                }
                break;
            case Phase::data:
                if (m_pending_iac) {
                    m_pending_iac = false;
                    if (byte != kIac)
                        ++counts["iac_errors"]; // a lone FF: passed on as it came
                    out.push_back(kIac);
                    if (byte != kIac)
                        out.push_back(byte);
                    else
                        ++counts["ff_undoubled"];
                } else if (byte == kIac) {
                    m_pending_iac = true;
                } else {
                    out.push_back(byte);
                }
                break;
            }
        }
        return out;
    }

private:
    enum class Phase { key, telnet, data };
    Phase m_phase = Phase::key;
    std::size_t m_telnet_index = 0;
    bool m_pending_iac = false;
};

struct Options {
    std::string rx = "rx";
    std::filesystem::path rx_file;
    std::string summary;
};

void write_summary(const Options& options, const std::map<std::string, long>& counts) {
    std::string text;
    for (const auto& [key, value] : counts)
        text += key + "=" + std::to_string(value) + "\n";
    if (options.summary.empty()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    const std::string part = options.summary + ".part";
    std::ofstream(part, std::ios::binary | std::ios::trunc) << text;
    std::rename(part.c_str(), options.summary.c_str());
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// rx in the file's directory with the file's bare name: its restricted mode refuses absolute
// paths and existing files.
pid_t start_rx(const Options& options, int& to_rx, int& from_rx) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return -1;
    std::filesystem::remove(options.rx_file);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const std::string dir = options.rx_file.parent_path().string();
        const std::string name = options.rx_file.filename().string();
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        execlp(options.rx.c_str(), "rx", "-b", "-q", name.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "rx_adapter: cannot run %s: %s\n", options.rx.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_rx = in[1];
    from_rx = out[0];
    return pid;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// One link: relays until the sender closes it. rx ending first (after the last block, or giving
// up) does not close the link: a device writes its flash meanwhile and the sender closes.
void serve(int link, const Options& options, std::map<std::string, long>& counts) {
    int to_rx = -1, from_rx = -1;
    pid_t rx = start_rx(options, to_rx, from_rx);
    if (rx < 0) {
        close(link);
        return;
    }
    ++counts["links"];
    TelnetLayer layer;
    std::uint8_t buffer[65536];
    bool link_open = true;
    while (!g_stop && (link_open || from_rx >= 0)) {
        pollfd fds[2]{};
        nfds_t count = 0;
        if (link_open)
            fds[count++] = {link, POLLIN, 0};
        if (from_rx >= 0)
            fds[count++] = {from_rx, POLLIN, 0};
        if (poll(fds, count, 1000) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == link) {
                const ssize_t n = recv(link, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    link_open = false;
                    if (to_rx >= 0)
                        close(to_rx); // rx sees the end of its input
                    to_rx = -1;
                    continue;
                }
                counts["link_bytes"] += n;
                const std::vector<std::uint8_t> plain = layer.feed(buffer, static_cast<std::size_t>(n), counts);
                if (to_rx >= 0 && !write_all(to_rx, plain.data(), plain.size())) {
                    close(to_rx);
                    to_rx = -1;
                } else if (to_rx >= 0) {
                    counts["rx_bytes_in"] += static_cast<long>(plain.size());
                }
            } else {
                const ssize_t n = read(from_rx, buffer, sizeof buffer);
                if (n <= 0) {
                    close(from_rx);
                    from_rx = -1;
                    int status = 0;
                    waitpid(rx, &status, 0);
                    rx = -1;
                    counts["rx_exit"] = exit_code(status);
                    ++counts["rx_runs"];
                    write_summary(options, counts);
                    if (to_rx >= 0)
                        close(to_rx);
                    to_rx = -1;
                    continue;
                }
                // rx's answers: ACK and NAK bytes (a NAK after the first ACK refused a block).
                for (ssize_t b = 0; b < n; ++b) {
                    if (buffer[b] == kAck)
                        ++counts["rx_acks"];
                    else if (buffer[b] == kNak)
                        ++counts[counts.count("rx_acks") ? "rx_naks_after_first_ack" : "rx_naks_before_first_block"];
                    else
                        ++counts["rx_other_bytes"];
                }
                if (link_open)
                    send(link, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
    }
    close(link);
    if (to_rx >= 0)
        close(to_rx);
    if (from_rx >= 0)
        close(from_rx);
    if (rx > 0) {
        kill(rx, SIGTERM);
        int status = 0;
        waitpid(rx, &status, 0);
        counts["rx_exit"] = exit_code(status);
        ++counts["rx_runs"];
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rx")
            options.rx = argv[i + 1];
        else if (name == "--rx-file")
            options.rx_file = argv[i + 1];
        else if (name == "--summary")
            options.summary = argv[i + 1];
        else if (name != "--addr") {
            std::fprintf(stderr, "rx_adapter: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (options.rx_file.empty()) {
        std::fprintf(stderr, "usage: e2e_rx_adapter --rx-file FILE [--rx PATH] [--addr A] [--summary FILE]\n");
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = on_stop; // no SA_RESTART: the waits return with EINTR
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kUpgradePort);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        std::fprintf(stderr, "rx_adapter: cannot listen on TCP %u: %s\n", kUpgradePort, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "rx_adapter: listening on TCP %u, rx writes %s\n", kUpgradePort, options.rx_file.c_str());

    std::map<std::string, long> counts{{"links", 0}, {"rx_runs", 0}};
    while (!g_stop) {
        pollfd fd{listener, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0)
            continue;
        const int link = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (link < 0)
            continue;
        setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // one ACK byte per segment
        std::fprintf(stderr, "rx_adapter: link connected\n");
        serve(link, options, counts);
        std::fprintf(stderr, "rx_adapter: link closed\n");
    }
    close(listener);
    write_summary(options, counts);
    return 0;
}
