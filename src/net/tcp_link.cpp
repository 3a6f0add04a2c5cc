#include "net/tcp_link.h"

#include "base/ipv4_text.h"
#include "net/socket_io.h"

#include <algorithm>
#include <chrono>

namespace marovex::net {

namespace {

// A connect that has not completed after this long is given up, as Qt's sockets do.
constexpr std::chrono::milliseconds kConnectTimeout{30000};
// Room for one read: far more than the link ever carries at once (one byte per block).
constexpr std::size_t kReadBytes = 65536;

// A name is looked up on a helper thread of its own, so that a close or a new open need not wait
// for a slow resolver; until then the link's thread checks every so often whether it still
// wants the answer.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<std::uint32_t> addresses;
};
constexpr std::chrono::milliseconds kLookupCheck{50};

} // namespace

TcpLink::TcpLink(QObject* parent) : QObject(parent), m_waker(std::make_unique<io::Waker>()) {
    setObjectName(QStringLiteral("cst_tcp"));
}

TcpLink::~TcpLink() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_link;
        m_state = State::Unconnected;
        if (m_socket)
            m_socket->shutdown();
    }
    m_waker->wake();
    m_command.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TcpLink::set_listener(Listener* listener) {
    const std::lock_guard lock(m_listener_mutex);
    m_listener = listener;
}

