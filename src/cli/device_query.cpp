/*
 * Turns one exchange with a device into either a typed answer or one line saying why there is
 * none. A plan is unwrapped first, then sent through the session, and the reply's status is
 * checked before its fields are read; query_version chains these steps and passes on the first
 * failure it meets. wait_for_answer stands apart and repeats scans until one address turns up.
 */
#include "cli/device_query.h"

#include "base/gbk_codec.h"

#include <algorithm>

namespace marovex::cli {
namespace {

std::string utf8(std::string_view gbk) { return base::utf8_from_gbk(gbk); }

} // namespace

std::variant<protocol::CommandSend, QueryFailure> planned(const protocol::CommandPlan& plan) {
    // A LogLine refusal carries GBK text and is converted, because QueryFailure messages are
    // UTF-8; text of another kind is passed on as it is.
    if (const auto* refusal = std::get_if<protocol::CommandRefusal>(&plan))
        return QueryFailure{refusal->kind == protocol::RefusalKind::LogLine ? utf8(refusal->text) : refusal->text};
    return std::get<protocol::CommandSend>(plan);
}

QueryFailure unreadable(const std::string& device, const std::string& text) {
    return QueryFailure{"unreadable reply from " + device + ": " + text};
}

std::variant<Reply, QueryFailure> ask(Session& session, const protocol::CommandSend& plan, std::string_view code,
                                      const std::string& what) {
    try {
        if (auto reply = session.request(plan, code))
            return std::move(*reply);
    } catch (const net::SocketError& error) {
        return QueryFailure{"cannot send the " + what + " to " + plan.host + ": " + error.what()};
    }
    // Without a reply the most specific reason wins: an interrupt, then bytes that could not be
    // read, then silence with a route hint, then plain silence.
    if (session.interrupted())
        return QueryFailure{"interrupted", true};
    if (const auto& bytes = session.unreadable_reply())
        return unreadable(plan.host, *bytes);
    if (const std::string hint = session.route_hint(plan.host); !hint.empty())
        return QueryFailure{"no answer from " + plan.host + " to the " + what + " within 3 s: " + hint};
    return QueryFailure{plan.host + " did not answer the " + what + " within 3 s"};
}

std::optional<QueryFailure> refused(const Reply& reply, const std::string& device, const std::string& what) {
    // A reply whose head cannot be read counts as refused too, with "?" for its status.
    const auto head = protocol::reply_head(reply.decoded);
    if (head && head->status == "00")
        return std::nullopt;
    return QueryFailure{device + " refused the " + what + " (status " + (head ? head->status : "?") +
                        "): " + reply.decoded};
}

std::variant<VersionAnswer, QueryFailure> query_version(Session& session, const std::string& ip) {
    auto plan = planned(protocol::plan_get_version(ip));
    if (auto* failure = std::get_if<QueryFailure>(&plan))
        return *failure;
    const auto& send = std::get<protocol::CommandSend>(plan);
    auto asked = ask(session, send, "1E", "version query");
    if (auto* failure = std::get_if<QueryFailure>(&asked))
        return *failure;
    Reply& reply = std::get<Reply>(asked);
    // The status comes before the fields, so a refusal is reported as one and not as an unreadable
    // reply.
    if (auto failure = refused(reply, ip, "version query"))
        return *failure;
    const auto fields = protocol::version_fields(reply.decoded);
    if (!fields)
        return unreadable(ip, reply.decoded);
    return VersionAnswer{utf8(send.log_after_send.value_or("")), std::move(reply),
                         DeviceVersions{fields->platform, fields->application, utf8(fields->compile_time_gbk)}};
}

Waited wait_for_answer(Session& session, const std::string& ip, std::chrono::steady_clock::time_point since,
                       std::chrono::milliseconds bound, std::chrono::milliseconds every) {
    using Clock = std::chrono::steady_clock;
    while (Clock::now() - since < bound) {
        // The last scan is cut to the time left: a bound of 10 s with `every` at 3 s gives scans
        // of 3, 3, 3 and about 1 s. Time already spent since `since` counts, so a bound that has
        // passed gives timed_out without a scan.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - (Clock::now() - since));
        const std::vector<std::string> devices = session.scan(std::min(every, left));
        if (session.interrupted())
            return Waited::interrupted;
        if (std::find(devices.begin(), devices.end(), ip) != devices.end())
            return Waited::done;
    }
    return Waited::timed_out;
}

} // namespace marovex::cli
