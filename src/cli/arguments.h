#pragma once

// The command line of marovex-cli: the commands, their operands and options, the usage texts, and
// the one-line problems that make a usage error. Plain C++, no I/O.

#include "cli/output_encoding.h"
#include "cli/relay_arguments.h"
#include "relay/syslog_target.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marovex::cli {

inline constexpr std::string_view kProgram = "marovex-cli";

struct ScanArgs {
    std::chrono::milliseconds wait{2000};
    bool json = false;
};

struct LocateArgs {
    std::string ip;
};

struct VersionArgs {
    std::string ip;
    bool json = false;
};

struct BoxStateArgs {
    std::string ip;
    // Both or neither: the set command sends the two flags together.
    std::optional<bool> psam;
    std::optional<bool> records;
    bool json = false;
};

struct SetIpArgs {
    std::string ip;
    std::string new_ip;
    std::string mask;
    std::string gateway;
    bool confirm = false;
};

struct UpgradeArgs {
    std::string file; // as given (UTF-8)
    std::vector<std::string> ips;
    bool verify = false; // also set by --expect-version
    bool allow_same_version = false;
    std::optional<std::string> expect_version;
    bool json = false;
    int parallel = 1;                   // devices upgraded at once, 1 to kMaxParallel
    std::optional<std::string> log_dir; // the upgrade history's directory; none: the log file's
};
inline constexpr int kMaxParallel = 32;

struct InventoryArgs {
    std::chrono::milliseconds wait{2000};
    bool box = false;
    bool json = false;
    bool csv = false;
    std::optional<std::string> save;     // also write the JSON here (UTF-8 path)
    std::optional<std::string> baseline; // compare with this earlier JSON
};

struct HistoryArgs {
    std::optional<std::string> device;
    bool json = false;
    std::optional<std::string> log_dir; // none: the log directory the log file's rule picks
};

struct LogsArgs {
    std::optional<std::string> log_dir; // none: "log" beside the executable
    std::optional<relay::SyslogTarget> syslog;
    std::string syslog_text; // as given, for messages
    std::optional<std::chrono::milliseconds> duration;
    std::optional<OutputEncoding> encoding; // none: as the locale says
    RelayArgs relay;                        // the message format, TLS files and rotation
};

using Command = std::variant<ScanArgs, LocateArgs, VersionArgs, BoxStateArgs, SetIpArgs, UpgradeArgs, LogsArgs,
                             InventoryArgs, HistoryArgs>;

// --help or --version: print the text on standard output and exit 0.
struct ShowText {
    std::string text;
};

// Exit 2: print the problem (one line, without the program's name) and the usage on standard error.
struct UsageError {
    std::string problem;
    std::string usage;
};

using Parsed = std::variant<Command, ShowText, UsageError>;

// `args` are the words after the program's name, UTF-8.
Parsed parse_arguments(std::span<const std::string> args);

// The whole usage, or that of one command (its synopsis, what it does and its options).
std::string general_help();
std::string command_help(std::string_view command);

// "marovex-cli 1.0.9".
std::string version_text();

// A dotted IPv4 address of four decimal parts 0..255 without leading zeros: the form every
// command takes, since the classic short forms (192.168.1 is 192.168.0.1) and octal parts of the
// devices' own parser would send a command where nobody meant it to go.
bool is_dotted_ipv4(std::string_view text);

// A subnet mask: a dotted IPv4 address whose one bits all come before its zero bits.
bool is_subnet_mask(std::string_view text);

} // namespace marovex::cli
