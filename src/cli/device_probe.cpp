/*
 * Talks to one device without blocking, reporting every outcome through callbacks run from the Qt
 * event loop. A request stores the reply code it awaits and its callback, sends, and starts the
 * deadline; read() matches incoming datagrams and finish_request() hands over the result. Scan
 * rounds use the same socket and read(), but keep their own timer and callback. One request can be
 * pending at a time, and its callback may start the next.
 */
#include "cli/device_probe.h"

#include "base/gbk_codec.h"
#include "cli/device_query.h"
#include "discovery/online_list.h"
#include "protocol/device_commands.h"
#include "protocol/reply_parser.h"
#include "service/command_send.h"
#include "service/reply_poll.h"

#include <utility>

namespace marovex::cli {
namespace {

std::string utf8(std::string_view gbk) { return base::utf8_from_gbk(gbk); }

} // namespace

// A refusal is looked for first, so a device that declined is not reported as having sent an
// incomplete reply. Only the compile time needs converting from GBK.
std::variant<DeviceVersions, QueryFailure> versions_of(const Reply& reply, const std::string& ip) {
    if (auto failure = refused(reply, ip, "version query"))
        return *failure;
    const auto fields = protocol::version_fields(reply.decoded);
    if (!fields)
        return QueryFailure{ip + " sent an incomplete version reply: " + reply.decoded};
    return DeviceVersions{fields->platform, fields->application, utf8(fields->compile_time_gbk)};
}

// m_host is built from m_ip because ip has already been moved from, which requires m_ip to be
// declared before m_host.
DeviceProbe::DeviceProbe(std::string ip) : m_ip(std::move(ip)), m_host(QString::fromStdString(m_ip)) {
    m_deadline.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent, some 150 ms on a wait of 3 s.
    m_deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_deadline, &QTimer::timeout, &m_context, [this] {
        // If request 4 reaches its deadline and read() finds the answer, the callback may start
        // request 5. The number then differs, and the new request must not be failed by the old
        // one's deadline.
        const unsigned request = m_request;
        read();                                      // what came in the last moment still counts
        if (!m_awaited_code || m_request != request) // a request its answer's handler made meanwhile
            return;
        // Something did arrive, so saying that the device did not answer would mislead.
        if (m_unreadable)
            finish_request(QueryFailure{"unreadable reply from " + m_ip + ": " + *m_unreadable});
        else
            finish_request(QueryFailure{m_ip + " did not answer the " + m_what + " within 3 s"});
    });
    QObject::connect(&m_scan_every, &QTimer::timeout, &m_context, [this] { end_round(); });
    QObject::connect(&m_client.socket(), &QUdpSocket::readyRead, &m_context, [this] { read(); });
}

// The fields hold a single request, so an earlier one must have finished or been cancelled;
// otherwise its callback is replaced and never called. They are filled before the send, ready for
// read() to match against.
void DeviceProbe::request(const protocol::CommandSend& plan, std::string reply_code, std::string what, ReplyDone done,
                          std::chrono::milliseconds bound) {
    ++m_request;
    m_unreadable.reset();
    m_awaited_code = std::move(reply_code);
    m_what = std::move(what);
    m_reply_done = std::move(done);
    try {
        service::send_device_command(m_client, plan.payload_hex, QString::fromStdString(m_ip));
    } catch (const net::SocketError& error) {
        const std::string message = "cannot send the " + m_what + " to " + m_ip + ": " + error.what();
        // Reported from the event loop, as an answer would be.
        QTimer::singleShot(0, &m_context, [this, message] { finish_request(QueryFailure{message}); });
        return;
    }
    m_deadline.start(static_cast<int>(bound.count()));
}

// A refused plan is reported through a zero timer, so the callback does not run inside this call
// and the caller can finish its own setup first.
void DeviceProbe::query_version(VersionDone done) {
    const protocol::CommandPlan plan = protocol::plan_get_version(m_ip);
    const auto* send = std::get_if<protocol::CommandSend>(&plan);
    if (!send) {
        QTimer::singleShot(0, &m_context, [done] { done(QueryFailure{"the version query was refused"}); });
        return;
    }
    const std::string sent_line = utf8(send->log_after_send.value_or(""));
    request(*send, "1E", "version query", [this, done, sent_line](std::variant<Reply, QueryFailure> outcome) {
        if (auto* failure = std::get_if<QueryFailure>(&outcome))
            return done(std::move(*failure));
        Reply& reply = std::get<Reply>(outcome);
        // Worked out while the reply is still whole, since it is moved into the answer below.
        auto versions = versions_of(reply, m_ip);
        if (auto* failure = std::get_if<QueryFailure>(&versions))
            return done(std::move(*failure));
        done(VersionAnswer{sent_line, std::move(reply), std::get<DeviceVersions>(versions)});
    });
}

