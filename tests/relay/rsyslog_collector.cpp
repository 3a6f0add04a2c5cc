/*
 * Runs a real rsyslogd as a child process and reads back what it received. start() writes the
 * configuration, forks, and sends probe messages until they show up in a file, so that a test
 * begins only once the collector takes input. Probes and ordinary messages go to separate files in
 * the options' directory, and messages() parses the latter by a layout the configuration text
 * defines. The child's pid in m_pid ties the methods together: it is -1 again as soon as the child
 * has been reaped.
 */
#include "rsyslog_collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef MAROVEX_RSYSLOGD
// A bare name is looked up in PATH by execvp; the build can define a full path instead.
#define MAROVEX_RSYSLOGD "rsyslogd"
#endif

namespace marovex::testing {
namespace {

using namespace std::chrono_literals;

// The UTF-8 byte order mark, three bytes long; text() takes off that many.
constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr auto kPollStep = 50ms;

// A file that cannot be opened reads as empty, so callers may ask before rsyslogd has created it.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

sockaddr_in address_of(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton takes numeric addresses only, so a host name such as "localhost" throws here.
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address for the collector: " + address);
    }
    return sa;
}

// A probe message: "<14>1 - - marovex-probe - - - TOKEN" (user.info, no time, no host).
std::string probe_message(const std::string& token) { return "<14>1 - - marovex-probe - - - " + token; }

} // namespace

std::string CollectedMessage::text() const { return msg.starts_with(kBom) ? msg.substr(3) : msg; }

RsyslogCollector::RsyslogCollector(Options options) : m_options(std::move(options)) {}

RsyslogCollector::~RsyslogCollector() { stop(); }

std::string RsyslogCollector::config_text() const {
    const std::string dir = m_options.dir.string();
    const std::string address = m_options.address;
    std::ostringstream c;
    const bool tls = m_options.tls_port != 0;
    c << "# Written by the test: a collector on " << address << " only, nothing of the host's own.\n"
      << "global(net.enableDNS=\"off\" workDirectory=\"" << dir << "/work\"\n"
      << "       parser.escapeControlCharactersOnReceive=\"on\"";
    if (tls) {
        c << "\n       defaultNetstreamDriverCAFile=\"" << m_options.tls_ca.string() << "\"\n"
          << "       defaultNetstreamDriverCertFile=\"" << m_options.tls_cert.string() << "\"\n"
          << "       defaultNetstreamDriverKeyFile=\"" << m_options.tls_key.string() << "\"";
    }
    c << ")\n"
      << "main_queue(queue.type=\"Direct\")\n"
      << "module(load=\"imudp\")\n"
      << "module(load=\"imtcp\")\n";
    if (m_options.relp_port != 0) {
        c << "module(load=\"imrelp\")\n";
    }
    // Each message becomes four lines, in the order messages() reads them back. That holds only
    // while no field contains a line break of its own, which is why control characters are escaped
    // on receipt.
    c << "template(name=\"fields\" type=\"list\") {\n"
      << "    property(name=\"hostname\") constant(value=\"\\n\")\n"
      << "    property(name=\"app-name\") constant(value=\"\\n\")\n"
      << "    property(name=\"structured-data\") constant(value=\"\\n\")\n"
      << "    property(name=\"msg\") constant(value=\"\\n\")\n"
      << "}\n"
      << "template(name=\"msgonly\" type=\"list\") { property(name=\"msg\") constant(value=\"\\n\") }\n"
      << "ruleset(name=\"collect\") {\n"
      << "    if $app-name == \"marovex-probe\" then {\n"
      << "        action(type=\"omfile\" file=\"" << dir << "/probes.txt\" template=\"msgonly\")\n"
      << "        stop\n"
      << "    }\n"
      << "    action(type=\"omfile\" file=\"" << dir << "/messages.txt\" template=\"fields\")\n"
      << "}\n"
      << "input(type=\"imudp\" address=\"" << address << "\" port=\"" << m_options.udp_port
      << "\" ruleset=\"collect\")\n"
      << "input(type=\"imtcp\" address=\"" << address << "\" port=\"" << m_options.tcp_port
      << "\" ruleset=\"collect\")\n";
    if (tls) {
        c << "input(type=\"imtcp\" address=\"" << address << "\" port=\"" << m_options.tls_port
          << "\" ruleset=\"collect\"\n"
          << "      streamDriver.name=\"gtls\" streamDriver.mode=\"1\" streamDriver.authMode=\""
          << m_options.tls_auth_mode << "\")\n";
    }
    if (m_options.relp_port != 0) {
        c << "input(type=\"imrelp\" address=\"" << address << "\" port=\"" << m_options.relp_port
          << "\" ruleset=\"collect\")\n";
    }
    // The inputs are bound to the ruleset "collect", so what they receive does not reach this
    // action of the default ruleset.
    c << "# rsyslog's own messages, kept apart from what it received.\n"
      << "action(type=\"omfile\" file=\"" << dir << "/rsyslogd-internal.log\")\n";
    return c.str();
}

