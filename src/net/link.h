#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <span>

namespace marovex::net {

// A byte link to one peer whose events come on a thread of the link's own: what the upgrade
// runner asks of its link. TcpLink is the one the front ends use.
//
// Each open starts a new connection number; the events carry the number of the connection they
// belong to, and those of an earlier one are stale (current_link() tells).
class Link {
public:
    // The link's events, called on the link's thread, one at a time and in order.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void link_connected(unsigned link) = 0;
        // The bytes of one read.
        virtual void link_data(unsigned link, std::span<const std::uint8_t> bytes) = 0;
        // The peer or an error closed the link (never after a close() asked for here).
        virtual void link_closed(unsigned link) = 0;
    };

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    virtual ~Link() = default;

    // Who gets the events; nullptr detaches, and then returns once no event is being delivered.
    virtual void set_listener(Listener* listener) = 0;

    // The calls below may come from any thread, the link's own included (from inside an event).

    // Starts connecting to host:port and returns at once. Changes nothing while a connect or a
    // link to the same host and port is under way.
    virtual void open(const QString& host, quint16 port) = 0;
    // Closes the link at once (no closed event is reported for a close asked for here).
    virtual void close() = 0;
    // Hands the bytes to the link, in order; returns the count taken, 0 when not connected.
    virtual qint64 send(std::span<const std::uint8_t> bytes) = 0;
    // The number of the connection opened last.
    virtual unsigned current_link() const = 0;
};

} // namespace marovex::net
