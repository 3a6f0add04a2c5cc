#pragma once

#include "forward/syslog_forwarder.h"
#include "forward/tls_settings.h"
#include "relay/forward_queue.h"
#include "relay/reconnect_backoff.h"
#include "relay/syslog_target.h"

#include <QHostAddress>
#include <QObject>
#include <QSslSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace marovex::forward {

// Sends syslog messages to a collector: one datagram per message over UDP; over TCP, octet-counted
// frames (RFC 6587) on a connection that is made again with a back-off whenever it drops; over TLS
// (RFC 5425) the same frames inside a TLS session whose certificate and name were verified. A TLS
// connection that fails its checks is a failed connection: nothing is ever sent over it, and it is
// tried again as any other, never without TLS.
//
// Messages wait in the bounded queue while the collector cannot take them (past the bound the
// oldest are dropped and counted; the owner reports them from queue().drop_report). A message
// leaves the queue once the kernel has taken all of its bytes (TLS: once the TLS layer has taken
// them, with at most kTlsPendingBytes waiting in it); one cut off by a lost connection goes again
// whole on the next.
class SyslogSender : public QObject, public SyslogForwarder {
    Q_OBJECT
public:
    // `name` is the collector as the user gave it (tcp://host:port), for the notices.
    // `transport` is udp or tcp (anything else is a caller's error: std::invalid_argument).
    SyslogSender(relay::Transport transport, const QHostAddress& address, quint16 port, std::string name, Notice notice,
                 std::size_t queue_bound = relay::kDefaultQueueBound, QObject* parent = nullptr);
    // Over TLS.
    SyslogSender(const QHostAddress& address, quint16 port, std::string name, TlsSettings tls, Notice notice,
                 std::size_t queue_bound = relay::kDefaultQueueBound, QObject* parent = nullptr);
    ~SyslogSender() override;

    // Queues one message (RFC 5424) and hands the collector what it takes now.
    void send(std::span<const std::uint8_t> message) override;

    relay::ForwardQueue& queue() override { return m_queue; }
    // UDP: always; TCP: while a connection is up; TLS: while an encrypted one is.
    bool connected() const override;

private:
    void pump();
    void pump_udp();
    void pump_tcp();
    void pump_tls();
    void start_stream();
    void connect_now();
    void tcp_connected();
    void lose(const QString& why);
    void outage(const std::string& text);
    void recovered(const std::string& text);

    relay::Transport m_transport;
    QHostAddress m_address;
    quint16 m_port;
    std::string m_name;
    Notice m_notice;
    relay::ForwardQueue m_queue;
    relay::ReconnectBackoff m_backoff;

    QUdpSocket m_udp;
    std::optional<TlsSettings> m_tls;
    QSslSocket m_tcp;       // without TLS, a plain TCP socket
    QString m_tls_refusal;  // why the last handshake's certificate check failed
    QTimer m_retry;         // the socket had no room, or a datagram was refused: pump again soon
    QTimer m_reconnect;     // the back-off's next attempt
    QTimer m_connect_limit; // a connect that takes too long counts as a failure
    bool m_closing = false; // our own abort: its disconnected signal is no loss
    bool m_failing = false; // an outage was reported and not yet its end
    bool m_ever_connected = false;
};

} // namespace marovex::forward