void RsyslogCollector::start() {
    if (running()) {
        return;
    }
    std::filesystem::create_directories(m_options.dir / "work");
    const auto conf = m_options.dir / "rsyslog.conf";
    const auto pid_file = m_options.dir / "rsyslogd.pid";
    {
        // The block closes the file, and so flushes it, before rsyslogd is started to read it.
        std::ofstream out(conf);
        out << config_text();
        if (!out) {
            throw std::runtime_error("cannot write " + conf.string());
        }
    }
    // A pid file left by a killed run could keep rsyslogd from starting.
    std::filesystem::remove(pid_file);

    std::vector<std::string> words = m_options.command_prefix;
    // With -n rsyslogd stays in the foreground. It would otherwise detach, and m_pid would name a
    // process that has already ended.
    words.insert(words.end(), {MAROVEX_RSYSLOGD, "-n", "-f", conf.string(), "-i", pid_file.string()});
    // The pointers lead into the strings of words, which must not change until execvp. They and
    // the output path are prepared before the fork to leave little for the child to do.
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const std::string out_path = (m_options.dir / "rsyslogd.out").string();

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Gone with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null_in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null_in < 0 || out < 0) {
            // _exit rather than exit, so that the child does not run the test process's exit
            // handlers or flush its copied buffers.
            _exit(126);
        }
        dup2(null_in, 0);
        // Both output streams are appended to the file that output() reads, so the words of
        // earlier starts stay in it.
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; the parent then sees the child as having exited at
        // start.
        _exit(127);
    }
    m_pid = pid;

    // Probes of an earlier start may still be in the file. The counter makes the token new,
    // "start-1", then "start-2", so old ones do not pass for an answer.
    const std::string token = "start-" + std::to_string(++m_starts);
    bool tcp_sent = false;
    const auto deadline = std::chrono::steady_clock::now() + m_options.start_bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited_on_its_own()) {
            throw std::runtime_error("rsyslogd exited at start:\n" + output());
        }
        // Sent again in each round, because a datagram that comes before the port is open is lost.
        // Repeats do no harm, as probes are kept out of the messages file.
        send_udp_probe(token);
        tcp_sent = tcp_sent || send_tcp_probe(token);
        // The TLS and RELP ports get no probe message, only a connection, and only when they are
        // configured.
        if (tcp_sent && probes_arrived(token) && (m_options.tls_port == 0 || port_listens(m_options.tls_port)) &&
            (m_options.relp_port == 0 || port_listens(m_options.relp_port))) {
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // Stopped before the text is put together, so that output() includes what rsyslogd wrote while
    // ending.
    stop();
    throw std::runtime_error("rsyslogd did not take a probe over " + std::string(tcp_sent ? "UDP" : "TCP") +
                             " within " + std::to_string(m_options.start_bound.count()) + " s:\n" + output());
}

bool RsyslogCollector::exited_on_its_own() {
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once it is reaped the pid may be reused by the system,
    // so m_pid is cleared to keep stop() from signalling a stranger.
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
    }
    return false;
}

void RsyslogCollector::stop() {
    if (m_pid <= 0) {
        return;
    }
    // SIGTERM lets rsyslogd end in order. After 30 s it is killed, and the blocking waitpid then
    // reaps it, so no zombie is left either way.
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollStep / 5);
    }
    m_pid = -1;
}

void RsyslogCollector::kill_now() {
    if (m_pid <= 0) {
        return;
    }
    // SIGKILL cannot be handled, so rsyslogd gets no chance to finish its work, unlike in stop().
    // Waiting for it means the process is gone on return.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// A connection that is taken, closed again at once without a byte.
bool RsyslogCollector::port_listens(std::uint16_t port) const {
    const sockaddr_in to = address_of(m_options.address, port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return taken;
}

void RsyslogCollector::send_udp_probe(const std::string& token) const {
    const sockaddr_in to = address_of(m_options.address, m_options.udp_port);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    const std::string m = probe_message("udp " + token);
    sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

bool RsyslogCollector::send_tcp_probe(const std::string& token) const {
    const sockaddr_in to = address_of(m_options.address, m_options.tcp_port);
    // Non-blocking, so that connect returns at once and the poll below sets the limit on waiting.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    bool sent = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) {
        // A connection to a device's address may take an ARP round: a second at most.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A failed connection also wakes the poll, so SO_ERROR has to tell whether it was made.
        if (poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            const std::string m = probe_message("tcp " + token);
            // The length in bytes goes before the message: the 41 bytes for the token "start-1"
            // are sent as "41 <14>1 ...".
            const std::string frame = std::to_string(m.size()) + ' ' + m; // octet counted
            // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a
            // SIGPIPE that would end the test. A partial send counts as not sent, and start()
            // tries again.
            sent = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
        }
    }
    close(fd);
    return sent;
}

bool RsyslogCollector::probes_arrived(const std::string& token) const {
    // The added line break lets the first line match like the others. Matching whole lines keeps
    // "start-1" from being found in "start-10".
    const std::string probes = "\n" + read_file(m_options.dir / "probes.txt");
    return probes.find("\nudp " + token + "\n") != std::string::npos &&
           probes.find("\ntcp " + token + "\n") != std::string::npos;
}

std::vector<CollectedMessage> RsyslogCollector::messages() const {
    const std::string text = read_file(messages_file());
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Text after the last line break is left out, as rsyslogd may still be writing that line.
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<CollectedMessage> out;
    // Only complete groups of four count: ten lines give two messages, and the other two wait for
    // a later call.
    for (std::size_t i = 0; i + 4 <= lines.size(); i += 4) {
        out.push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3]});
    }
    return out;
}

std::vector<CollectedMessage> RsyslogCollector::wait_for_messages(std::size_t count, std::chrono::seconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto got = messages();
    // The file is read anew in each round. At the bound the result may hold fewer messages than
    // asked for, and it may hold more at any time, so the caller has to check.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
        got = messages();
    }
    return got;
}

std::string RsyslogCollector::output() const {
    // What rsyslogd printed comes first, then its own log; either part is empty if its file does
    // not exist yet.
    return read_file(m_options.dir / "rsyslogd.out") + read_file(m_options.dir / "rsyslogd-internal.log");
}

} // namespace marovex::testing
