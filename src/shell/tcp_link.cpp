#include "shell/tcp_link.h"

namespace marovex::shell {

TcpLink::TcpLink(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("cst_tcp"));
    socket_.setObjectName(QStringLiteral("cst_tcp"));
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        // Qt keeps LowDelayOption only when it is set on a connected socket: every block waits
        // for its acknowledgement, so Nagle's delay would cost a round trip per block.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit link_connected();
    });
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpLink::data_ready);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (!closing_)
            emit link_closed();
    });
    // Errors are silenced on purpose: a refused or timed-out connect is noticed by the page's own
    // timers, a lost link by the closed event.
    connect(&socket_, &QTcpSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});
}

void TcpLink::open(const QString& host, quint16 port) {
    const auto state = socket_.state();
    const bool busy = state == QAbstractSocket::HostLookupState ||
                      state == QAbstractSocket::ConnectingState ||
                      state == QAbstractSocket::ConnectedState;
    if (busy && host == host_ && port == port_)
        return;
    closing_ = true;
    socket_.abort();
    closing_ = false;
    host_ = host;
    port_ = port;
    socket_.connectToHost(host, port);
}

void TcpLink::close() {
    closing_ = true;
    socket_.abort();
    closing_ = false;
}

bool TcpLink::active() const { return socket_.state() != QAbstractSocket::UnconnectedState; }

bool TcpLink::connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

qint64 TcpLink::send(const QByteArray& bytes) {
    if (!connected())
        return 0;
    const qint64 taken = socket_.write(bytes);
    socket_.flush(); // out now, not at the next turn of the event loop: each block waits for its ACK
    return taken;
}

QByteArray TcpLink::read_all() { return socket_.readAll(); }

} // namespace marovex::shell
