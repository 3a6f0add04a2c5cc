#include "cli/log_relay.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/log_record.h"
#include "cli/session.h"
#include "cli/utf8_path.h"
#include "discovery/device_log.h"
#include "forward/syslog_forwarder.h"
#include "net/udp_server.h"
#include "relay/syslog_message.h"
#include "service/drop_watch.h"
#include "service/lane_endpoints.h"
#include "service/log_file.h"
#include "service/log_receiver.h"

#include <QDateTime>
#include <QHostInfo>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kResolveBound = 10s;
// At the end, what is queued for a connected collector gets this long to go out.
constexpr auto kDrainBound = 5s;
constexpr auto kDropCheck = 1s;

// The collector's address: a literal at once, a name through the resolver (IPv4 first).
std::variant<QHostAddress, std::string> resolve(Session& session, const relay::SyslogTarget& target) {
    const QString host = QString::fromStdString(target.host);
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal;
    std::optional<QHostInfo> info;
    const int id = QHostInfo::lookupHost(host, [&](const QHostInfo& found) { info = found; });
    const Waited waited = session.wait_until([&] { return info.has_value(); }, kResolveBound);
    if (!info) {
        QHostInfo::abortHostLookup(id);
        if (waited == Waited::interrupted)
            return std::string("interrupted");
        return "cannot resolve the collector " + target.host + " within 10 s";
    }
    const QList<QHostAddress> addresses = info->addresses();
    for (const QHostAddress& address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    if (!addresses.isEmpty())
        return addresses.front();
    return "cannot resolve the collector " + target.host + ": " + info->errorString().toStdString();
}

// What standard output carries unless --encoding says: as the locale says; a Windows console
// shows UTF-8 (the program sets its code page).
OutputEncoding default_encoding(const Console& console) {
#ifdef _WIN32
    if (console.out_is_terminal())
        return OutputEncoding::utf8;
#else
    (void)console;
#endif
    return locale_output_encoding([](const char* name) { return std::getenv(name); });
}

std::chrono::minutes utc_offset_now() {
    return std::chrono::minutes(QDateTime::currentDateTime().offsetFromUtc() / 60);
}

} // namespace

