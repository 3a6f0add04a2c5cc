/*
 * Runs a command's network exchange by waiting in a nested event loop instead of blocking. A timer
 * started in the constructor polls the control socket during these waits and sorts what arrives by
 * the state that request and scan set: the awaited code and host, and the scanning flag. Both set
 * that state before they send and clear it afterwards, also when the send throws, so one exchange
 * has to end before the next starts.
 */
#include "cli/session.h"

#include "cli/interrupt.h"
#include "discovery/online_list.h"
#include "service/command_send.h"

#include <QEventLoop>

#include <algorithm>

namespace marovex::cli {

Session::Session(Interrupt& interrupt) : m_interrupt(interrupt) {
    QObject::connect(&m_control.tmr2, &QTimer::timeout, [this] { tmr2Timer(); });
    m_control.tmr2.start();
}

bool Session::interrupted() const { return m_interrupt.requested(); }

// An interrupt wins over a condition that already holds, both before the loop and after it. An
// empty done means a plain wait for the bound.
Waited Session::wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    if (interrupted())
        return Waited::interrupted;
    if (done && done())
        return Waited::done;
    QEventLoop loop;
    QTimer check;
    QTimer deadline;
    // A short check: the conditions change in socket and timer handlers of this loop.
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_interrupt, &Interrupt::requested_now, &loop, &QEventLoop::quit);
    // The check handler calls done without testing it, so its timer is started only when there is
    // a condition.
    if (done)
        check.start();
    // QTimer takes an int of milliseconds: a bound beyond 2,147,483,647 ms, about 24.8 days, is
    // cut to that.
    deadline.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(bound.count(), 0x7FFFFFFF)));
    loop.exec();
    if (interrupted())
        return Waited::interrupted;
    // Tested once more, as the condition may have come true after the last 5 ms check.
    return done && done() ? Waited::done : Waited::timed_out;
}

Waited Session::pause(std::chrono::milliseconds duration) {
    // No condition to check: the loop sleeps until the deadline, a socket or a timer.
    const Waited waited = wait_until({}, duration);
    return waited == Waited::timed_out ? Waited::done : waited;
}

std::string Session::route_hint(const std::string& ip) const {
    const auto found = m_route_hints.find(ip);
    return found == m_route_hints.end() ? std::string() : found->second;
}

void Session::tmr2Timer() {
    // The timer runs from construction on, so it can tick while the socket is not open.
    if (!m_control.idpclnt1.is_open())
        return;
    service::poll_replies(m_control.idpclnt1, {m_awaited_host, m_set_ip_pending},
                          [this](service::SortedDatagram& sorted) {
                              if (const auto* answer = std::get_if<protocol::DiscoveryAnswer>(&sorted)) {
                                  if (m_scanning)
                                      m_answers.push_back(answer->address);
                              } else if (auto* polled = std::get_if<service::PolledReply>(&sorted)) {
                                  // A reply without a head, or with another code, goes to the
                                  // unclaimed handler if one is set; otherwise it is dropped.
                                  if (m_awaited_code && polled->head && polled->head->code == *m_awaited_code)
                                      m_replies.push_back(std::move(polled->reply));
                                  else if (m_unclaimed)
                                      m_unclaimed(polled->reply);
                              } else if (auto* unreadable = std::get_if<service::UnreadableDatagram>(&sorted)) {
                                  // What the awaited device sends that is no reply: kept to say so, instead of "did
                                  // not answer".
                                  if (!m_unreadable)
                                      m_unreadable = std::move(unreadable->hex);
                              }
                              return true;
                          });
}

std::optional<Reply> Session::request(const protocol::CommandSend& plan, std::string_view reply_code,
                                      std::chrono::milliseconds bound) {
    m_replies.clear();
    m_unreadable.reset();
    m_awaited_code = std::string(reply_code);
    const auto host = plan.destination == protocol::Destination::SelectedDevice
                          ? std::optional<QString>(QString::fromStdString(plan.host))
                          : std::nullopt;
    if (host) {
        const QHostAddress address(*host);
        if (!address.isNull())
            m_awaited_host = address;
    }
    try {
        service::send_device_command(idpclnt1(), plan.payload_hex, host);
    } catch (...) {
        // Without this reset a failed send would leave the code awaited, and later replies with it
        // would be queued instead of reaching the unclaimed handler.
        m_awaited_code.reset();
        m_awaited_host.reset();
        throw;
    }
    wait_until([this] { return !m_replies.empty(); }, bound);
    m_awaited_code.reset();
    m_awaited_host.reset();
    if (m_replies.empty())
        return std::nullopt;
    Reply reply = std::move(m_replies.front());
    // Further replies with the awaited code are dropped; the first to arrive is the answer.
    m_replies.clear();
    return reply;
}

std::vector<std::string> Session::scan(std::chrono::milliseconds wait) {
    m_answers.clear();
    m_scanning = true;
    const auto request = discovery::kDiscoveryRequest;
    try {
        idpclnt1().broadcast(QByteArray(request.data(), static_cast<qsizetype>(request.size())),
                             discovery::kDiscoveryPort);
    } catch (...) {
        m_scanning = false;
        throw;
    }
    pause(wait);
    tmr2Timer(); // the answers that came in the last tick's gap
    m_scanning = false;
    std::vector<std::string> devices;
    // A device that answers twice is listed once, at the place of its first answer.
    for (const std::string& address : m_answers)
        if (std::find(devices.begin(), devices.end(), address) == devices.end())
            devices.push_back(address);
    return devices;
}

} // namespace marovex::cli
