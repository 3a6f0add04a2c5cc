#include "net/tcp_link.h"

#include "net/direct_send.h"

#include <algorithm>

namespace marovex::net {

namespace {

// Whether a send goes out at once, from inside the handler that calls it. Not on Windows: under
// wine 8 a send made while Qt handles the socket's read event (our own, or Qt's flush) loses the
// peer's close that came with the data (tests/windows/repro/send_in_read.cpp). A device that
// acknowledges a block and closes in one go then left the window waiting on a dead link. Qt's
// write alone sends at the next turn of the event loop, which is right on Windows too.
#ifdef Q_OS_WIN
constexpr bool kSendAtOnce = false;
#else
constexpr bool kSendAtOnce = true;
#endif

} // namespace

TcpLink::TcpLink(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("cst_tcp"));
    m_socket.setObjectName(QStringLiteral("cst_tcp"));
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        // Qt keeps LowDelayOption only when it is set on a connected socket: every block waits
        // for its acknowledgement, so Nagle's delay would cost a round trip per block.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit link_connected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &TcpLink::data_ready);
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_closing)
            emit link_closed();
    });
    // Errors are silenced on purpose: a refused or timed-out connect is noticed by the page's own
    // timers, a lost link by the closed event.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});
}

void TcpLink::open(const QString& host, quint16 port) {
    const auto state = m_socket.state();
    const bool busy = state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState ||
                      state == QAbstractSocket::ConnectedState;
    if (busy && host == m_host && port == m_port)
        return;
    m_closing = true;
    m_socket.abort();
    m_closing = false;
    m_host = host;
    m_port = port;
    m_socket.connectToHost(host, port);
}

void TcpLink::close() {
    m_closing = true;
    m_socket.abort();
    m_closing = false;
}

bool TcpLink::active() const { return m_socket.state() != QAbstractSocket::UnconnectedState; }

bool TcpLink::connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

qint64 TcpLink::send(const QByteArray& bytes) {
    if (!connected())
        return 0;
    if (!kSendAtOnce)
        return m_socket.write(bytes);
    // Straight to the socket while nothing of an earlier send waits in Qt's buffer. Qt's own
    // write arms its write notifier and the flush disarms it again, which costs a wake-up of the
    // event loop and three system calls per block; each block waits for its ACK, so they add up.
    // What the socket does not take, and any error, goes Qt's way.
    qint64 sent = 0;
    if (m_socket.bytesToWrite() == 0 && !bytes.isEmpty()) {
        sent = send_direct(m_socket.socketDescriptor(), bytes.constData(), bytes.size());
        if (sent == bytes.size())
            return sent;
        sent = std::max<qint64>(sent, 0);
    }
    const qint64 taken = sent + m_socket.write(bytes.constData() + sent, bytes.size() - sent);
    m_socket.flush(); // out now, not at the next turn of the event loop: each block waits for its ACK
    return taken;
}

QByteArray TcpLink::read_all() { return m_socket.readAll(); }

} // namespace marovex::net
