#pragma once

#include "net/link.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace marovex::net {

namespace io {
class StreamSocket;
class Waker;
} // namespace io

// The upgrade link: one TCP client with a thread of its own. The thread looks the host up,
// connects, blocks in its reads and hands each read to the listener on that thread, so that the
// next upgrade block can leave the moment its acknowledgement is read, whatever the UI thread is
// busy with (a log flood, a repaint). Every socket error is silenced: it shows only as a link that
// does not come up, or as the closed event. Its connections are numbered as Link says.
class TcpLink : public QObject, public Link {
    Q_OBJECT
public:
    explicit TcpLink(QObject* parent = nullptr);
    ~TcpLink() override;

    void set_listener(Listener* listener) override;

    // The calls below may come from any thread.

    // A name is looked up on the way.
    void open(const QString& host, quint16 port) override;
    void close() override;
    // A link that the peer or an error closed turns inactive on the thread of this object at its
    // next turn of the event loop, after what the listener queued there for the closed event.
    bool active() const;
    bool connected() const;
    // Hands the bytes to the socket; returns the count taken, 0 when not connected. What the
    // socket has no room for now is kept and goes out, in order, as soon as it has.
    qint64 send(std::span<const std::uint8_t> bytes) override;
    qint64 send(const QByteArray& bytes);
    unsigned current_link() const override;

private:
    enum class State { Unconnected, Connecting, Connected };

    void start_thread();
    void run();
    void connect_link(unsigned link, const std::string& host, quint16 port);
    void receive_loop(unsigned link);
    bool current(unsigned link) const; // under m_mutex
    void flush_pending();              // under m_mutex
    void deliver_connected(unsigned link);
    void deliver_data(unsigned link, std::span<const std::uint8_t> bytes);
    void deliver_closed(unsigned link);

    mutable std::mutex m_mutex; // guards the fields down to m_stop
    std::condition_variable m_command;
    unsigned m_link = 0;
    State m_state = State::Unconnected;
    bool m_open_wanted = false;
    QString m_host;
    quint16 m_port = 0;
    std::unique_ptr<io::StreamSocket> m_socket; // the connected socket; closed only under m_mutex
    std::vector<std::uint8_t> m_pending;        // bytes the socket had no room for yet, from m_pending_at
    std::size_t m_pending_at = 0;
    bool m_stop = false;

    std::unique_ptr<io::Waker> m_waker; // wakes the thread in its socket waits
    std::mutex m_listener_mutex;        // held while an event is delivered
    Listener* m_listener = nullptr;
    std::thread m_thread; // started at the first open
};

} // namespace marovex::net
