#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace marovex::testing {

// A device on the test LAN as the tool meets it: a UDP socket on the device's address and port
// that records every datagram it gets and answers from there. Bound with address sharing, so that
// a device on 0.0.0.0 (which also hears the broadcasts) and devices on single addresses can listen
// on the same port side by side; a unicast goes to the device bound to its exact address.
class FakeDevice {
public:
    explicit FakeDevice(const QHostAddress& address, quint16 port = 21003) : m_address(address) {
        m_bound = m_socket.bind(address, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QNetworkDatagram datagram = m_socket.receiveDatagram();
                if (hears(datagram))
                    m_received.push_back(std::move(datagram));
            }
        });
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    bool bound() const { return m_bound; }
    const QHostAddress& address() const { return m_address; }
    QString error() const { return m_socket.errorString(); }

    const QList<QNetworkDatagram>& received() const { return m_received; }
    // The datagrams' bytes, in arrival order.
    QList<QByteArray> payloads() const {
        QList<QByteArray> list;
        for (const QNetworkDatagram& d : m_received)
            list.push_back(d.data());
        return list;
    }
    qsizetype count(const QByteArray& bytes) const { return payloads().count(bytes); }
    void forget() { m_received.clear(); }

    // Answers the sender of the last datagram received.
    void answer(const QByteArray& bytes) {
        const QNetworkDatagram& last = m_received.back();
        send(bytes, last.senderAddress(), static_cast<quint16>(last.senderPort()));
    }
    void send(const QByteArray& bytes, const QHostAddress& to, quint16 port) {
        m_socket.writeDatagram(bytes, to, port);
    }

private:
    // On Windows (and under wine) a socket on a single address also hears the broadcasts of its
    // interface. A device here on a single address keeps what was sent to that address, as on
    // Linux, so that the tests mean the same on both.
    bool hears(const QNetworkDatagram& datagram) const {
        const QHostAddress to = datagram.destinationAddress();
        return m_address == QHostAddress(QHostAddress::AnyIPv4) || to.isNull() || to.isEqual(m_address);
    }

    QHostAddress m_address;
    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_received;
    bool m_bound = false;
};

// "FF FF 08 E0" as bytes (blanks are skipped), for writing frames out literally.
inline QByteArray frame(const char* spaced_hex) { return QByteArray::fromHex(spaced_hex); }

} // namespace marovex::testing
