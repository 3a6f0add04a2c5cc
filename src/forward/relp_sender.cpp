#include "forward/relp_sender.h"

#include "relay/reconnect_backoff.h"

#include <QMetaObject>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdarg>
#include <cstring>

extern "C" {
#include <librelp.h>
}

namespace marovex::forward {
namespace {

using namespace std::chrono_literals;

// Seconds librelp waits for an answer (the window, the open and close commands), and for a
// connection.
constexpr unsigned kRelpTimeoutSeconds = 10;
constexpr int kRelpConnectSeconds = 5;
// With nothing to send for this long, the session is closed, for the last acknowledgements.
constexpr auto kIdleClose = 1s;

// librelp's own count of the frames its session has sent and not seen acknowledged, or -1. librelp
// tells it only to its debug printer (which it always calls), as it adds a frame to that list and
// as an acknowledgement takes one off; the acknowledgements come in order, so every message sent
// before the last `count` is acknowledged. A librelp that words these lines otherwise leaves it at
// -1, and the window alone says what is acknowledged.
thread_local int t_librelp_unacked = -1;
thread_local int t_librelp_added = 0; // frames added to that list

void relp_debug(char* format, ...) {
    const bool added = std::strncmp(format, "ADD sess %p unacked %d", 22) == 0;
    if (!added && std::strncmp(format, "DEL sess %p unacked %d", 22) != 0)
        return;
    t_librelp_added += added;
    va_list args;
    va_start(args, format);
    [[maybe_unused]] void* session = va_arg(args, void*);
    t_librelp_unacked = va_arg(args, int);
    va_end(args);
}

std::string reason(relpRetVal code) {
    switch (code) {
    case RELP_RET_SESSION_BROKEN:
        return "the session broke";
    case RELP_RET_TIMED_OUT:
        return "no answer within " + std::to_string(kRelpTimeoutSeconds) + " s";
    case RELP_RET_IO_ERR:
        return "connection refused or broken";
    case RELP_RET_RQD_FEAT_MISSING:
        return "the collector does not take syslog messages over RELP";
    case RELP_RET_INCOMPAT_OFFERS:
        return "the collector speaks another RELP version";
    default:
        break;
    }
    return "librelp error " + std::to_string(code);
}

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

unsigned char kSyslogCommand[] = "syslog";

} // namespace

RelpSender::RelpSender(const QHostAddress& address, quint16 port, std::string name, Notice notice,
                       std::size_t queue_bound, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_notice(std::move(notice)), m_queue(queue_bound),
      m_host(address.toString().toStdString()), m_port(std::to_string(port)),
      m_family(address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET) {
    m_worker = std::thread([this] { run(); });
}

RelpSender::~RelpSender() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void RelpSender::send(std::span<const std::uint8_t> message) {
    const std::uint64_t dropped = m_queue.dropped_total();
    m_queue.push(std::vector<std::uint8_t>(message.begin(), message.end()));
    // Nothing here is ever partly written, so a drop takes the oldest message.
    if (m_queue.dropped_total() != dropped)
        ++m_front;
    hand();
}

void RelpSender::hand() {
    std::uint64_t next = std::max(m_next_hand, m_front);
    const std::uint64_t end = m_front + m_queue.size();
    if (next >= end)
        return;
    {
        std::lock_guard lock(m_mutex);
        for (; next < end; ++next) {
            const auto bytes = m_queue.at(static_cast<std::size_t>(next - m_front));
            m_inbox.push_back({next, m_epoch, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        }
    }
    m_next_hand = end;
    m_wake.notify_one();
}

void RelpSender::acknowledged(std::uint64_t up_to) {
    while (m_front < up_to && !m_queue.empty()) {
        m_queue.written(m_queue.at(0).size());
        ++m_front;
    }
}

void RelpSender::broken(std::uint64_t epoch) {
    m_epoch = epoch;
    m_next_hand = m_front;
    hand();
}

void RelpSender::post_notice(const std::string& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (m_notice)
                m_notice(text);
        },
        Qt::QueuedConnection);
}

void RelpSender::run() {
    // A write to a collector that died fails with EPIPE in this thread instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    relpEngine_t* engine = nullptr;
    if (relpEngineConstruct(&engine) != RELP_RET_OK) {
        post_notice("cannot start librelp for " + m_name + "; lines are not forwarded");
        return;
    }
    relpEngineSetDbgprint(engine, relp_debug);
    relpEngineSetEnableCmd(engine, kSyslogCommand, eRelpCmdState_Required);

    relpClt_t* client = nullptr;
    relay::ReconnectBackoff backoff;
    bool failing = false;
    bool ever_connected = false;
    std::uint64_t epoch = 0;
    std::deque<std::uint64_t> unacked; // sent, and not known to be acknowledged
    std::string host = m_host;
    std::string port = m_port;

    // Everything still queued goes again, on the next session.
    auto start_over = [&] {
        ++epoch;
        unacked.clear();
        m_inbox.clear();
        QMetaObject::invokeMethod(
            this, [this, epoch] { broken(epoch); }, Qt::QueuedConnection);
    };
    auto acknowledge = [&](std::uint64_t up_to) {
        QMetaObject::invokeMethod(
            this, [this, up_to] { acknowledged(up_to); }, Qt::QueuedConnection);
    };
    auto outage = [&](const std::string& text) {
        if (!failing)
            post_notice(text);
        failing = true;
    };

    std::unique_lock lock(m_mutex);
    for (;;) {
        while (!m_inbox.empty() && m_inbox.front().epoch != epoch)
            m_inbox.pop_front();
        if (m_stop)
            break;
        if (m_inbox.empty()) {
            if (client && !unacked.empty()) {
                if (m_wake.wait_for(lock, kIdleClose, [&] { return m_stop || !m_inbox.empty(); }))
                    continue;
                // librelp's end of a session sends RELP's close, and reads the acknowledgements up
                // to its answer. All came when nothing is left unacknowledged but that close frame.
                lock.unlock();
                t_librelp_unacked = -1;
                t_librelp_added = 0;
                relpEngineCltDestruct(engine, &client);
                lock.lock();
                client = nullptr;
                m_connected = false;
                const int left = t_librelp_added > 0 ? 1 : 0;
                if (t_librelp_unacked >= 0 && t_librelp_unacked <= left)
                    acknowledge(unacked.back() + 1);
                else
                    start_over();
                unacked.clear();
                continue;
            }
            m_wake.wait(lock, [&] { return m_stop || !m_inbox.empty(); });
            continue;
        }
        if (!client) {
            const auto now = relay::ReconnectBackoff::Clock::now();
            if (!backoff.due(now)) {
                m_wake.wait_until(lock, backoff.next_attempt(), [&] { return m_stop; });
                continue;
            }
            lock.unlock();
            t_librelp_unacked = -1;
            relpRetVal code = relpEngineCltConstruct(engine, &client);
            if (code == RELP_RET_OK) {
                relpCltSetWindowSize(client, kRelpWindow);
                relpCltSetTimeout(client, kRelpTimeoutSeconds);
                relpCltSetConnTimeout(client, kRelpConnectSeconds);
                code = relpCltConnect(client, m_family, bytes_of(port), bytes_of(host));
                if (code != RELP_RET_OK) {
                    relpCltSetTimeout(client, 1);
                    relpEngineCltDestruct(engine, &client);
                    client = nullptr;
                }
            } else {
                client = nullptr;
            }
            lock.lock();
            if (!client) {
                backoff.failed(relay::ReconnectBackoff::Clock::now());
                outage("cannot connect to " + m_name + " (" + reason(code) + "); retrying, lines are queued");
                continue;
            }
            backoff.connected();
            m_connected = true;
            t_librelp_unacked = -1; // the open command's frame is no message of ours
            if (failing || !ever_connected)
                post_notice("connected to " + m_name);
            failing = false;
            ever_connected = true;
            continue;
        }
        Item item = std::move(m_inbox.front());
        m_inbox.pop_front();
        lock.unlock();
        const relpRetVal code = relpCltSendSyslog(client, item.bytes.data(), item.bytes.size());
        lock.lock();
        if (code != RELP_RET_OK) {
            lock.unlock();
            relpCltSetTimeout(client, 1);
            relpEngineCltDestruct(engine, &client);
            lock.lock();
            client = nullptr;
            m_connected = false;
            start_over();
            backoff.failed(relay::ReconnectBackoff::Clock::now());
            outage("connection to " + m_name + " lost (" + reason(code) + "); reconnecting, lines are queued");
            continue;
        }
        unacked.push_back(item.number);
        // At most a window's worth is unacknowledged, and at most what librelp counts.
        std::size_t keep = static_cast<std::size_t>(kRelpWindow);
        if (t_librelp_unacked >= 0)
            keep = std::min(keep, static_cast<std::size_t>(t_librelp_unacked));
        if (unacked.size() > keep) {
            std::uint64_t last = 0;
            while (unacked.size() > keep) {
                last = unacked.front();
                unacked.pop_front();
            }
            acknowledge(last + 1);
        }
    }
    lock.unlock();
    if (client) {
        relpCltSetTimeout(client, 2);
        relpEngineCltDestruct(engine, &client);
    }
    relpEngineDestruct(&engine);
}

} // namespace marovex::forward
