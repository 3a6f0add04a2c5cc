/*
 * Carries out five device commands, from a scan to an address change, and turns each outcome into
 * output and an exit status. The four that name one device first let check_targets end the command
 * with a status of its own, then send through the session. Where a reply is parsed here, it is
 * checked for a refusal before its effects are used. Failures arrive as QueryFailure values, or as
 * net::SocketError where this code sends a frame itself, and are reported through failed().
 * Nothing is kept here between calls.
 */
#include "cli/commands.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/device_query.h"
#include "cli/exit_status.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/target_check.h"
#include "protocol/device_commands.h"
#include "service/command_send.h"

#include <algorithm>
#include <chrono>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;

// The messages in run_set_ip spell this bound out as 60 s, so they have to change along with it.
constexpr auto kConfirmBound = 60s;
constexpr auto kConfirmScanEvery = 2s;

std::string utf8(std::string_view gbk) { return base::utf8_from_gbk(gbk); }

// Returns the status that goes with the problem, so a caller can report and leave in one
// statement. An interruption gets its own status, which lets a script tell it from a device that
// failed.
int failed(Console& console, const QueryFailure& failure) {
    console.message(failure.message);
    return failure.interrupted ? kExitInterrupted : kExitFailure;
}

// The window's lines for a reply: its hex text, then what the parser logs for it.
std::string reply_lines(const Reply& reply) {
    std::string text;
    // The logged lines are GBK, so each is converted before it is joined. A reply without any
    // gives an empty string.
    for (const std::string& line : reply.effects.log_lines)
        text += utf8(line) + "\n";
    return text;
}

} // namespace

int run_scan(const ScanArgs& args, Session& session, Console& console) {
    const std::vector<std::string> devices = session.scan(args.wait);
    // Tested before anything is printed, since a scan cut short would otherwise pass for the
    // complete list.
    if (session.interrupted()) {
        console.message("interrupted");
        return kExitInterrupted;
    }
    if (args.json) {
        Json::Array list;
        for (const std::string& device : devices)
            list.push_back(Json::object({{"address", device}}));
        // With no devices this still prints an object with an empty list and exits as a success,
        // without the message the text form adds.
        console.out(Json::object({{"devices", Json(std::move(list))}}).dump());
        return kExitOk;
    }
    std::string text;
    for (const std::string& device : devices)
        text += device + "\n";
    console.out(text);
    // Finding nothing is no failure. The note goes to standard error, so standard output stays
    // empty for a program that reads one address per line.
    if (devices.empty())
        console.message("no device answered within " + format_elapsed(args.wait));
    return kExitOk;
}

int run_locate(const LocateArgs& args, Session& session, Console& console) {
    // A value here is the exit status to stop with; none lets the command go on. The span passes
    // the single address as a list of one.
    if (const auto status = check_targets(std::span(&args.ip, 1), session, console))
        return *status;
    auto plan = planned(protocol::plan_locate(args.ip));
    if (const auto* failure = std::get_if<QueryFailure>(&plan))
        return failed(console, *failure);
    const auto& send = std::get<protocol::CommandSend>(plan);
    // No reply is awaited, so success means only that the frame was sent, not that the device
    // acted on it.
    try {
        service::send_device_command(session.idpclnt1(), send.payload_hex, QString::fromStdString(send.host));
    } catch (const net::SocketError& error) {
        return failed(console, {"cannot send the locate command to " + args.ip + ": " + error.what()});
    }
    console.out(utf8(send.log_after_send.value_or("")) + "\n");
    return kExitOk;
}

int run_version(const VersionArgs& args, Session& session, Console& console) {
    if (const auto status = check_targets(std::span(&args.ip, 1), session, console))
        return *status;
    auto answer = query_version(session, args.ip);
    if (const auto* failure = std::get_if<QueryFailure>(&answer))
        return failed(console, *failure);
    const auto& version = std::get<VersionAnswer>(answer);
    if (args.json) {
        console.out(Json::object({{"device", args.ip},
                                  {"platform_version", version.versions.platform},
                                  {"application_version", version.versions.application},
                                  {"compile_time", version.versions.compile_time},
                                  {"reply", version.reply.decoded}})
                        .dump());
    } else {
        console.out(version.sent_line + "\n" + reply_lines(version.reply));
    }
    return kExitOk;
}

