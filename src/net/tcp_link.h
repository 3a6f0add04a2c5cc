#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

namespace marovex::net {

// The upgrade link: one non-blocking TCP client. Every socket error is silenced (it shows only
// as a link that does not come up, or as the closed event).
class TcpLink : public QObject {
    Q_OBJECT
public:
    explicit TcpLink(QObject* parent = nullptr);

    // Starts connecting to host:port and returns at once. Changes nothing while a connect or a
    // link to the same host and port is under way.
    void open(const QString& host, quint16 port);
    // Closes the link (no closed event is reported for a close asked for here).
    void close();
    bool active() const;
    bool connected() const;
    // Hands the bytes to the socket; returns the count taken, 0 when not connected.
    qint64 send(const QByteArray& bytes);
    QByteArray read_all();

    QTcpSocket& socket() { return m_socket; }

signals:
    void link_connected();
    void data_ready();
    void link_closed();

private:
    QTcpSocket m_socket;
    QString m_host;
    quint16 m_port = 0;
    bool m_closing = false;
};

} // namespace marovex::net
