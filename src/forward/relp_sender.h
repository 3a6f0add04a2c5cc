#pragma once

// Acknowledged delivery to a collector over RELP, with librelp (Linux).
//
// Messages wait in the bounded queue of this thread (past the bound the oldest are dropped and
// counted, as for TCP) and leave it only once the collector has acknowledged them. librelp's client
// blocks, so a worker thread of our own runs it: this thread hands it copies of the queued
// messages, numbered, and the worker reports back up to which number the collector has
// acknowledged, and when the session broke. librelp keeps at most kRelpWindow messages
// unacknowledged (the session's window): once a message has been sent, every message sent
// kRelpWindow places before it has been acknowledged; librelp's own count of unacknowledged frames,
// where it tells it, narrows that down. After a second without lines the session is closed, and
// the acknowledgements that librelp reads up to the answer to RELP's close settle the last
// messages; the next line opens a new session. The queue never lets a line go early: when the
// session breaks or its close is not answered, every message still queued goes again on the next
// one, so a collector that dies may receive a line twice, never none.

#include "forward/syslog_forwarder.h"
#include "relay/forward_queue.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marovex::forward {

inline constexpr int kRelpWindow = 128;

class RelpSender : public QObject, public SyslogForwarder {
    Q_OBJECT
public:
    RelpSender(const QHostAddress& address, quint16 port, std::string name, Notice notice,
               std::size_t queue_bound = relay::kDefaultQueueBound, QObject* parent = nullptr);
    ~RelpSender() override;

    void send(std::span<const std::uint8_t> message) override;
    relay::ForwardQueue& queue() override { return m_queue; }
    bool connected() const override { return m_connected.load(); }

private:
    struct Item {
        std::uint64_t number;
        std::uint64_t epoch;
        std::vector<std::uint8_t> bytes;
    };

    void hand();                               // queued messages not yet handed, to the worker
    void acknowledged(std::uint64_t up_to);    // numbers below `up_to` are acknowledged
    void broken(std::uint64_t epoch);          // hand everything queued again, for this epoch
    void post_notice(const std::string& text); // from the worker, to this thread
    void run();                                // the worker

    std::string m_name;
    Notice m_notice;
    relay::ForwardQueue m_queue;
    std::uint64_t m_front = 0;     // the number of the queue's oldest message
    std::uint64_t m_next_hand = 0; // the number of the next message to hand over
    std::uint64_t m_epoch = 0;     // of this thread's hand-overs

    // Shared with the worker.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_inbox;
    bool m_stop = false;
    std::atomic<bool> m_connected{false};

    std::string m_host;
    std::string m_port;
    int m_family;
    std::thread m_worker;
};

} // namespace marovex::forward
