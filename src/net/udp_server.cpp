#include "net/udp_server.h"

#include "net/socket_io.h"
#include "net/udp_client.h"

#include <QElapsedTimer>

#include <chrono>
#include <stdexcept>

namespace marovex::net {

namespace {

// Time spent handing datagrams to the handler per turn of the event loop. A flood would otherwise
// keep the loop inside one call for as long as datagrams keep coming: no click, no paint and no
// memo append would run meanwhile. The rest waits for the next turn.
constexpr qint64 kHandleBudgetMs = 10;

// Datagrams taken off the socket per round of the listener before they are queued.
constexpr std::size_t kReadBatch = 256;

// After a round that found datagrams the listener lets more gather before it looks again: a
// steady stream then costs one wake-up of the listener and of the UI thread per this time rather
// than per datagram, and a lone datagram is not held back at all. The socket buffer holds far more
// than arrives meanwhile.
constexpr auto kGatherTime = std::chrono::milliseconds(1);

std::size_t queue_cost(std::size_t payload_bytes, std::size_t datagrams) {
    return payload_bytes + datagrams * kQueuedEntryBytes;
}

// Senders' texts are kept for this many addresses (a scan of spoofed senders must not grow it).
constexpr std::size_t kMaxSenderTexts = 4096;

} // namespace

UdpServer::UdpServer(const QString& object_name, quint16 port, QObject* parent)
    : UdpServer(object_name, port, kDefaultQueueBound, parent) {}

UdpServer::UdpServer(const QString& object_name, quint16 port, QueueBound bound, QObject* parent)
    : QObject(parent), m_port(port), m_bound(bound), m_queued(std::make_unique<io::DatagramBatch>()),
      m_taken(std::make_unique<io::DatagramBatch>()) {
    setObjectName(object_name);
}

UdpServer::~UdpServer() {
    if (m_listener.joinable()) {
        m_stop = true;
        m_waker->wake();
        m_listener.join();
    }
}

void UdpServer::bind() {
    // Every IPv4 address rather than a dual-stack socket, so senders read as a.b.c.d, not
    // ::ffff:a.b.c.d.
    m_socket = std::make_unique<io::DatagramSocket>(m_port, kReceiveBufferBytes,
                                                    "Could not bind socket. Address and port are already in use.");
    m_waker = std::make_unique<io::Waker>();
    m_listener = std::thread([this] { listen(); });
}

void UdpServer::listen() {
    io::DatagramBatch batch;
    while (!m_stop) {
        const unsigned ready = m_socket->wait(*m_waker);
        if (ready & io::kWoken)
            m_waker->clear(); // the destructor, or drain() asking for a round
        if (!(ready & (io::kReadable | io::kWoken)))
            continue;
        std::size_t read = kReadBatch;
        while (read == kReadBatch && !m_stop) {
            batch.clear();
            read = m_socket->receive(batch, kReadBatch);
            m_kernel_drops = m_socket->kernel_drops();
            if (read == 0)
                break;
            bool post = false;
            {
                const std::lock_guard lock(m_mutex);
                enqueue(batch);
                post = !m_handling_posted && !m_queued->empty();
                m_handling_posted = m_handling_posted || post;
            }
            if (post)
                QMetaObject::invokeMethod(
                    this, [this] { handle_queued(); }, Qt::QueuedConnection);
        }
        {
            // The socket was found empty: what had arrived before this round is queued.
            const std::lock_guard lock(m_mutex);
            ++m_rounds;
        }
        std::this_thread::sleep_for(kGatherTime);
    }
}

void UdpServer::enqueue(io::DatagramBatch& batch) {
    io::DatagramBatch& queued = *m_queued;
    const std::size_t cost = queue_cost(batch.bytes.size(), batch.entries.size());
    if (m_backlog_datagrams + batch.entries.size() <= m_bound.datagrams && m_backlog_bytes + cost <= m_bound.bytes) {
        m_backlog_datagrams += batch.entries.size();
        m_backlog_bytes += cost;
        if (queued.empty()) {
            std::swap(queued, batch);
            return;
        }
        const std::size_t base = queued.bytes.size();
        queued.bytes.insert(queued.bytes.end(), batch.bytes.begin(), batch.bytes.end());
        for (io::DatagramBatch::Entry entry : batch.entries) {
            entry.offset += base;
            queued.entries.push_back(entry);
        }
        return;
    }
    // Near the bound: datagram by datagram, each that fits, in order; the rest is counted.
    std::uint64_t dropped = 0;
    for (io::DatagramBatch::Entry entry : batch.entries) {
        const std::size_t one = queue_cost(entry.size, 1);
        if (m_backlog_datagrams + 1 > m_bound.datagrams || m_backlog_bytes + one > m_bound.bytes) {
            ++dropped;
            continue;
        }
        m_backlog_datagrams += 1;
        m_backlog_bytes += one;
        const std::size_t offset = queued.bytes.size();
        queued.bytes.insert(queued.bytes.end(), batch.bytes.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                            batch.bytes.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.size));
        entry.offset = offset;
        queued.entries.push_back(entry);
    }
    m_queue_drops += dropped;
}

