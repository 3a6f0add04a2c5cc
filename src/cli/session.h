#pragma once

#include "net/udp_client.h"
#include "protocol/device_commands.h"
#include "protocol/reply_parser.h"
#include "service/lane_endpoints.h"
#include "service/reply_poll.h"

#include <QHostAddress>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::cli {

class Interrupt;

enum class Waited { done, timed_out, interrupted };

// A framed reply taken from the control client: its decoded text and what the window's parser
// makes of it.
using Reply = service::Reply;

// The control client `idpclnt1` with the window's reply poll (`tmr2`, every 100 ms), and the
// bounded waits of the commands: every wait of the command line runs the event loop here, so that
// sockets and timers keep working and Ctrl+C ends it.
class Session {
public:
    explicit Session(Interrupt& interrupt);

    // The control client, bound to a free port at its first use (logs binds its fixed ports
    // before). Throws net::SocketError when no port can be had.
    net::UdpClient& idpclnt1() {
        m_control.idpclnt1.open();
        return m_control.idpclnt1;
    }
    Interrupt& interrupt() { return m_interrupt; }
    bool interrupted() const;

    // Runs the event loop until `done` holds (an empty one never does), `bound` has passed or Ctrl+C.
    Waited wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound);
    // Runs the event loop for `duration` (or until Ctrl+C).
    Waited pause(std::chrono::milliseconds duration);

    // Sends a planned command (send_device_command, to the plan's device) and waits up to `bound`
    // for a reply with the code `reply_code`; replies of other codes and discovery answers that
    // come meanwhile are passed over. None after the bound or Ctrl+C. Throws net::SocketError
    // when the send is refused.
    std::optional<Reply> request(const protocol::CommandSend& plan, std::string_view reply_code,
                                 std::chrono::milliseconds bound = kQueryBound);
    // After a request without a reply: the first datagram that came from the plan's device
    // meanwhile and was no whole frame, or a frame without a code and status, as hex text.
    const std::optional<std::string>& unreadable_reply() const { return m_unreadable; }

    // Why a device may not answer: its address lies in no subnet of this PC's cards (one line,
    // UTF-8), kept for the messages of a query that goes unanswered. Empty when none was given.
    void set_route_hint(const std::string& ip, std::string hint) { m_route_hints[ip] = std::move(hint); }
    std::string route_hint(const std::string& ip) const;

    // Broadcasts the discovery request and collects the answers for `wait`: each address once,
    // in the order of their first answers.
    std::vector<std::string> scan(std::chrono::milliseconds wait);
    // Every answer of the last scan, repeats included, in their order.
    const std::vector<std::string>& last_answers() const { return m_answers; }

    // Whether a set-address command was sent in this run (the parser applies 8E replies then).
    void set_ip_pending() { m_set_ip_pending = true; }

    // Replies that arrive without a request waiting for them (logs: the 3E answers to the
    // registration), in their order.
    void on_unclaimed_reply(std::function<void(const Reply&)> sink) { m_unclaimed = std::move(sink); }

    // A device has this long to answer a query.
    static constexpr std::chrono::milliseconds kQueryBound{3000};

private:
    void tmr2Timer();

    Interrupt& m_interrupt;
    service::ControlEndpoints m_control;
    bool m_set_ip_pending = false;
    std::optional<std::string> m_awaited_code;  // a request waits for this reply code
    std::optional<QHostAddress> m_awaited_host; // from this device
    std::optional<std::string> m_unreadable;
    std::map<std::string, std::string> m_route_hints;
    std::deque<Reply> m_replies; // replies with the awaited code
    bool m_scanning = false;
    std::vector<std::string> m_answers; // discovery answers of the scan under way
    std::function<void(const Reply&)> m_unclaimed;
};

} // namespace marovex::cli
