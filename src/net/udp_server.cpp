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

// The queue for the UI thread holds at most this many bytes of datagrams; beyond that the
// listener drops what arrives, as the kernel does with a full buffer (the UI thread would have
// stopped taking them for seconds).
constexpr std::size_t kMaxQueuedBytes = 64u << 20;

// Senders' texts are kept for this many addresses (a scan of spoofed senders must not grow it).
constexpr std::size_t kMaxSenderTexts = 4096;

} // namespace

UdpServer::UdpServer(const QString& object_name, quint16 port, QObject* parent)
    : QObject(parent), m_port(port), m_queued(std::make_unique<io::DatagramBatch>()),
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
            m_waker->clear(); // only the destructor wakes the listener
        if (!(ready & io::kReadable))
            continue;
        std::size_t read = kReadBatch;
        while (read == kReadBatch && !m_stop) {
            batch.clear();
            read = m_socket->receive(batch, kReadBatch);
            if (read == 0)
                break;
            bool post = false;
            {
                const std::lock_guard lock(m_mutex);
                io::DatagramBatch& queued = *m_queued;
                if (queued.empty()) {
                    std::swap(queued, batch);
                } else if (queued.bytes.size() + batch.bytes.size() <= kMaxQueuedBytes) {
                    const std::size_t base = queued.bytes.size();
                    queued.bytes.insert(queued.bytes.end(), batch.bytes.begin(), batch.bytes.end());
                    for (io::DatagramBatch::Entry entry : batch.entries) {
                        entry.offset += base;
                        queued.entries.push_back(entry);
                    }
                }
                post = !m_handling_posted;
                m_handling_posted = true;
            }
            if (post)
                QMetaObject::invokeMethod(
                    this, [this] { handle_queued(); }, Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(kGatherTime);
    }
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

void UdpServer::handle_queued() {
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        if (m_next >= m_taken->entries.size()) {
            m_taken->clear();
            m_next = 0;
            const std::lock_guard lock(m_mutex);
            if (m_queued->empty()) {
                m_handling_posted = false;
                return;
            }
            std::swap(m_taken, m_queued);
        }
        while (m_next < m_taken->entries.size()) {
            if (turn.elapsed() >= kHandleBudgetMs) {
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