const QString& UdpServer::sender_text(std::uint32_t address) {
    auto found = m_sender_texts.find(address);
    if (found != m_sender_texts.end())
        return found->second;
    if (m_sender_texts.size() >= kMaxSenderTexts)
        m_sender_texts.clear();
    const QString text = QStringLiteral("%1.%2.%3.%4")
                             .arg(address >> 24)
                             .arg((address >> 16) & 0xFF)
                             .arg((address >> 8) & 0xFF)
                             .arg(address & 0xFF);
    return m_sender_texts.emplace(address, text).first->second;
}

bool UdpServer::has_backlog() const {
    const std::lock_guard lock(m_mutex);
    return !m_queued->empty() || m_next < m_taken->entries.size();
}

void UdpServer::drain(std::chrono::milliseconds bound) {
    if (!m_listener.joinable())
        return;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::uint64_t first_round = 0;
    {
        const std::lock_guard lock(m_mutex);
        first_round = m_rounds;
    }
    for (;;) {
        m_waker->wake();
        handle_queued(false);
        {
            // Done once a whole round of the listener began after this call and found the
            // socket empty, and what it queued has been handed on.
            const std::lock_guard lock(m_mutex);
            if (m_rounds >= first_round + 2 && m_queued->empty())
                return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void UdpServer::handle_queued(bool budgeted) {
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        if (m_next >= m_taken->entries.size()) {
            const std::size_t handled = m_taken->entries.size();
            const std::size_t cost = queue_cost(m_taken->bytes.size(), handled);
            m_taken->clear();
            m_next = 0;
            const std::lock_guard lock(m_mutex);
            m_backlog_datagrams -= handled;
            m_backlog_bytes -= cost;
            if (m_queued->empty()) {
                m_handling_posted = false;
                return;
            }
            std::swap(m_taken, m_queued);
        }
        while (m_next < m_taken->entries.size()) {
            if (budgeted && turn.elapsed() >= kHandleBudgetMs) {
                // The rest at the next turn, after what else waits (clicks, paints, timers).
                QMetaObject::invokeMethod(
                    this, [this] { handle_queued(); }, Qt::QueuedConnection);
                return;
            }
            const io::DatagramBatch::Entry& entry = m_taken->entries[m_next++];
            ReceivedDatagram datagram;
            datagram.bytes = QByteArray(reinterpret_cast<const char*>(m_taken->bytes.data() + entry.offset),
                                        static_cast<qsizetype>(entry.size));
            if (entry.sender != 0 || entry.sender_port != 0)
                datagram.sender = sender_text(entry.sender);
            datagram.sender_port = entry.sender_port;
            datagram.local_port = m_port;
            if (!m_handler)
                continue;
            try {
                m_handler(datagram);
            } catch (...) {
                // An error while handling a device's datagram is dropped; the server goes on.
            }
        }
    }
}

} // namespace marovex::net
