#pragma once

// The device's side of the upgrade link for the window tests: a QTcpServer on the test LAN that
// takes one link at a time and parses it as a boot loader does, checking every byte:
//   the key byte 0x64 first, then FF FD 00 and FF FB 00, then XMODEM blocks (checksum variant)
//   with every FF doubled, numbered 1, 2, ... (low 8 bits), each good one answered with one ACK,
//   and EOT, answered with ACK.
// Anything else is written down as a fault and not answered. Every byte that arrives is kept with
// its arrival time, so that the tests compare the whole stream and measure its gaps.
// It runs in the test's own event loop, beside the window.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>

namespace marovex::testing {

// Milliseconds on one clock shared by the receiver and the tests.
inline qint64 now_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

struct ReceiverOptions {
    QByteArray greeting;    // sent as soon as a link is accepted (empty: the device says nothing)
    int stop_ack_after = 0; // answer blocks 1..k, then nothing more (0: never)
    int close_after = 0;    // answer block k, then close the link (0: never)
    // Sent once the key byte has come, one packet every 100 ms from then on.
    QList<QByteArray> after_key = {};
    int ack_delay_ms = 0; // answer each block this long after it came (0: at once)
};

class XmodemTestReceiver : public QObject {
public:
    static constexpr char kAck = 0x06;

    using Options = ReceiverOptions;

    // One accepted link.
    struct Session {
        QByteArray raw;                                  // every byte as it arrived
        std::deque<std::pair<qsizetype, qint64>> chunks; // offset in raw and arrival time of each read
        QByteArray image;                                // data bytes of the good blocks, fill included
        int good_blocks = 0;
        bool eot = false;
        qint64 eot_acked_at = -1;
        qint64 ended_at = -1; // the link closed (by the page or by us)
        QStringList faults;

        // When the byte at `offset` of raw arrived (-1 if it has not).
        qint64 arrival(qsizetype offset) const {
            qint64 at = -1;
            for (const auto& [start, time] : chunks)
                if (start <= offset)
                    at = time;
            return offset < raw.size() ? at : -1;
        }
    };

    explicit XmodemTestReceiver(Options options = {}) : m_options(std::move(options)) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    ~XmodemTestReceiver() override {
        // The open link goes down with the server, after the sessions: it must not report to them.
        if (m_socket)
            m_socket->disconnect(this);
    }

    bool listen(const QHostAddress& address, quint16 port = 1234) { return m_server.listen(address, port); }
    QString error() const { return m_server.errorString(); }
    void set_options(Options options) { m_options = std::move(options); }

    // Called with the block's number (counted from 1) after each good block, before its answer.
    std::function<void(int)> on_block;

    const std::deque<Session>& sessions() const { return m_sessions; }
    const Session& last() const { return m_sessions.back(); }
    bool link_up() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    // Closes the link from the device's side.
    void drop_link() {
        if (m_socket)
            m_socket->disconnectFromHost();
    }

private:
    enum class Phase { key, telnet, between_blocks, in_block, done };

