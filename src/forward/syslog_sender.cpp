/*
 * Forwards queued messages over UDP, TCP or TLS from the Qt event loop. send() queues a message
 * and pump() writes what the transport takes, marking bytes as written only after a write accepted
 * them. For streams, connect_now, tcp_connected and lose form a cycle paced by the backoff: lose
 * rewinds the queue and arranges the next attempt, and tcp_connected pumps what waited meanwhile.
 * m_failing spans an outage and limits it to one notice; m_closing marks aborts made here, whose
 * socket signals must not count as losses.
 */
#include "forward/syslog_sender.h"

#include "net/direct_send.h"
#include "relay/octet_framing.h"

#include <chrono>
#include <stdexcept>

namespace marovex::forward {

namespace {

// Bytes handed to the kernel in one call at most.
constexpr std::size_t kWriteChunkBytes = 64 * 1024;
// When the socket has no room, or a datagram is refused (no route yet, buffers full).
constexpr int kRetryMs = 20;
constexpr int kUdpRetryMs = 500;
// Runs from connect_now to tcp_connected, so for TLS it covers the handshake as well as the TCP
// connection.
constexpr int kConnectLimitMs = 5000;
// Bytes that may wait inside the TLS socket: what a lost connection can take with it.
constexpr qint64 kTlsPendingBytes = 64 * 1024;

// Monotonic, so a change of the system time neither shortens nor stretches the backoff.
std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

} // namespace

SyslogSender::SyslogSender(relay::Transport transport, const QHostAddress& address, quint16 port, std::string name,
                           Notice notice, std::size_t queue_bound, QObject* parent)
    : QObject(parent), m_transport(transport), m_address(address), m_port(port), m_name(std::move(name)),
      m_notice(std::move(notice)), m_queue(queue_bound) {
    // Never a plain stream for a scheme that promises more.
    if (transport != relay::Transport::udp && transport != relay::Transport::tcp)
        throw std::invalid_argument("SyslogSender: udp or tcp only without TLS settings");
    start_stream();
}

SyslogSender::SyslogSender(const QHostAddress& address, quint16 port, std::string name, TlsSettings tls, Notice notice,
                           std::size_t queue_bound, QObject* parent)
    : QObject(parent), m_transport(relay::Transport::tls), m_address(address), m_port(port), m_name(std::move(name)),
      m_notice(std::move(notice)), m_queue(queue_bound), m_tls(std::move(tls)) {
    // The configuration and the peer name must be in place before start_stream, which begins
    // connecting at once.
    m_tcp.setSslConfiguration(m_tls->configuration);
    m_tcp.setPeerVerifyName(m_tls->peer_name);
    // The certificate problems, kept for the error that ends the handshake: they name the reason.
    connect(&m_tcp, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        m_tls_refusal = texts.join(QStringLiteral("; "));
    });
    connect(&m_tcp, &QSslSocket::encrypted, this, [this] { tcp_connected(); });
    connect(&m_tcp, &QSslSocket::bytesWritten, this, [this] {
        if (!m_retry.isActive())
            pump();
    });
    start_stream();
}

void SyslogSender::start_stream() {
    m_retry.setSingleShot(true);
    m_reconnect.setSingleShot(true);
    m_connect_limit.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { pump(); });
    // UDP has no connection to open or lose, so m_retry is the one timer it needs.
    if (m_transport == relay::Transport::udp)
        return;
    connect(&m_reconnect, &QTimer::timeout, this, [this] { connect_now(); });
    connect(&m_connect_limit, &QTimer::timeout, this,
            [this] { lose(QStringLiteral("no connection within %1 s").arg(kConnectLimitMs / 1000)); });
    // With TLS, `connected` comes before the handshake; there the constructor ties tcp_connected
    // to `encrypted` instead.
    if (!m_tls)
        connect(&m_tcp, &QTcpSocket::connected, this, [this] { tcp_connected(); });
    connect(&m_tcp, &QTcpSocket::disconnected, this, [this] {
        if (!m_closing)
            lose(QStringLiteral("closed by the collector"));
    });
    connect(&m_tcp, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_closing)
            return;
        if (error == QAbstractSocket::SslHandshakeFailedError && !m_tls_refusal.isEmpty())
            lose(QStringLiteral("the collector's certificate was refused: ") + m_tls_refusal);
        else
            lose(m_tcp.errorString());
    });
    // A syslog collector sends nothing back; whatever comes is read and dropped.
    connect(&m_tcp, &QTcpSocket::readyRead, this, [this] { m_tcp.readAll(); });
    connect_now();
}

SyslogSender::~SyslogSender() {
    // Stays true: a signal from abort() would otherwise reach lose(), which starts a new
    // connection.
    m_closing = true;
    m_tcp.abort();
}

bool SyslogSender::connected() const {
    if (m_transport == relay::Transport::udp)
        return true;
    return m_tcp.state() == QAbstractSocket::ConnectedState && (!m_tls || m_tcp.isEncrypted());
}

void SyslogSender::send(std::span<const std::uint8_t> message) {
    // A datagram marks its own end, but a stream does not, so there each message is framed with
    // its length before it is queued.
    if (m_transport == relay::Transport::udp)
        m_queue.push(std::vector<std::uint8_t>(message.begin(), message.end()));
    else
        m_queue.push(relay::frame_octet_counted(message));
    // A running m_retry means the last write found no room or was refused, so the message waits
    // for the timer. On a stream without a connection pump() does nothing, and tcp_connected sends
    // the message later.
    if (!m_retry.isActive())
        pump();
}

