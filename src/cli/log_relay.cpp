#include "cli/log_relay.h"

#include "base/gbk_codec.h"
#include "base/log_writer.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/session.h"
#include "cli/utf8_path.h"
#include "control/log_file.h"
#include "control/log_receiver.h"
#include "discovery/device_log.h"
#include "net/syslog_forwarder.h"
#include "net/udp_server.h"
#include "relay/log_file_guard.h"
#include "relay/log_rotation.h"
#include "relay/syslog_message.h"

#include <QDateTime>
#include <QHostInfo>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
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

std::chrono::minutes utc_offset_now() {
    return std::chrono::minutes(QDateTime::currentDateTime().offsetFromUtc() / 60);
}

} // namespace

int run_logs(const LogsArgs& args, Session& session, Console& console, const std::filesystem::path& executable_dir) {
    // What can fail is checked before a frame goes out: the collector, the log ports, the directory.
    std::optional<QHostAddress> collector;
    if (args.syslog) {
        auto resolved = resolve(session, *args.syslog);
        if (const auto* problem = std::get_if<std::string>(&resolved)) {
            console.message(*problem);
            return session.interrupted() ? kExitInterrupted : kExitFailure;
        }
        collector = std::get<QHostAddress>(resolved);
    }

    const auto& ports = discovery::kDeviceLogPorts;
    std::vector<std::unique_ptr<net::UdpServer>> servers;
    std::array<net::UdpServer*, ports.size()> server_list{};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        servers.push_back(std::make_unique<net::UdpServer>(QStringLiteral("IdUDPServer%1").arg(i + 1), ports[i]));
        try {
            servers.back()->bind();
        } catch (const std::exception& bind_error) {
            console.message("UDP port " + std::to_string(ports[i]) + ": " + bind_error.what() +
                            " The window (or another 'marovex-cli logs') may be running.");
            return kExitFailure;
        }
        server_list[i] = servers.back().get();
    }

    // The window's places for its log (beside the executable, else the user's data directory), or
    // the one named, which must take a file now.
    // A file that cannot be written (a full disk) is reported once and tried again each minute.
    const auto notice = [&](const std::string& text) { console.message(text); };
    relay::LogFileGuard file_guard(relay::checked_system_file_system(), std::chrono::steady_clock::now, notice);
    relay::LogRotation rotation(args.relay.rotate_daily, args.relay.keep_days, base::local_time_now, notice);
    std::unique_ptr<base::LogWriter> writer;
    if (args.log_dir) {
        const std::filesystem::path directory = path_from_utf8(*args.log_dir);
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (!std::filesystem::is_directory(directory)) {
            console.message("cannot create the log directory " + *args.log_dir +
                            (error ? ": " + error.message() : std::string()));
            return kExitFailure;
        }
        writer = std::make_unique<base::LogWriter>(base::LogDirectory{directory}, base::local_time_now, file_guard);
    } else {
        writer =
            std::make_unique<base::LogWriter>(control::log_places(executable_dir), base::local_time_now, file_guard);
    }

    const bool decode = console.out_is_terminal();
    std::uint64_t lines = 0;
    // One line of the activity log: the file first, then the memo's form on standard output.
    auto put = [&](std::string_view gbk) {
        writer->write_log_line(gbk);
        ++lines;
        const std::string stamp = base::format_local_time(base::local_time_now(), base::kShownLineStamp);
        console.out(stamp + (decode ? base::utf8_from_gbk(gbk) : std::string(gbk)) + "\n");
    };
    // As the window's: choosing the file at the first line puts the line that names it first.
    auto log = [&](std::string_view gbk) {
        rotation.before_line(*writer);
        if (const auto naming = control::choose_log_file(*writer))
            put(base::gbk_from_utf8(*naming));
        put(gbk);
    };

    std::unique_ptr<net::SyslogForwarder> sender;
    if (collector) {
        auto made = net::make_syslog_forwarder(*args.syslog, *collector, args.syslog_text,
                                               {args.relay.ca_file, args.relay.cert_file, args.relay.key_file},
                                               [&](const std::string& text) { console.message(text); });
        if (const auto* problem = std::get_if<std::string>(&made)) {
            console.message(*problem);
            return kExitFailure;
        }
        sender = std::get<std::unique_ptr<net::SyslogForwarder>>(std::move(made));
    }
    auto forward = [&](const net::ReceivedDatagram& datagram, std::string_view sender_text, std::string_view line) {
        if (!sender)
            return;
        // The line without its "<-[sender]  ": the datagram's text or hex form.
        const std::size_t head = 3 + sender_text.size() + 3;
        const std::string_view form = line.size() >= head ? line.substr(head) : std::string_view{};
        const std::string text =
            datagram.local_port == discovery::kHexLogPort ? std::string(form) : base::utf8_from_gbk(form);
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        const auto received = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        sender->send(relay::format_syslog_message({sender_text, datagram.local_port, bytes}, received, utc_offset_now(),
                                                  args.relay.format));
    };

    QTimer TimerLogReceiver;
    TimerLogReceiver.setObjectName(QStringLiteral("TimerLogReceiver"));
    TimerLogReceiver.setInterval(3000);
    control::LogReceiver receiver(
        server_list, session.idpclnt1(), TimerLogReceiver,
        control::LogReceiver::Sink{[&](const net::ReceivedDatagram& datagram, std::string_view sender_text,
                                       const std::optional<std::string>& line) {
                                       if (!line)
                                           return;
                                       log(*line);
                                       forward(datagram, sender_text, *line);
                                   },
                                   [&](std::string_view gbk_line) { log(gbk_line); }},
        [&](const std::function<void()>& handler) {
            try {
                handler();
            } catch (const std::exception& handler_error) {
                console.message(handler_error.what());
            }
        });
    // The devices' answers to the registration, as the window's reply poll logs them.
    session.on_unclaimed_reply([&](const Reply& reply) {
        for (const std::string& line : reply.effects.log_lines)
            log(line);
    });

    QTimer drops;
    QObject::connect(&drops, &QTimer::timeout, [&] {
        if (const auto report = sender->queue().drop_report(std::chrono::steady_clock::now()))
            console.message(*report);
    });
    if (sender)
        drops.start(std::chrono::milliseconds(kDropCheck));
    TimerLogReceiver.start();

    // Until Ctrl+C, or the end of --for.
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
    for (net::UdpServer* server : server_list)
        server->set_handler({});
    session.on_unclaimed_reply({});

    if (sender) {
        if (!sender->queue().empty() && sender->connected())
            session.wait_until([&] { return sender->queue().empty(); }, kDrainBound);
        if (const auto report = sender->queue().final_drop_report())
            console.message(*report);
        if (!sender->queue().empty())
            console.message(std::to_string(sender->queue().size()) + " lines were not forwarded to " +
                            args.syslog_text + " (they are in the log file)");
    }
    console.message(std::to_string(lines) + " lines, " +
                    (writer->log_file_named() ? "in " + utf8_of(writer->log_file_path()) : std::string("no log file")));
    return kExitOk;
}

} // namespace marovex::cli