    void accept() {
        QTcpSocket* socket = m_server.nextPendingConnection();
        if (m_socket) { // one link at a time, as the device has
            socket->abort();
            socket->deleteLater();
            return;
        }
        m_socket = socket;
        m_sessions.emplace_back();
        m_phase = Phase::key;
        m_telnet_at = 0;
        m_pending_ff = false;
        m_block.clear();
        m_offset = 0;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                ended(socket);
        });
        if (!m_options.greeting.isEmpty())
            send(m_options.greeting);
    }

    void ended(QTcpSocket* socket) {
        if (socket != m_socket)
            return;
        m_sessions.back().ended_at = now_ms();
        m_socket = nullptr;
        socket->deleteLater();
    }

    void send(const QByteArray& bytes) {
        m_socket->write(bytes);
        m_socket->flush();
    }

    void read(QTcpSocket* socket) {
        if (socket != m_socket)
            return;
        const QByteArray bytes = socket->readAll();
        Session& session = m_sessions.back();
        session.chunks.emplace_back(session.raw.size(), now_ms());
        session.raw += bytes;
        for (const char byte : bytes) {
            take(static_cast<std::uint8_t>(byte), session);
            ++m_offset;
            if (!m_socket)
                return;
        }
    }

    static QString hex(std::uint8_t byte) { return QStringLiteral("%1").arg(int{byte}, 2, 16, QLatin1Char('0')); }

    void fault(Session& session, const QString& what) {
        session.faults << QStringLiteral("at byte %1: %2").arg(m_offset).arg(what);
        m_phase = Phase::done;
    }

    void take(std::uint8_t byte, Session& session) {
        static const std::uint8_t telnet[] = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};
        switch (m_phase) {
        case Phase::key:
            if (byte != 0x64)
                return fault(session, QStringLiteral("%1 before the key byte").arg(hex(byte)));
            m_phase = Phase::telnet;
            for (qsizetype i = 0; i < m_options.after_key.size(); ++i)
                QTimer::singleShot(int(i) * 100, this, [this, socket = m_socket, bytes = m_options.after_key[i]] {
                    if (socket && socket == m_socket)
                        send(bytes);
                });
            return;
        case Phase::telnet:
            if (byte != telnet[m_telnet_at])
                return fault(session, QStringLiteral("%1 in the telnet commands").arg(hex(byte)));
            if (++m_telnet_at == sizeof telnet)
                m_phase = Phase::between_blocks;
            return;
        case Phase::between_blocks:
            if (byte == 0x04) {
                session.eot = true;
                m_phase = Phase::done;
                send(QByteArray(1, kAck));
                session.eot_acked_at = now_ms();
            } else if (byte == 0x01) {
                m_block = QByteArray(1, 0x01);
                m_phase = Phase::in_block;
            } else {
                fault(session, QStringLiteral("%1 between blocks").arg(hex(byte)));
            }
            return;
        case Phase::in_block:
            // Telnet binary mode: a data FF travels as FF FF.
            if (m_pending_ff) {
                m_pending_ff = false;
                if (byte != 0xFF)
                    return fault(session, QStringLiteral("FF not doubled"));
            } else if (byte == 0xFF) {
                m_pending_ff = true;
                return;
            }
            m_block.append(static_cast<char>(byte));
            if (m_block.size() == 132)
                end_of_block(session);
            return;
        case Phase::done:
            return;
        }
    }

    void end_of_block(Session& session) {
        const auto at = [&](int i) { return static_cast<std::uint8_t>(m_block[i]); };
        const int number = session.good_blocks + 1;
        std::uint8_t sum = 0;
        for (int i = 3; i < 131; ++i)
            sum = static_cast<std::uint8_t>(sum + at(i));
        if (at(1) != (number & 0xFF) || at(2) != 255 - (number & 0xFF) || at(131) != sum)
            return fault(
                session,
                QStringLiteral("block %1 is wrong: %2").arg(number).arg(QString::fromLatin1(m_block.toHex(' '))));
        ++session.good_blocks;
        session.image += m_block.mid(3, 128);
        m_phase = Phase::between_blocks;
        if (on_block)
            on_block(number);
        if (m_options.stop_ack_after && number > m_options.stop_ack_after)
            return;
        const auto answer = [this, number] {
            send(QByteArray(1, kAck));
            if (m_options.close_after == number)
                drop_link();
        };
        if (m_options.ack_delay_ms <= 0)
            return answer();
        QTimer::singleShot(m_options.ack_delay_ms, this, [this, answer, link = m_socket] {
            if (link && link == m_socket)
                answer();
        });
    }

    Options m_options;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    std::deque<Session> m_sessions;
    Phase m_phase = Phase::key;
    std::size_t m_telnet_at = 0;
    bool m_pending_ff = false;
    QByteArray m_block;
    qsizetype m_offset = 0; // of the byte being parsed, in the session's raw
};

} // namespace marovex::testing
