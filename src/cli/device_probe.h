#pragma once

#include "cli/device_query.h"
#include "cli/session.h"
#include "net/udp_client.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace marovex::cli {

// One device's exchanges on a control client of its own, without waiting in place: a command's
// frame goes out, the client's own reads take the reply with the awaited code, and `done` gets it,
// or the failure once the bound has passed ("unreadable reply from IP: ..." when the device sent
// something that was no readable reply). Many run side by side, each on its own port, so that
// a reply belongs to the device its socket asked, whatever else arrives meanwhile. The callbacks
// run from the event loop; destroying the probe drops what is under way.
class DeviceProbe {
public:
    using ReplyDone = std::function<void(std::variant<Reply, QueryFailure>)>;
    using VersionDone = std::function<void(std::variant<VersionAnswer, QueryFailure>)>;
    using BoxDone = std::function<void(std::variant<protocol::BoxStateResult, QueryFailure>)>;

    explicit DeviceProbe(std::string ip);
    DeviceProbe(const DeviceProbe&) = delete;
    DeviceProbe& operator=(const DeviceProbe&) = delete;

    const std::string& ip() const { return m_ip; }

    // Sends the planned command and waits up to `bound` for a reply with `reply_code`; `what`
    // names the command in the failure.
    void request(const protocol::CommandSend& plan, std::string reply_code, std::string what, ReplyDone done,
                 std::chrono::milliseconds bound = Session::kQueryBound);
    // The version query (E1) and its reply's fields, as `version` reads them.
    void query_version(VersionDone done);
    // The box state query (E2 00) and the state it reports.
    void query_box_state(BoxDone done);
    // Scans in rounds: broadcasts the discovery request, and `every` later tells `round` whether
    // the device answered in that round; while `round` returns true, the next round begins.
    void scan_rounds(std::chrono::milliseconds every, std::function<bool(bool answered)> round);
    // Drops what is under way; no callback comes for it.
    void cancel();

private:
    void read();
    void broadcast_scan();
    void end_round();
    void finish_request(std::variant<Reply, QueryFailure> outcome);

    std::string m_ip;
    QHostAddress m_host; // m_ip's
    QObject m_context;   // the queued callbacks end with it
    net::UdpClient m_client{QStringLiteral("idpclnt1")};
    QTimer m_deadline;
    QTimer m_scan_every;
    std::optional<std::string> m_awaited_code;
    std::optional<std::string> m_unreadable; // what the device sent that was no reply, as hex
    unsigned m_request = 0;                  // counts requests
    std::string m_what;
    ReplyDone m_reply_done;
    std::function<bool(bool)> m_round;
    bool m_round_answered = false;
};

// The fields of a version reply (1E), or why it gives none: a refusal or a reply too short.
std::variant<DeviceVersions, QueryFailure> versions_of(const Reply& reply, const std::string& ip);

} // namespace marovex::cli
