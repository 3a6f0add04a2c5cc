#include "net/udp_server.h"

#include "net/socket_io.h"
#include "net/udp_client.h"

#include <QElapsedTimer>

#include <chrono>
#include <cstring>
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

// Handed-on chunks kept for the listener to read into again.
constexpr std::size_t kMaxSpareChunks = 8;

std::size_t queue_cost(std::size_t payload_bytes, std::size_t datagrams) {
    return payload_bytes + datagrams * kQueuedEntryBytes;
}

// Senders' texts are kept for this many addresses (a scan of spoofed senders must not grow it).
constexpr std::size_t kMaxSenderTexts = 4096;

} // namespace

UdpServer::UdpServer(const QString& object_name, quint16 port, QObject* parent)
    : UdpServer(object_name, port, kDefaultQueueBound, parent) {}

UdpServer::UdpServer(const QString& object_name, quint16 port, QueueBound bound, QObject* parent)
    : QObject(parent), m_port(port), m_bound(bound), m_taken(std::make_unique<io::DatagramBatch>()) {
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
    Chunk batch = std::make_unique<io::DatagramBatch>();
    while (!m_stop) {
        const unsigned ready = m_socket->wait(*m_waker);
        if (ready & io::kWoken)
            m_waker->clear(); // the destructor, or drain() asking for a round
        if (!(ready & (io::kReadable | io::kWoken)))
            continue;
        std::size_t read = kReadBatch;
        while (read == kReadBatch && !m_stop) {
            batch->clear();
            read = m_socket->receive(*batch, kReadBatch);
            m_kernel_drops = m_socket->kernel_drops();
            if (read == 0)
                break;
            bool post = false;
            {
                const std::lock_guard lock(m_mutex);
                enqueue(batch);
                post = !m_handling_posted && !m_queued.empty();
                m_handling_posted = m_handling_posted || post;
                if (!batch && !m_spare.empty()) {
                    batch = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            if (!batch)
                batch = std::make_unique<io::DatagramBatch>();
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

void UdpServer::enqueue(Chunk& batch) {
    // A chunk goes into the queue as it was read: no copy, and no reallocation of a large buffer
    // that would keep the listener from the socket meanwhile.
    const std::size_t cost = queue_cost(batch->bytes.size(), batch->entries.size());
    if (m_backlog_datagrams + batch->entries.size() > m_bound.datagrams || m_backlog_bytes + cost > m_bound.bytes) {
        // Near the bound: each datagram that fits, in order, moved to the front of the chunk; the
        // rest is counted.
        std::uint64_t dropped = 0;
        std::size_t kept = 0;
        std::size_t kept_bytes = 0;
        for (io::DatagramBatch::Entry entry : batch->entries) {
            const std::size_t one = queue_cost(entry.size, 1);
            if (m_backlog_datagrams + kept + 1 > m_bound.datagrams ||
                m_backlog_bytes + queue_cost(kept_bytes, kept) + one > m_bound.bytes) {
                ++dropped;
                continue;
            }
            if (entry.size > 0) // empty datagrams may leave the buffer without storage
                std::memmove(batch->bytes.data() + kept_bytes, batch->bytes.data() + entry.offset, entry.size);
            entry.offset = kept_bytes;
            batch->entries[kept++] = entry;
            kept_bytes += entry.size;
        }
        batch->entries.resize(kept);
        batch->bytes.resize(kept_bytes);
        m_queue_drops += dropped;
        if (kept == 0)
            return;
    }
    m_backlog_datagrams += batch->entries.size();
    m_backlog_bytes += queue_cost(batch->bytes.size(), batch->entries.size());
    m_queued.push_back(std::move(batch));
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
    return !m_queued.empty() || m_next < m_taken->entries.size();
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
            if (m_rounds >= first_round + 2 && m_queued.empty())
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
            if (m_queued.empty()) {
                m_handling_posted = false;
                return;
            }
            if (m_spare.size() < kMaxSpareChunks)
                m_spare.push_back(std::move(m_taken));
            m_taken = std::move(m_queued.front());
            m_queued.pop_front();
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
