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

    explicit XmodemTestReceiver(Options options = {}) : options_(std::move(options)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    ~XmodemTestReceiver() override {
        // The open link goes down with the server, after the sessions: it must not report to them.
        if (socket_)
            socket_->disconnect(this);
    }

    bool listen(const QHostAddress& address, quint16 port = 1234) { return server_.listen(address, port); }
    QString error() const { return server_.errorString(); }
    void set_options(Options options) { options_ = std::move(options); }

    // Called with the block's number (counted from 1) after each good block, before its answer.
    std::function<void(int)> on_block;

    const std::deque<Session>& sessions() const { return sessions_; }
    const Session& last() const { return sessions_.back(); }
    bool link_up() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

    // Closes the link from the device's side.
    void drop_link() {
        if (socket_)
            socket_->disconnectFromHost();
    }

private:
    enum class Phase { key, telnet, between_blocks, in_block, done };

    void accept() {
        QTcpSocket* socket = server_.nextPendingConnection();
        if (socket_) { // one link at a time, as the device has
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket_ = socket;
        sessions_.emplace_back();
        phase_ = Phase::key;
        telnet_at_ = 0;
        pending_ff_ = false;
        block_.clear();
        offset_ = 0;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                ended(socket);
        });
        if (!options_.greeting.isEmpty())
            send(options_.greeting);
    }

    void ended(QTcpSocket* socket) {
        if (socket != socket_)
            return;
        sessions_.back().ended_at = now_ms();
        socket_ = nullptr;
        socket->deleteLater();
    }

    void send(const QByteArray& bytes) {
        socket_->write(bytes);
        socket_->flush();
    }

    void read(QTcpSocket* socket) {
        if (socket != socket_)
            return;
        const QByteArray bytes = socket->readAll();
        Session& session = sessions_.back();
        session.chunks.emplace_back(session.raw.size(), now_ms());
        session.raw += bytes;
        for (const char byte : bytes) {
            take(static_cast<std::uint8_t>(byte), session);
            ++offset_;
            if (!socket_)
                return;
        }
    }

    static QString hex(std::uint8_t byte) {
        return QStringLiteral("%1").arg(int{byte}, 2, 16, QLatin1Char('0'));
    }

    void fault(Session& session, const QString& what) {
        session.faults << QStringLiteral("at byte %1: %2").arg(offset_).arg(what);
        phase_ = Phase::done;
    }

    void take(std::uint8_t byte, Session& session) {
        static const std::uint8_t telnet[] = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};
        switch (phase_) {
        case Phase::key:
            if (byte != 0x64)
                return fault(session, QStringLiteral("%1 before the key byte").arg(hex(byte)));
            phase_ = Phase::telnet;
            return;
        case Phase::telnet:
            if (byte != telnet[telnet_at_])
                return fault(session, QStringLiteral("%1 in the telnet commands").arg(hex(byte)));
            if (++telnet_at_ == sizeof telnet)
                phase_ = Phase::between_blocks;
            return;
        case Phase::between_blocks:
            if (byte == 0x04) {
                session.eot = true;
                phase_ = Phase::done;
                send(QByteArray(1, kAck));
                session.eot_acked_at = now_ms();
            } else if (byte == 0x01) {
                block_ = QByteArray(1, 0x01);
                phase_ = Phase::in_block;
            } else {
                fault(session, QStringLiteral("%1 between blocks").arg(hex(byte)));
            }
            return;
        case Phase::in_block:
            // Telnet binary mode: a data FF travels as FF FF.
            if (pending_ff_) {
                pending_ff_ = false;
                if (byte != 0xFF)
                    return fault(session, QStringLiteral("FF not doubled"));
            } else if (byte == 0xFF) {
                pending_ff_ = true;
                return;
            }
            block_.append(static_cast<char>(byte));
            if (block_.size() == 132)
                end_of_block(session);
            return;
        case Phase::done:
            return;
        }
    }

    void end_of_block(Session& session) {
        const auto at = [&](int i) { return static_cast<std::uint8_t>(block_[i]); };
        const int number = session.good_blocks + 1;
        std::uint8_t sum = 0;
        for (int i = 3; i < 131; ++i)
            sum = static_cast<std::uint8_t>(sum + at(i));
        if (at(1) != (number & 0xFF) || at(2) != 255 - (number & 0xFF) || at(131) != sum)
            return fault(session, QStringLiteral("block %1 is wrong: %2")
                                      .arg(number)
                                      .arg(QString::fromLatin1(block_.toHex(' '))));
        ++session.good_blocks;
        session.image += block_.mid(3, 128);
        phase_ = Phase::between_blocks;
        if (on_block)
            on_block(number);
        if (options_.stop_ack_after && number > options_.stop_ack_after)
            return;
        send(QByteArray(1, kAck));
        if (options_.close_after == number)
            drop_link();
    }

    Options options_;
    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    std::deque<Session> sessions_;
    Phase phase_ = Phase::key;
    std::size_t telnet_at_ = 0;
    bool pending_ff_ = false;
    QByteArray block_;
    qsizetype offset_ = 0; // of the byte being parsed, in the session's raw
};

} // namespace marovex::testing