void SyslogSender::pump() {
    if (m_transport == relay::Transport::udp)
        pump_udp();
    else if (m_tls)
        pump_tls();
    else
        pump_tcp();
}

// Only once the session is encrypted, and so verified: before that nothing is written at all.
void SyslogSender::pump_tls() {
    if (!connected())
        return;
    while (!m_queue.empty()) {
        // Tested before each write, so the last chunk may take the total past the limit.
        if (m_tcp.bytesToWrite() + m_tcp.encryptedBytesToWrite() >= kTlsPendingBytes)
            return; // bytesWritten pumps again
        const std::vector<std::uint8_t> bytes = m_queue.unsent_bytes(kWriteChunkBytes);
        const qint64 taken =
            m_tcp.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        if (taken < 0) {
            lose(m_tcp.errorString());
            return;
        }
        m_queue.written(static_cast<std::size_t>(taken));
    }
}

void SyslogSender::pump_udp() {
    while (!m_queue.empty()) {
        const auto message = m_queue.unsent();
        const qint64 sent = m_udp.writeDatagram(reinterpret_cast<const char*>(message.data()),
                                                static_cast<qint64>(message.size()), m_address, m_port);
        // The message is not marked as written, so the same one is tried again after 500 ms, ahead
        // of the later ones.
        if (sent != static_cast<qint64>(message.size())) {
            outage("cannot send to " + m_name + " (" + m_udp.errorString().toStdString() + "); lines are queued");
            m_retry.start(kUdpRetryMs);
            return;
        }
        m_queue.written(message.size());
        if (m_failing) // the notice's text is made only after an outage, not for every line
            recovered("sending to " + m_name + " again");
    }
}

void SyslogSender::pump_tcp() {
    if (m_tcp.state() != QAbstractSocket::ConnectedState)
        return;
    const qintptr descriptor = m_tcp.socketDescriptor();
    // A collector that went away has closed its end; writing on would only feed a reset and lose
    // what the kernel takes meanwhile.
    if (net::peer_closed(descriptor)) {
        lose(QStringLiteral("closed by the collector"));
        return;
    }
    while (!m_queue.empty()) {
        const std::vector<std::uint8_t> bytes = m_queue.unsent_bytes(kWriteChunkBytes);
        const qint64 sent = net::send_direct(descriptor, reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qint64>(bytes.size()));
        if (sent < 0) {
            lose(QStringLiteral("the connection broke"));
            return;
        }
        m_queue.written(static_cast<std::size_t>(sent));
        // A short write means the kernel has no more room. If it takes 10000 of 65536 bytes, those
        // 10000 are marked as written and the rest follows from byte 10000 after 20 ms.
        if (static_cast<std::size_t>(sent) < bytes.size()) {
            m_retry.start(kRetryMs);
            return;
        }
    }
}

void SyslogSender::connect_now() {
    if (!m_backoff.due(now())) {
        // The cast drops the fraction, so 1 ms is added: 249.6 ms left gives 249, then 250, which
        // is not before the due time. Should the timer still fire early, the check above arms it
        // again.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_backoff.next_attempt() - now());
        m_reconnect.start(static_cast<int>(wait.count()) + 1);
        return;
    }
    // abort() can emit its signals during the call; without the flag they would enter lose(),
    // which calls back into this method.
    m_closing = true;
    m_tcp.abort();
    m_closing = false;
    m_connect_limit.start(kConnectLimitMs);
    // A refusal from an earlier attempt must not be given as the reason for a later handshake
    // failure.
    m_tls_refusal.clear();
    if (m_tls)
        m_tcp.connectToHostEncrypted(m_address.toString(), m_port, m_tls->peer_name);
    else
        m_tcp.connectToHost(m_address, m_port);
}

void SyslogSender::tcp_connected() {
    m_connect_limit.stop();
    m_backoff.connected();
    m_tcp.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The first connection is announced even without an outage before it; later ones only after a
    // failure.
    if (m_failing || !m_ever_connected)
        recovered("connected to " + m_name);
    m_ever_connected = true;
    m_failing = false;
    pump();
}

void SyslogSender::lose(const QString& why) {
    // Read before abort(), which leaves the socket unconnected and would turn each lost connection
    // into "cannot connect".
    const bool was_connected = connected();
    m_connect_limit.stop();
    m_retry.stop();
    m_closing = true;
    m_tcp.abort();
    m_closing = false;
    // A new connection cannot continue a frame cut off on the old one, so the queue goes back
    // before anything is written there.
    m_queue.rewind();
    m_backoff.failed(now());
    const std::string reason = why.toStdString();
    if (was_connected)
        outage("connection to " + m_name + " lost (" + reason + "); reconnecting, lines are queued");
    else
        outage("cannot connect to " + m_name + " (" + reason + "); retrying, lines are queued");
    // The failure is already recorded, so connect_now sees the new waiting time and arms
    // m_reconnect if the attempt is not yet due.
    if (!m_reconnect.isActive())
        connect_now();
}

// One notice when an outage starts, none while it lasts.
void SyslogSender::outage(const std::string& text) {
    if (m_failing)
        return;
    m_failing = true;
    if (m_notice)
        m_notice(text);
}

void SyslogSender::recovered(const std::string& text) {
    // Over UDP only the end of an outage is worth a notice; a stream also comes here for its first
    // connection.
    if (m_transport == relay::Transport::udp && !m_failing)
        return;
    m_failing = false;
    if (m_notice)
        m_notice(text);
}

} // namespace marovex::forward