// Reads the state and, when both options are given, sets them and reads it again: one exchange or
// up to three. Each step runs only if the one before succeeded, so state ends as the last reading
// or the first failure.
int run_box_state(const BoxStateArgs& args, Session& session, Console& console) {
    if (const auto status = check_targets(std::span(&args.ip, 1), session, console))
        return *status;
    std::string lines;
    std::string last_reply;
    // One E2 exchange: the plan, its reply, and the state it reports.
    auto exchange = [&](const protocol::CommandPlan& command,
                        const std::string& what) -> std::variant<protocol::BoxStateResult, QueryFailure> {
        auto plan = planned(command);
        if (auto* failure = std::get_if<QueryFailure>(&plan))
            return *failure;
        // The set command is answered with the same code as the query, which is why one lambda
        // serves both.
        auto asked = ask(session, std::get<protocol::CommandSend>(plan), "2E", what);
        if (auto* failure = std::get_if<QueryFailure>(&asked))
            return *failure;
        const Reply& reply = std::get<Reply>(asked);
        // Collected before the checks below, so the text form can show what the device said even
        // when the exchange then fails.
        lines += reply_lines(reply);
        last_reply = reply.decoded;
        if (auto failure = refused(reply, args.ip, what))
            return *failure;
        if (!reply.effects.box_state)
            return unreadable(args.ip, reply.decoded);
        return *reply.effects.box_state;
    };

    auto state = exchange(protocol::plan_get_box_state(args.ip), "box state query");
    if (args.psam && args.records && std::holds_alternative<protocol::BoxStateResult>(state)) {
        // The set command carries the box address too: the one just read, as the window's page
        // holds it after "读取状态".
        const std::string box_address = std::get<protocol::BoxStateResult>(state).edt_ip;
        // The state in this command's own reply is not what gets compared: a fresh reading
        // replaces it, so the check below sees what the device holds afterwards.
        state = exchange(protocol::plan_set_box_state(args.ip, box_address, *args.psam, *args.records),
                         "box state command");
        if (std::holds_alternative<protocol::BoxStateResult>(state))
            state = exchange(protocol::plan_get_box_state(args.ip), "box state query");
    }
    if (const auto* failure = std::get_if<QueryFailure>(&state)) {
        // In JSON mode standard output stays empty on failure, so a reader never gets log text
        // where it expects an object.
        if (!args.json)
            console.out(lines);
        return failed(console, *failure);
    }
    const auto& box = std::get<protocol::BoxStateResult>(state);
    // Testing psam alone relies on the two options being given together. If psam on and records
    // off were asked for and both read back on, the second comparison fails and took is false; a
    // plain query always counts as taken.
    const bool took = !args.psam || (box.online_psam == *args.psam && box.deal_data == *args.records);
    if (args.json) {
        console.out(Json::object({{"device", args.ip},
                                  {"address", box.edt_ip},
                                  {"psam", box.online_psam},
                                  {"records", box.deal_data},
                                  {"reply", last_reply}})
                        .dump());
    } else {
        console.out(lines + "address " + box.edt_ip + "\npsam " + (box.online_psam ? "on" : "off") + "\nrecords " +
                    (box.deal_data ? "on" : "off") + "\n");
    }
    // Comes after the output, so the caller gets the state as read back as well as the failing
    // status.
    if (!took)
        return failed(console, {args.ip + " did not take the options: they read back as psam " +
                                (box.online_psam ? "on" : "off") + ", records " + (box.deal_data ? "on" : "off")});
    return kExitOk;
}

int run_set_ip(const SetIpArgs& args, Session& session, Console& console) {
    if (const auto status = check_targets(std::span(&args.ip, 1), session, console))
        return *status;
    // Checked before anything is sent, and given the usage status because the arguments are at
    // fault, not the device.
    if (const auto refusal = new_address_refusal(args)) {
        console.message(*refusal);
        return kExitUsage;
    }
    auto plan = planned(protocol::plan_set_ip(args.ip, args.new_ip, args.mask, args.gateway));
    if (const auto* failure = std::get_if<QueryFailure>(&plan))
        return failed(console, *failure);
    session.set_ip_pending();
    auto asked = ask(session, std::get<protocol::CommandSend>(plan), "8E", "set-address command");
    if (const auto* failure = std::get_if<QueryFailure>(&asked))
        return failed(console, *failure);
    const Reply& reply = std::get<Reply>(asked);
    console.out(reply_lines(reply));
    // Both this check and the next return before the restart, so a device that did not confirm the
    // new address is not restarted.
    if (auto failure = refused(reply, args.ip, "new address"))
        return failed(console, *failure);
    if (!reply.effects.set_address)
        return failed(console, unreadable(args.ip, reply.decoded));

    // The restart, to the device that took the address (the window's Timer1Timer).
    const auto& reset = protocol::kResetFrame;
    // Only a failed send is noticed, as no reply is awaited. The device has already accepted the
    // address by then, so a failure here does not mean that nothing changed.
    try {
        session.idpclnt1().send_to(QString::fromStdString(args.ip), protocol::kDeviceControlPort,
                                   QByteArray(reinterpret_cast<const char*>(reset.data()), reset.size()));
    } catch (const net::SocketError& error) {
        return failed(console, {"cannot send the restart to " + args.ip + ": " + error.what()});
    }
    // Without confirm, success means the address was accepted and the restart sent, not that the
    // device has been seen at its new address.
    if (!args.confirm)
        return kExitOk;

    console.message("waiting for the device to answer from " + args.new_ip + " (up to 60 s)");
    // Taken after the restart went out, so the bound and the reported time both leave out the
    // exchange before it.
    const auto start = std::chrono::steady_clock::now();
    switch (wait_for_answer(session, args.new_ip, start, kConfirmBound, kConfirmScanEvery)) {
    case Waited::done: {
        // The cast drops the fraction: an answer after 12.9 s is reported as 12 s.
        const auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        console.out(args.new_ip + " answers (after " + std::to_string(after.count()) + " s)\n");
        return kExitOk;
    }
    // The true marks the failure as an interruption, which failed() turns into kExitInterrupted.
    case Waited::interrupted:
        return failed(console, {"interrupted", true});
    case Waited::timed_out:
        break;
    }
    return failed(console, {args.ip + " did not come back at " + args.new_ip + " within 60 s"});
}

} // namespace marovex::cli
