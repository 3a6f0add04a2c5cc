#pragma once

// Pieces for end-to-end tests on the private test LAN of scripts/testlan: a test program that
// moves itself onto a LAN of its own, simulated devices that a test starts and stops, programs run
// in a device's network, and the figures that a long run watches (memory, the kernel's UDP drops).
// Linux only, like the LAN.

#include "netns.h"
#include "run_until.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::testing {

// The device namespaces and addresses of the LAN this process runs in (dev1 is 192.168.1.201).
inline QStringList lan_words(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? QString::fromLatin1(value).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{};
}
inline QStringList lan_namespaces() { return lan_words("TESTLAN_NAMESPACES"); }
inline QStringList lan_devices() { return lan_words("TESTLAN_DEVICES"); }

// True inside the PC's namespace of scripts/testlan.
inline bool inside_test_lan() { return std::getenv("TESTLAN_PC") != nullptr && in_private_network(); }

// Runs the calling test program again as the PC of a LAN of its own, unless it runs there already
// or only lists its tests: `testlan` is scripts/testlan, `lan_args` its options before "--".
// Exits with 77 (skipped) when the machine gives no private network; never returns otherwise
// unless the program is inside the LAN.
inline void enter_test_lan_or_skip(int argc, char** argv, const std::string& testlan,
                                   const std::vector<std::string>& lan_args) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests"))
            return; // listing opens no socket
    if (inside_test_lan())
        return;
    constexpr const char* kAgain = "MAROVEX_TEST_LAN_ENTERED";
    if (std::getenv(kAgain)) {
        std::fprintf(stderr, "the test LAN did not give this program a private network of its own\n");
        std::exit(1);
    }
    setenv(kAgain, "1", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink /proc/self/exe");
        std::exit(1);
    }
    self[n] = '\0';
    std::vector<std::string> words{testlan};
    words.insert(words.end(), lan_args.begin(), lan_args.end());
    words.push_back("--");
    words.push_back(self);
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror(("cannot run " + testlan).c_str());
    std::exit(1);
}

// A program started in the network namespace `ns` ("dev1") of the LAN, or in the PC's when empty.
inline void start_in_namespace(QProcess& process, const QString& ns, const QString& program, const QStringList& args) {
    if (ns.isEmpty()) {
        process.start(program, args);
    } else {
        process.start(QStringLiteral("ip"),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args);
    }
}

// Runs `ip ARGS...` to its end; true when it succeeded.
inline bool ip(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("ip"), args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// "key=value" lines as a map (the simulator's and the flood tool's summaries).
inline std::map<std::string, std::string> parse_summary(const QByteArray& text) {
    std::map<std::string, std::string> summary;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            summary[line.left(eq).trimmed().toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    return summary;
}

inline long long summary_number(const std::map<std::string, std::string>& summary, const std::string& key) {
    const auto found = summary.find(key);
    return found == summary.end() ? -1 : std::atoll(found->second.c_str());
}

// One marovex-devsim that a test starts and stops itself, in a device namespace of the LAN, on
// an address of its own bound exactly (so that it runs beside the device that scripts/testlan
// started there, when that one is bound exactly too).
class SimulatedDevice {
public:
    SimulatedDevice(QString devsim, QString ns, QString address, QString summary_path)
        : m_devsim(std::move(devsim)), m_ns(std::move(ns)), m_address(std::move(address)),
          m_summary_path(std::move(summary_path)) {}
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;
    ~SimulatedDevice() { stop(); }

    // Adds the address to the namespace's interface (once) and starts the simulator with `args`;
    // true when it listens on its upgrade port.
    bool start(const QStringList& args) {
        stop();
        ip({QStringLiteral("-n"), m_ns, QStringLiteral("addr"), QStringLiteral("replace"),
            m_address + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("eth0")});
        QFile::remove(m_summary_path);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start_in_namespace(m_process, m_ns, m_devsim,
                           QStringList{QStringLiteral("--addr"), m_address, QStringLiteral("--bind-exact"),
                                       QStringLiteral("--quiet"), QStringLiteral("--summary"), m_summary_path} +
                               args);
        if (!m_process.waitForStarted(5000))
            return false;
        // The simulator opens its upgrade port last.
        for (int i = 0; i < 200; ++i) {
            if (listening())
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            usleep(10000);
        }
        return false;
    }

    // Stops the simulator (SIGTERM) and returns its summary; empty when it was not running.
    std::map<std::string, std::string> stop() {
        if (m_process.state() == QProcess::NotRunning)
            return {};
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        QFile file(m_summary_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return parse_summary(file.readAll());
    }

    const QString& address() const { return m_address; }

private:
    bool listening() const {
        QProcess process;
        process.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), m_ns,
                                             QStringLiteral("cat"), QStringLiteral("/proc/net/tcp")});
        if (!process.waitForFinished(5000))
            return false;
        // "local_address" of a LISTEN (0A) socket on port 1234 (04D2).
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(":04D2") && fields[3] == "0A")
                return true;
        }
        return false;
    }

    QString m_devsim, m_ns, m_address, m_summary_path;
    QProcess m_process;
};

// A tmpfs over `dir` for the life of the object (the executable's directory, say, so that the
// tool's "log" directory is the test's alone and goes with it). Mounts are private to the test
// LAN's mount namespace: nothing outside this process's LAN sees them.
class ScopedTmpfs {
public:
    explicit ScopedTmpfs(QString dir, const char* options = "size=64m") : m_dir(std::move(dir)) {
        if (mount("marovex-test", path(), "tmpfs", 0, options) == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    ~ScopedTmpfs() {
        if (m_mounted)
            umount2(path(), MNT_DETACH);
    }

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    bool set_read_only(bool read_only) {
        return mount(nullptr, path(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    const char* path() {
        m_bytes = m_dir.toLocal8Bit();
        return m_bytes.constData();
    }

    QString m_dir;
    QByteArray m_bytes;
    bool m_mounted = false;
    std::string m_error;
};

// Resident memory of this process in kB (VmRSS), -1 when unknown.
inline long long resident_kb() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Datagrams that the kernel of this network namespace dropped for a full receive buffer
// (RcvbufErrors of /proc/net/snmp), -1 when unknown.
inline long long udp_receive_buffer_drops() {
    QFile file(QStringLiteral("/proc/net/snmp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArray> names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("Udp:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype at = names.indexOf("RcvbufErrors");
        return at > 0 && at < fields.size() ? fields[at].toLongLong() : -1;
    }
    return -1;
}

// The bytes waiting in the receive queue of each UDP socket of this network namespace that is
// bound to one of `ports` (rx_queue of /proc/net/udp). Plain C++: a thread of its own may ask.
inline std::vector<long long> udp_receive_queues(const std::vector<quint16>& ports) {
    std::vector<long long> queues;
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line); // the heading
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, tx_rx;
        fields >> slot >> local >> remote >> state >> tx_rx;
        const auto colon = local.find(':');
        const auto queue_colon = tx_rx.find(':');
        if (colon == std::string::npos || queue_colon == std::string::npos)
            continue;
        const auto port = static_cast<quint16>(std::stoul(local.substr(colon + 1), nullptr, 16));
        if (std::find(ports.begin(), ports.end(), port) != ports.end())
            queues.push_back(std::stoll(tx_rx.substr(queue_colon + 1), nullptr, 16));
    }
    return queues;
}

} // namespace marovex::testing