int run_logs(const LogsArgs& args, Session& session, Console& console, const std::filesystem::path& executable_dir) {
    // What can fail is checked before a frame goes out: the collector, the log ports, the file.
    std::optional<QHostAddress> collector;
    if (args.syslog) {
        auto resolved = resolve(session, *args.syslog);
        if (const auto* problem = std::get_if<std::string>(&resolved)) {
            console.message(*problem);
            return session.interrupted() ? kExitInterrupted : kExitFailure;
        }
        collector = std::get<QHostAddress>(resolved);
    }

    // The fixed ports first: the control client takes a free port only once they are held.
    std::optional<service::LogServers> log_servers;
    try {
        log_servers.emplace();
    } catch (const service::LogPortTaken& bind_error) {
        console.message("UDP port " + std::to_string(bind_error.port()) + ": " + bind_error.what() +
                        " The window (or another 'marovex-cli logs') may be running.");
        return kExitFailure;
    }
    const service::LogServers::List& server_list = log_servers->servers();

    // The collector's forwarder, before the file: TLS files that cannot be used leave no file.
    std::unique_ptr<forward::SyslogForwarder> sender;
    if (collector) {
        auto made = forward::make_syslog_forwarder(*args.syslog, *collector, args.syslog_text,
                                                   {args.relay.ca_file, args.relay.cert_file, args.relay.key_file},
                                                   [&](const std::string& text) { console.message(text); });
        if (const auto* problem = std::get_if<std::string>(&made)) {
            console.message(*problem);
            return kExitFailure;
        }
        sender = std::get<std::unique_ptr<forward::SyslogForwarder>>(std::move(made));
    }
    std::uint64_t handed_to_sender = 0;

    // The file is open before anything is received: the one directory named, or the window's
    // places for its "log" directory. A file that cannot be written later (a full disk) is
    // reported once and tried again each minute while the lines go on to the collector.
    LogRecord record(console, args.encoding ? *args.encoding : default_encoding(console),
                     {args.relay.rotate_daily, args.relay.keep_days});
    std::vector<std::filesystem::path> directories;
    if (args.log_dir)
        directories.push_back(path_from_utf8(*args.log_dir));
    else
        for (const std::filesystem::path& place : service::log_places(executable_dir))
            directories.push_back(place / "log");
    if (const auto refusals = record.open(directories); !refusals.empty()) {
        for (const LogRecord::Refusal& refusal : refusals)
            console.message("cannot write a log file in " + utf8_of(refusal.directory) + ": " + refusal.reason);
        console.message("nothing recorded: no place takes the log file");
        return kExitFailure;
    }
    net::UdpClient& idpclnt1 = session.idpclnt1();

    auto forward = [&](const discovery::DeviceLogLine& line) {
        if (!sender)
            return;
        // The datagram's text or hex form.
        const std::string text = line.hex() ? std::string(line.body()) : base::utf8_from_gbk(line.body());
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        const auto received = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        sender->send(relay::format_syslog_message({line.sender(), line.port(), bytes}, received, utc_offset_now(),
                                                  args.relay.format));
        ++handed_to_sender;
    };

    QTimer& TimerLogReceiver = log_servers->TimerLogReceiver;
    const auto run_handler = [&](const std::function<void()>& handler) {
        try {
            handler();
        } catch (const std::exception& handler_error) {
            console.message(handler_error.what());
        }
    };
    service::LogReceiver receiver(
        server_list, idpclnt1, TimerLogReceiver,
        service::LogReceiver::Sink{[&](const net::ReceivedDatagram& /*datagram*/, std::string_view /*sender*/,
                                       const std::optional<discovery::DeviceLogLine>& line) {
                                       if (!line)
                                           return;
                                       record.device_line(line->text());
                                       forward(*line);
                                   },
                                   [&](std::string_view gbk_line) { record.activity_line(gbk_line); }},
        run_handler);
    // The devices' answers to the registration, as the window's reply poll logs them.
    session.on_unclaimed_reply([&](const Reply& reply) {
        for (const std::string& line : reply.effects.log_lines)
            record.device_line(line);
    });

    // Once a second: the collector's drops, and the datagrams the listeners dropped.
    service::DropWatch drop_watch(server_list);
    QTimer drops;
    QObject::connect(&drops, &QTimer::timeout, [&] {
        if (sender)
            if (const auto report = sender->queue().drop_report(std::chrono::steady_clock::now()))
                console.message(*report);
        if (const auto news = drop_watch.check())
            console.message(std::to_string(news->since_last) + " log datagrams dropped in the last second (" +
                            std::to_string(news->total.total()) + " in all)");
    });
    drops.start(std::chrono::milliseconds(kDropCheck));

    console.message("recording in " + utf8_of(record.path()) +
                    (args.duration ? "" : ", until Ctrl+C (SIGINT, SIGTERM or SIGHUP)"));
    // At once, then every 3 s: a short run records from its start.
    run_handler([&] { receiver.TimerLogReceiverTimer(); });
    TimerLogReceiver.start();

    // Until a signal, or the end of --for.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto turn = std::chrono::milliseconds(std::chrono::hours(24));
        if (args.duration) {
            const auto left = *args.duration - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start);
            if (left <= std::chrono::milliseconds::zero())
                break;
            turn = std::min(turn, left);
        }
        if (session.pause(turn) == Waited::interrupted)
            break;
    }
    TimerLogReceiver.stop();
    drops.stop();
    // What has arrived is recorded before the summary.
    for (net::UdpServer* server : server_list)
        server->drain();
    for (net::UdpServer* server : server_list)
        server->set_handler({});
    session.on_unclaimed_reply({});
    record.flush();

    bool failed = false;
    std::uint64_t forwarded = 0;
    if (sender) {
        if (!sender->queue().empty() && sender->connected())
            session.wait_until([&] { return sender->queue().empty(); }, kDrainBound);
        if (const auto report = sender->queue().final_drop_report())
            console.message(*report);
        if (!sender->queue().empty())
            console.message(std::to_string(sender->queue().size()) + " lines were not forwarded to " +
                            args.syslog_text + " (they are in the log file)");
        forwarded = handed_to_sender -
                    std::min<std::uint64_t>(handed_to_sender, sender->queue().dropped_total() + sender->queue().size());
    }
    console.message(std::to_string(record.lines()) + " lines, in " + utf8_of(record.path()));

    const net::DroppedDatagrams dropped = drop_watch.total();
    if (dropped.total() > 0) {
        console.message(std::to_string(dropped.total()) + " log datagrams dropped (" + std::to_string(dropped.queue) +
                        " at the hand-over queue, " + std::to_string(dropped.kernel) + " in the system's buffer)");
        failed = true;
    }
    if (record.lost_lines() > 0) {
        console.message(std::to_string(record.lost_lines()) + " lines did not reach the log file");
        failed = true;
    }
    if (receiver.registrations_sent() == 0) {
        console.message("no network card took the log receiver registration: no device was told to send here");
        failed = true;
    }
    if (sender && handed_to_sender > 0 && forwarded == 0) {
        console.message("no line could be forwarded to " + args.syslog_text);
        failed = true;
    }
    if (failed)
        return kExitFailure;
    return session.interrupted() ? kExitInterrupted : kExitOk;
}

} // namespace marovex::cli