void DeviceProbe::query_box_state(BoxDone done) {
    const protocol::CommandPlan plan = protocol::plan_get_box_state(m_ip);
    const auto* send = std::get_if<protocol::CommandSend>(&plan);
    if (!send) {
        QTimer::singleShot(0, &m_context, [done] { done(QueryFailure{"the box state query was refused"}); });
        return;
    }
    request(*send, "2E", "box state query", [this, done](std::variant<Reply, QueryFailure> outcome) {
        if (auto* failure = std::get_if<QueryFailure>(&outcome))
            return done(std::move(*failure));
        const Reply& reply = std::get<Reply>(outcome);
        if (auto failure = refused(reply, m_ip, "box state query"))
            return done(std::move(*failure));
        // The right code alone is not enough: the parser must also have found a box state in the
        // reply.
        if (!reply.effects.box_state)
            return done(QueryFailure{m_ip + " sent an incomplete box state: " + reply.decoded});
        done(*reply.effects.box_state);
    });
}

// Calls round at the end of each interval, telling it whether the device answered; it returns true
// for another round and false to stop. The first broadcast goes out at once, so with an interval
// of 2 s they leave at 0, 2 and 4 s, and round is first called at 2 s.
void DeviceProbe::scan_rounds(std::chrono::milliseconds every, std::function<bool(bool answered)> round) {
    m_round = std::move(round);
    m_scan_every.start(static_cast<int>(every.count()));
    broadcast_scan();
}

void DeviceProbe::end_round() {
    if (!m_round)
        return;
    read(); // what came in the last moment still counts
    // Reads the flag and clears it in one step, so an answer is not counted again for the next
    // round.
    const bool answered = std::exchange(m_round_answered, false);
    if (m_round(answered)) {
        broadcast_scan();
        return;
    }
    m_scan_every.stop();
    m_round = nullptr;
}

void DeviceProbe::broadcast_scan() {
    m_round_answered = false;
    const auto request = discovery::kDiscoveryRequest;
    try {
        m_client.broadcast(QByteArray(request.data(), static_cast<qsizetype>(request.size())),
                           discovery::kDiscoveryPort);
    } catch (const net::SocketError&) {
        // No card took it this time: a round without an answer, and the next one tries again.
    }
}

// Drops the pending request and the rounds without calling either callback. A caller that needs an
// outcome has to supply it itself.
void DeviceProbe::cancel() {
    m_deadline.stop();
    m_scan_every.stop();
    m_awaited_code.reset();
    m_reply_done = nullptr;
    m_round = nullptr;
    m_round_answered = false;
}

// Runs when datagrams arrive, and once more at a deadline or the end of a round. A request and
// scan rounds can be under way together, so each datagram is sorted by kind.
void DeviceProbe::read() {
    const std::optional<QHostAddress> awaited = m_awaited_code ? std::optional(m_host) : std::nullopt;
    service::poll_replies(m_client, {awaited, false}, [this](service::SortedDatagram& sorted) {
        if (const auto* answer = std::get_if<protocol::DiscoveryAnswer>(&sorted)) {
            // A broadcast can be answered by other devices too, so only the probed address counts.
            if (m_round && answer->address == m_ip)
                m_round_answered = true;
        } else if (auto* polled = std::get_if<service::PolledReply>(&sorted)) {
            // A reply with another code is passed over and the wait goes on: a late 1E does not
            // end a request for 2E.
            if (m_awaited_code && polled->head && polled->head->code == *m_awaited_code) {
                // The rest of this read is left: the one told may have sent the next request.
                finish_request(std::move(polled->reply));
                return false;
            }
        } else if (auto* unreadable = std::get_if<service::UnreadableDatagram>(&sorted)) {
            // What the device sends while a reply is awaited that is no reply: kept to say so,
            // instead of "did not answer".
            if (!m_unreadable)
                m_unreadable = std::move(unreadable->hex);
        }
        // An unreadable datagram does not end the request either. The first one is kept for the
        // deadline's message, and a proper answer arriving before then still wins.
        return true;
    });
}

// All request state is cleared before the callback runs, because the callback may call request()
// and clearing afterwards would wipe out the new one. The callback is moved to a local for the
// same reason, and the member is set to null since a moved-from std::function has no specified
// content.
void DeviceProbe::finish_request(std::variant<Reply, QueryFailure> outcome) {
    m_deadline.stop();
    m_awaited_code.reset();
    auto done = std::move(m_reply_done);
    m_reply_done = nullptr;
    if (done)
        done(std::move(outcome));
}

} // namespace marovex::cli
