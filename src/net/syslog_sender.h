#pragma once

#include "relay/forward_queue.h"
#include "relay/reconnect_backoff.h"
#include "relay/syslog_target.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace marovex::net {

// Sends syslog messages to a collector: one datagram per message over UDP; over TCP, octet-counted
// frames (RFC 6587) on a connection that is made again with a back-off whenever it drops.
//
// Messages wait in the bounded queue while the collector cannot take them (past the bound the
// oldest are dropped and counted; the owner reports them from queue().drop_report). A message
// leaves the queue once the kernel has taken all of its bytes; one cut off by a lost connection
// goes again whole on the next.
class SyslogSender : public QObject {
    Q_OBJECT
public:
    // Lines for the user about the collector (a lost connection, one that is back), UTF-8.
    using Notice = std::function<void(const std::string& text)>;

    // `name` is the collector as the user gave it (tcp://host:port), for the notices.
    SyslogSender(relay::Transport transport, const QHostAddress& address, quint16 port, std::string name, Notice notice,
                 std::size_t queue_bound = relay::kDefaultQueueBound, QObject* parent = nullptr);
    ~SyslogSender() override;

    // Queues one message (RFC 5424) and hands the collector what it takes now.
    void send(std::span<const std::uint8_t> message);

    relay::ForwardQueue& queue() { return m_queue; }
    // UDP: always; TCP: while a connection is up.
    bool connected() const;

private:
    void pump();
    void pump_udp();
    void pump_tcp();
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
    QTcpSocket m_tcp;
    QTimer m_retry;         // the socket had no room, or a datagram was refused: pump again soon
    QTimer m_reconnect;     // the back-off's next attempt
    QTimer m_connect_limit; // a connect that takes too long counts as a failure
    bool m_closing = false; // our own abort: its disconnected signal is no loss
    bool m_failing = false; // an outage was reported and not yet its end
    bool m_ever_connected = false;
};

} // namespace marovex::net
