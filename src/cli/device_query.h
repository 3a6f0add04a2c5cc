#pragma once

// A query to one device and its answer, or why there is none: the steps that the commands, the
// device probe and the batch upgrade share.

#include "cli/session.h"
#include "cli/upgrade_report.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace marovex::cli {

// A query that got no usable answer: why, in one line (UTF-8).
struct QueryFailure {
    std::string message;
    bool interrupted = false;
};

// The plan of a command, or the window's refusal of it as a failure.
std::variant<protocol::CommandSend, QueryFailure> planned(const protocol::CommandPlan& plan);

// Sends `plan` and waits for the reply of its `code`; without one, the failure says why (the send
// failed, interrupted, an unreadable reply, no answer and the route hint). `what` names the query.
std::variant<Reply, QueryFailure> ask(Session& session, const protocol::CommandSend& plan, std::string_view code,
                                      const std::string& what);

// A reply from `device` that came but is no whole frame, or that the parser cannot read.
QueryFailure unreadable(const std::string& device, const std::string& text);

// Nothing for a reply whose status is success ("00"), otherwise the failure that names `device`
// and `what` it refused.
std::optional<QueryFailure> refused(const Reply& reply, const std::string& device, const std::string& what);

// The version query (E1) to `ip`, its reply within 3 s and the reply's fields.
struct VersionAnswer {
    std::string sent_line; // what the window logs once it is sent (UTF-8)
    Reply reply;
    DeviceVersions versions;
};
std::variant<VersionAnswer, QueryFailure> query_version(Session& session, const std::string& ip);

// Scans every `every` until `ip` answers or `bound` has passed since `since`.
Waited wait_for_answer(Session& session, const std::string& ip, std::chrono::steady_clock::time_point since,
                       std::chrono::milliseconds bound, std::chrono::milliseconds every);

} // namespace marovex::cli