void TcpLink::start_thread() {
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void TcpLink::open(const QString& host, quint16 port) {
    {
        const std::lock_guard lock(m_mutex);
        // (A link whose socket the peer closed is not under way, whatever the state says.)
        const bool under_way = m_state == State::Connecting || (m_state == State::Connected && m_socket);
        if (under_way && host == m_host && port == m_port)
            return;
        ++m_link;
        if (m_socket)
            m_socket->shutdown(); // the thread closes it when it takes up the new link
        m_pending.clear();
        m_pending_at = 0;
        m_host = host;
        m_port = port;
        m_open_wanted = true;
        m_state = State::Connecting;
        start_thread();
    }
    m_waker->wake();
    m_command.notify_all();
}

void TcpLink::close() {
    {
        const std::lock_guard lock(m_mutex);
        ++m_link;
        if (m_socket)
            m_socket->shutdown();
        m_pending.clear();
        m_pending_at = 0;
        m_open_wanted = false;
        m_state = State::Unconnected;
    }
    m_waker->wake();
    m_command.notify_all();
}

bool TcpLink::active() const {
    const std::lock_guard lock(m_mutex);
    return m_state != State::Unconnected;
}

bool TcpLink::connected() const {
    const std::lock_guard lock(m_mutex);
    return m_state == State::Connected;
}

unsigned TcpLink::current_link() const {
    const std::lock_guard lock(m_mutex);
    return m_link;
}

bool TcpLink::current(unsigned link) const { return link == m_link && !m_stop; }

qint64 TcpLink::send(const QByteArray& bytes) {
    return send(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
}

qint64 TcpLink::send(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(m_mutex);
    if (m_state != State::Connected || !m_socket || bytes.empty())
        return 0;
    std::size_t sent = 0;
    if (m_pending.empty()) {
        // Straight to the socket: each block waits for its acknowledgement, so any detour (a
        // buffer, a wake-up of another thread) would be paid once per block.
        const std::ptrdiff_t n = m_socket->send(bytes.data(), bytes.size());
        if (n == io::StreamSocket::kFailed) {
            // A send error closes the link; the thread then reports it closed.
            m_socket->shutdown();
            m_waker->wake();
            return 0;
        }
        sent = static_cast<std::size_t>(n);
    }
    if (sent < bytes.size()) {
        m_pending.insert(m_pending.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
        m_waker->wake(); // the thread waits for room and sends the rest
    }
    return static_cast<qint64>(bytes.size());
}

void TcpLink::flush_pending() {
    while (m_socket && m_pending_at < m_pending.size()) {
        const std::ptrdiff_t n = m_socket->send(m_pending.data() + m_pending_at, m_pending.size() - m_pending_at);
        if (n == io::StreamSocket::kFailed) {
            m_socket->shutdown();
            break;
        }
        if (n == 0) {
            // What went out already is dropped from the front now and then, not at every send.
            if (m_pending_at * 2 > m_pending.size()) {
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pending_at));
                m_pending_at = 0;
            }
            return;
        }
        m_pending_at += static_cast<std::size_t>(n);
    }
    m_pending.clear();
    m_pending_at = 0;
}

// ---- The link's thread

void TcpLink::run() {
    std::unique_lock lock(m_mutex);
    unsigned taken_up = 0; // the link number the thread worked on last
    while (!m_stop) {
        if (m_link == taken_up) {
            m_command.wait(lock);
            continue;
        }
        taken_up = m_link;
        m_socket.reset(); // the socket of an earlier link, shut down already
        if (!m_open_wanted)
            continue;
        const std::string host = m_host.toStdString();
        const quint16 port = m_port;
        lock.unlock();
        connect_link(taken_up, host, port);
        lock.lock();
    }
    m_socket.reset();
}

void TcpLink::connect_link(unsigned link, const std::string& host, quint16 port) {
    std::vector<std::uint32_t> addresses;
    if (const auto dotted = base::parse_dotted_ipv4(host)) {
        addresses = {*dotted};
    } else {
        auto lookup = std::make_shared<Lookup>();
        std::thread([lookup, host] {
            std::vector<std::uint32_t> found = io::resolve_ipv4(host);
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->done = true;
            lookup->done_cv.notify_all();
        }).detach();
        std::unique_lock lock(lookup->mutex);
        while (!lookup->done) {
            lookup->done_cv.wait_for(lock, kLookupCheck);
            const std::lock_guard state(m_mutex);
            if (!current(link))
                return;
        }
        addresses = lookup->addresses;
    }

    // Each address in turn, as Qt's sockets try them.
    for (const std::uint32_t address : addresses) {
        auto socket = std::make_unique<io::StreamSocket>();
        if (!socket->start_connect(address, port))
            continue;
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        bool up = false;
        for (;;) {
            {
                const std::lock_guard lock(m_mutex);
                if (!current(link))
                    return;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const unsigned ready = socket->wait(true, *m_waker, static_cast<int>(left.count()));
            if (ready & io::kWoken)
                m_waker->clear();
            if (ready & io::kWritable) {
                up = socket->connect_succeeded();
                break;
            }
        }
        if (!up)
            continue;
        {
            const std::lock_guard lock(m_mutex);
            if (!current(link))
                return;
            m_socket = std::move(socket);
            m_state = State::Connected;
        }
        deliver_connected(link);
        receive_loop(link);
        return;
    }
    // Refused, unreachable, timed out or not found: the link is simply not up (no event).
    const std::lock_guard lock(m_mutex);
    if (current(link))
        m_state = State::Unconnected;
}

void TcpLink::receive_loop(unsigned link) {
    std::vector<std::uint8_t> buffer(kReadBytes);
    io::StreamSocket* socket = nullptr;
    for (;;) {
        bool want_write = false;
        {
            const std::lock_guard lock(m_mutex);
            if (!current(link))
                return; // closed or replaced here: no event
            socket = m_socket.get();
            want_write = !m_pending.empty();
        }
        const unsigned ready = socket->wait(want_write, *m_waker, -1);
        if (ready & io::kWoken)
            m_waker->clear();
        if (ready & io::kWritable) {
            const std::lock_guard lock(m_mutex);
            if (current(link))
                flush_pending();
        }
        if (!(ready & io::kReadable))
            continue;
        const std::ptrdiff_t n = socket->receive(buffer.data(), buffer.size());
        if (n == io::StreamSocket::kWouldBlock)
            continue;
        if (n > 0) {
            deliver_data(link, std::span(buffer.data(), static_cast<std::size_t>(n)));
            continue;
        }
        // Closed by the peer, or an error (a send error shut the socket down).
        bool report = false;
        {
            const std::lock_guard lock(m_mutex);
            report = current(link);
            if (report) {
                m_pending.clear();
                m_pending_at = 0;
                m_socket.reset();
            }
        }
        if (report) {
            deliver_closed(link);
            // On the link's own (UI) thread the link turns inactive only after what the listener
            // queued there for this event, as a socket of that thread would show it.
            QMetaObject::invokeMethod(
                this,
                [this, link] {
                    const std::lock_guard lock(m_mutex);
                    if (link == m_link && m_state == State::Connected)
                        m_state = State::Unconnected;
                },
                Qt::QueuedConnection);
        }
        return;
    }
}

void TcpLink::deliver_connected(unsigned link) {
    const std::lock_guard lock(m_listener_mutex);
    if (m_listener)
        m_listener->link_connected(link);
}

void TcpLink::deliver_data(unsigned link, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(m_listener_mutex);
    if (m_listener)
        m_listener->link_data(link, bytes);
}

void TcpLink::deliver_closed(unsigned link) {
    const std::lock_guard lock(m_listener_mutex);
    if (m_listener)
        m_listener->link_closed(link);
}

} // namespace marovex::net
