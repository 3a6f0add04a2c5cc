// marovex-cli: the window's commands, upgrade and device log reception from a shell, on the same
// cores and endpoints, with Qt Core and Network only.

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/history.h"
#include "cli/interrupt.h"
#include "cli/inventory.h"
#include "cli/log_relay.h"
#include "cli/session.h"
#include "cli/upgrade_batch.h"
#include "cli/utf8_path.h"
#include "service/log_file.h"
#include "service/upgrade_history.h"

#include <QCoreApplication>
#include <QStringList>

#include <exception>
#include <string>
#include <vector>

namespace {

using namespace marovex::cli;

// The log directories in the order the log file takes them: "log" beside the executable, then in
// the user's data directory.
std::vector<std::filesystem::path> default_log_dirs() {
    return marovex::service::log_dirs_of(
        marovex::service::log_places(path_from_utf8(QCoreApplication::applicationDirPath().toStdString())));
}

int run(const Command& command, Console& console) {
    Interrupt interrupt;
    Session session(interrupt);
    const int status = std::visit(
        [&](const auto& args) -> int {
            using A = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<A, ScanArgs>)
                return run_scan(args, session, console);
            else if constexpr (std::is_same_v<A, LocateArgs>)
                return run_locate(args, session, console);
            else if constexpr (std::is_same_v<A, VersionArgs>)
                return run_version(args, session, console);
            else if constexpr (std::is_same_v<A, BoxStateArgs>)
                return run_box_state(args, session, console);
            else if constexpr (std::is_same_v<A, SetIpArgs>)
                return run_set_ip(args, session, console);
            else if constexpr (std::is_same_v<A, UpgradeArgs>)
                return run_upgrade(args, session, console,
                                   args.log_dir ? std::vector{path_from_utf8(*args.log_dir)} : default_log_dirs());
            else if constexpr (std::is_same_v<A, InventoryArgs>)
                return run_inventory(args, session, console);
            else if constexpr (std::is_same_v<A, HistoryArgs>)
                return run_history(args, console,
                                   args.log_dir ? std::vector{path_from_utf8(*args.log_dir)} : default_log_dirs());
            else
                return run_logs(args, session, console,
                                path_from_utf8(QCoreApplication::applicationDirPath().toStdString()));
        },
        command);
    // A run that a signal ended exits with 128 and the signal's number, whatever the signal.
    return status == kExitInterrupted && interrupt.requested() ? exit_status_of_signal(interrupt.signal_number())
                                                               : status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The window's name, so that the user's data directory (the log's second place) is the
    // window's too.
    QCoreApplication::setApplicationName(QStringLiteral("marovex"));
    // The words as the system gave them, in UTF-8 (on Windows from the UTF-16 command line).
    std::vector<std::string> words;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        words.push_back(arguments[i].toStdString());

    Console console;
    const Parsed parsed = parse_arguments(words);
    if (const auto* text = std::get_if<ShowText>(&parsed)) {
        console.out(text->text);
        return kExitOk;
    }
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        console.message(usage->problem);
        console.err(usage->usage);
        return kExitUsage;
    }
    try {
        return run(std::get<Command>(parsed), console);
    } catch (const std::exception& error) {
        // A socket that cannot be opened, a send the system refuses: one line, no trace.
        console.message(error.what());
        return kExitFailure;
    }
}
