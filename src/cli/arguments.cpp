/*
 * Turns the words of the command line into one of three outcomes: a text to show, a usage error
 * with its hint, or the checked arguments of one command. parse_arguments settles help, version
 * and unknown commands first, then split_words sorts the remaining words by the option names that
 * command knows, and the command's own parser checks operands and values. Problems travel as plain
 * strings through these steps and become a UsageError only at the end. The same command table
 * feeds the help texts, so lookup and help share one list of names. Nothing here contacts a device
 * or opens a file.
 */
#include "cli/arguments.h"

#include "base/ipv4_text.h"
#include "base/version.h"
#include "cli/exit_status.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

namespace marovex::cli {
namespace {

// A command's words: what it takes, and the texts of its --help.
struct CommandInfo {
    // The key of a command: find_command matches it, and parse_arguments looks for the same name
    // in its table of parsers.
    std::string_view name;
    std::string_view synopsis; // after "marovex-cli "
    std::string_view summary;  // one line for the general help
    std::string_view details;  // the body of the command's --help
};

// clang-format off
constexpr std::array kCommands{
    CommandInfo{"scan", "scan [--wait SECONDS] [--json]",
         "list the devices that answer the discovery broadcast",
         R"(Broadcasts the discovery request (UDP port 15049) and lists every device that answers
within the wait, once each, in the order of their answers: one address per line.

Options:
  --wait SECONDS   how long to collect answers (2)
  --json           {"devices": [{"address": ...}, ...]}
)"},
    CommandInfo{"locate", "locate IP",
         "make the device show where it is (it beeps)",
         R"(Sends the locate command to the device (UDP port 21003) and prints the line the window
logs for it. The device does not answer it.
)"},
    CommandInfo{"version", "version IP [--json]",
         "read the device's firmware versions",
         R"(Asks the device for its firmware versions and prints what the window logs for the
answer: the reply's hex text, the platform and application versions and the compile time. A
device that does not answer within 3 s is a failure.

Options:
  --json   {"device", "platform_version", "application_version", "compile_time", "reply"}
)"},
    CommandInfo{"box-state", "box-state IP [--psam on|off --records on|off] [--json]",
         "read, or set and read back, the lane box's options",
         R"(Reads the lane box's state: the box address and its two options, remote PSAM and
transaction records. With --psam and --records it first reads the state, sets the two options
(keeping the box address it read) and reads the state back. Every answer is waited for up to 3 s.

Options:
  --psam on|off      remote PSAM ("远程PSAM")
  --records on|off   transaction records ("交易流水"); both options go together
  --json             {"device", "address", "psam", "records", "reply"}
)"},
    CommandInfo{"set-ip", "set-ip IP NEW_IP MASK GATEWAY [--confirm]",
         "give the device a new address, subnet mask and gateway, and restart it",
         R"(Sends the set-address command to the device at IP, waits up to 3 s for its reply and then
restarts that device, as the window does.

Options:
  --confirm   then scan until the device answers from NEW_IP, for up to 60 s; a device that
              does not come back there is a failure
)"},
    CommandInfo{"upgrade", "upgrade FILE IP [IP ...] [--parallel N] [--verify [--allow-same-version]] [--expect-version TEXT] [--json] [--log-dir DIR]",
         "write the firmware FILE into each device in turn, or into N at once",
         R"(Runs the window's upgrade job on each device in turn: the reset pulses while the link
opens (three tries), the key byte, the telnet binary mode and the XMODEM blocks. A device that
fails is reported and the next one still runs; a transfer that gets no acknowledgement for 15 s
has failed. Progress goes to standard error: a bar on a terminal, otherwise a line every 10%.
The results (device, result, time, average rate) go to standard output as a table, below a
line with the image's size and SHA-256. An address given twice is upgraded once.
Ctrl+C closes the link and the file and reports the upgrade as interrupted.
Every upgrade is recorded in upgrade-history.jsonl in the log directory (see history).

Options:
  --parallel N            upgrade up to N devices at once (1 to 32, default 1): each has its own
                          link, reset pulses and check, and one that fails never holds up the
                          others; a terminal shows a line per running device, a log a line per
                          device every 10%; the results keep the order of the addresses
  --verify                read the version before; after the transfer scan every second until
                          the device goes quiet (it restarts; within 30 s) and answers again
                          (within 60 s), read the version once more and show both. A device that
                          never goes quiet, does not come back, or reports the versions it had
                          before is "not verified"
  --allow-same-version    with --verify: the same versions after pass (a re-flash of the same
                          image on purpose)
  --expect-version TEXT   verify, and the platform or the application version after must
                          contain TEXT (V0.4.0.5, or a part of it)
  --json                  the results as JSON instead of the table
  --log-dir DIR           where the upgrade history goes (the log directory, as for logs)

Exit status: 0 only when every device succeeded (and verified, with --verify).
)"},
    CommandInfo{"inventory", "inventory [--wait SECONDS] [--box] [--json | --csv] [--save FILE] [--baseline FILE]",
         "list every answering device with its versions, and compare with a baseline",
         R"(Scans, then asks every device that answered for its firmware versions, all at once, each
answer waited for up to 3 s, and prints a table sorted by address: address, platform and
application version, compile time, the number of scan answers from it, and why a query failed
("no answer", "unreadable reply"). Ctrl+C during the queries prints what was found so far.

Options:
  --wait SECONDS    how long the scan collects answers (2)
  --box             also read the lane box state of every device that gave its versions
  --json            {"devices": [{"address", "platform_version", "application_version",
                    "compile_time", "answers", "box", "error"}]}
  --csv             the same columns with a header line, for a spreadsheet
  --save FILE       also write the JSON to FILE (a baseline for later)
  --baseline FILE   compare with an earlier JSON and print each difference: "new ADDRESS",
                    "missing ADDRESS", "changed ADDRESS FIELD BEFORE -> AFTER" (with --json a
                    "diff" list of {"address", "change", "field", "before", "after"}; with
                    --csv on standard error)

Exit status: with --baseline 1 when anything differs, otherwise 1 when a device's query failed.
)"},
    CommandInfo{"history", "history [--device IP] [--json] [--log-dir DIR]",
         "show the upgrades recorded by the window and the command line",
         R"(Prints upgrade-history.jsonl of the log directory, one upgrade per row: time, front end
(window or cli), device, file, size, SHA-256, result, seconds, versions before and after.

Options:
  --device IP     only the upgrades of this device
  --json          {"upgrades": [...]}, each as recorded
  --log-dir DIR   the log directory to read (the one the log file goes to)
)"},
    CommandInfo{"logs", "logs [--log-dir DIR] [--syslog SCHEME://HOST[:PORT]] [OPTIONS] [--for SECONDS] [--encoding utf-8|gbk]",
         "receive, record and forward the devices' log lines",
         R"(Does what the window's pages 1 and 3 do with device logs: binds the four log ports (UDP
32776, 1234, 6085, 58888), opens the log file, then tells the devices at once and every 3 s that
this PC is their log receiver, prints every device log line on standard output and writes the
same log file as the window (code page 936, GBK). Messages go to standard error. Runs until
Ctrl+C (SIGINT, SIGTERM or SIGHUP), or the end of --for; what has arrived by then is written
before the summary.

Options:
  --log-dir DIR      where the log file goes (default: "log" beside the executable, else in the
                     user's data directory; an installed one uses the data directory)
  --syslog URL       forward every line to a syslog collector as an RFC 5424 message: udp://HOST
                     (one datagram each), tcp://HOST (octet-counted, reconnected with a back-off),
                     tls://HOST (the same inside TLS, the collector's certificate and name
                     verified) or relp://HOST (each line kept until the collector acknowledges it,
                     Linux only); the port is 514 for udp and tcp, 6514 for tls, 2514 for relp
                     unless given (tls://logs.example:10514). Lines wait in a queue of 100,000
                     while the collector is away; the number dropped past it is reported on
                     standard error once a minute.
  --for SECONDS      stop after that long
  --encoding ENC     what standard output carries: utf-8, or gbk (the log file's bytes); by
                     default as the locale says (LC_ALL, LC_CTYPE, LANG: a UTF-8 locale gives
                     utf-8, any other gbk)

Exit status: 1 when no place takes the log file (each one tried is named), when no network card
took the registration in the whole run, when the log file failed, when datagrams were dropped
(the summary counts them), or with --syslog when no line could be forwarded; else 0 at the end
of --for, and 128+N when signal N ended the run (130 Ctrl+C, 143 SIGTERM, 129 SIGHUP).
)"},
};
// clang-format on

const CommandInfo* find_command(std::string_view name) {
    // The match is exact, with no abbreviations and no change of case. The pointer goes into the
    // constant table, so it stays valid for the whole run.
    for (const CommandInfo& info : kCommands)
        if (info.name == name)
            return &info;
    return nullptr;
}

// The hint for an error inside a known command: its synopsis alone, with a pointer to the full
// help.
std::string synopsis_of(const CommandInfo& info) {
    return "Usage: " + std::string(kProgram) + " " + std::string(info.synopsis) + "\nTry '" + std::string(kProgram) +
           " " + std::string(info.name) + " --help' for more.\n";
}

// The hint for an error made before any command is known. It lists synopses without their
// summaries, which general_help adds.
std::string general_usage() {
    std::string text = "Usage: " + std::string(kProgram) + " COMMAND [ARGS...]\n\nCommands:\n";
    for (const CommandInfo& info : kCommands)
        text += "  " + std::string(kProgram) + " " + std::string(info.synopsis) + "\n";
    text += "\nTry '" + std::string(kProgram) + " --help' or '" + std::string(kProgram) + " COMMAND --help'.\n";
    return text;
}

// Both spellings count as help in the first position and, through the scan in parse_arguments,
// after a command's name.
bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

// "2", "0.5", "10.25": seconds as milliseconds, at least 1 ms and at most `max_seconds`.
std::optional<std::chrono::milliseconds> seconds(std::string_view text, double max_seconds) {
    // Without a dot, find gives npos and substr(0, npos) takes the whole text, so "2" is all whole
    // part and the fraction stays empty.
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // all_of is true for an empty part, so emptiness needs its own tests: ".5" and "2." are both
    // refused. In "1.2.3" the fraction is "2.3", whose dot is no digit. Signs, blanks and
    // exponents fail the same way, and nine whole digits keep the value small enough for the
    // conversion to milliseconds.
    if (whole.empty() || !digits(whole) || !digits(fraction) || whole.size() > 9 ||
        (dot != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    double value = 0;
    for (const char c : whole)
        value = value * 10 + (c - '0');
    double scale = 0.1;
    // Digits past the sixth must still be digits but add nothing, being far below a millisecond.
    // For "10.25" the loop adds 2 * 0.1 and then 5 * 0.01.
    for (const char c : fraction.substr(0, 6)) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    // Rounding absorbs the small error of decimal fractions held in binary, which a plain cast
    // would cut down to the millisecond below. "0.0004" becomes 0.4 and rounds to 0, so the lower
    // limit refuses it.
    const double ms = std::round(value * 1000);
    // The upper limit is tested on the unrounded seconds: with a maximum of 3600, "3600.0001" is
    // refused although it would round to 3600000 ms.
    if (ms < 1 || value > max_seconds)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// Lower case only. An empty result means neither word was given, and the caller must keep that
// apart from false.
std::optional<bool> on_off(std::string_view text) {
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// The words of one command split into operands and options, by the names it knows.
struct Words {
    // In the order typed, which is how the parsers tell one operand from another.
    std::vector<std::string> operands;
    // Keyed by the name with its dashes. The transparent comparison lets value_of search with a
    // string_view without building a string.
    std::map<std::string, std::string, std::less<>> values; // options with a value: last one wins
    // A repeated flag is stored again, which changes nothing because has_flag asks only whether it
    // is present.
    std::vector<std::string> flags;
};

using Names = std::vector<std::string_view>;

// Walks the words once and returns either the sorted words or the text of the first problem met.
// It knows names but not meanings: whether a value makes sense is left to the command's parser.
// Options and operands may be mixed in any order.
std::variant<Words, std::string> split_words(std::span<const std::string> args, const Names& flag_names,
                                             const Names& value_names) {
    Words words;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" and an empty word are operands too, because an option needs a dash and at
        // least one more character.
        if (options_end || word.size() < 2 || word[0] != '-') {
            words.operands.push_back(word);
            continue;
        }
        // The marker itself is dropped; what follows is an operand even with a leading dash, so a
        // file named "-x.bin" can be given after it.
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> value;
        // Only names with two dashes are split, and at the first '=' only: "--save=a=b" gives the
        // name "--save" and the value "a=b".
        if (const auto eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        if (std::find(flag_names.begin(), flag_names.end(), name) != flag_names.end()) {
            // A flag written with '=' is refused even when nothing follows the sign, because value
            // then holds an empty string rather than none.
            if (value)
                return name + " takes no value";
            words.flags.push_back(name);
        } else if (std::find(value_names.begin(), value_names.end(), name) != value_names.end()) {
            // "--wait=5" has its value already; "--wait 5" takes the next word, and advancing i
            // keeps that word from being read again as an operand. The next word is taken as it
            // stands, even with a leading dash, so "--wait --json" makes "--json" the value, which
            // the parser of seconds then refuses.
            if (!value) {
                if (i + 1 == args.size())
                    return name + " needs a value";
                value = args[++i];
            }
            // An empty value, as from "--save=", is stored like any other, so the parsers test for
            // it where a text is required.
            words.values[name] = *value;
        } else {
            return "unknown option: " + word;
        }
    }
    return words;
}

bool has_flag(const Words& words, std::string_view name) {
    return std::find(words.flags.begin(), words.flags.end(), name) != words.flags.end();
}

// Null means the option was not given, which differs from a pointer to an empty value. The pointer
// goes into `words` and is valid only as long as that object lives with the entry in place.
const std::string* value_of(const Words& words, std::string_view name) {
    const auto found = words.values.find(name);
    return found == words.values.end() ? nullptr : &found->second;
}

// The operands by their names: a missing one or one too many is the problem.
std::optional<std::string> check_operands(const Words& words, std::initializer_list<std::string_view> names,
                                          bool last_repeats = false) {
    // The count of operands is also the index of the first missing name: "set-ip" with two
    // addresses has size 2 and reports "missing MASK".
    if (words.operands.size() < names.size())
        return "missing " + std::string(*(names.begin() + words.operands.size()));
    // With last_repeats the last name stands for one or more operands, so there is no upper limit.
    // Otherwise the first surplus operand is named.
    if (!last_repeats && words.operands.size() > names.size())
        return "unexpected argument: " + words.operands[names.size()];
    return std::nullopt;
}

// Returns the problem, or nothing when the address is good, so a parser can test the result and
// pass it straight on.
std::optional<std::string> check_address(const std::string& text) {
    if (!is_dotted_ipv4(text))
        return "not an IPv4 address: " + text;
    return std::nullopt;
}

using Result = std::variant<Command, std::string>;

// Like each parser here, it receives words whose option names are already known to be allowed, and
// returns the first problem it finds. Options that were not given leave the fields of the
// arguments at their initial values.
Result parse_scan(const Words& w) {
    if (auto problem = check_operands(w, {}))
        return *problem;
    ScanArgs args;
    args.json = has_flag(w, "--json");
    if (const std::string* wait = value_of(w, "--wait")) {
        // An hour is the longest wait. The parser of seconds reports no reason, so the message
        // states the rule and repeats the text as typed.
        const auto ms = seconds(*wait, 3600);
        if (!ms)
            return "--wait takes a number of seconds up to 3600, not " + *wait;
        args.wait = *ms;
    }
    return args;
}

Result parse_locate(const Words& w) {
    if (auto problem = check_operands(w, {"IP"}))
        return *problem;
    // operands[0] may be read only after check_operands has passed, which guarantees that it
    // exists.
    if (auto problem = check_address(w.operands[0]))
        return *problem;
    return LocateArgs{w.operands[0]};
}

Result parse_version(const Words& w) {
    if (auto problem = check_operands(w, {"IP"}))
        return *problem;
    if (auto problem = check_address(w.operands[0]))
        return *problem;
    return VersionArgs{w.operands[0], has_flag(w, "--json")};
}

Result parse_box_state(const Words& w) {
    if (auto problem = check_operands(w, {"IP"}))
        return *problem;
    if (auto problem = check_address(w.operands[0]))
        return *problem;
    BoxStateArgs args;
    args.ip = w.operands[0];
    args.json = has_flag(w, "--json");
    // One loop serves both options by pairing each name with a pointer to the field it fills. A
    // field whose option is absent stays empty, which the test after the loop relies on.
    for (const auto& [name, target] : {std::pair{"--psam", &args.psam}, std::pair{"--records", &args.records}}) {
        if (const std::string* value = value_of(w, name)) {
            *target = on_off(*value);
            // The result is stored before it is tested. An empty one here means the option was
            // given with a word other than on or off, not that it was absent.
            if (!*target)
                return std::string(name) + " takes on or off, not " + *value;
        }
    }
    // Both absent means only reading the state, both present means setting it. One alone is
    // refused, so later code never has a single option to set with the other unknown.
    if (args.psam.has_value() != args.records.has_value())
        return "--psam and --records go together";
    return args;
}

Result parse_set_ip(const Words& w) {
    if (auto problem = check_operands(w, {"IP", "NEW_IP", "MASK", "GATEWAY"}))
        return *problem;
    // The mask is written like an address, so all four operands pass the same check first, and the
    // first bad one in the order typed is reported.
    for (const std::size_t i : {0, 1, 2, 3})
        if (auto problem = check_address(w.operands[i]))
            return *problem;
    if (!is_subnet_mask(w.operands[2]))
        return "not a subnet mask: " + w.operands[2];
    return SetIpArgs{w.operands[0], w.operands[1], w.operands[2], w.operands[3], has_flag(w, "--confirm")};
}

Result parse_upgrade(const Words& w) {
    // The last name repeats: the first operand is the file and each one after it is a device's
    // address.
    if (auto problem = check_operands(w, {"FILE", "IP"}, true))
        return *problem;
    UpgradeArgs args;
    args.file = w.operands[0];
    // An empty word counts as an operand, so check_operands lets it through and the empty file
    // name has to be caught here.
    if (args.file.empty())
        return std::string("missing FILE");
    // One bad address refuses the whole command, so no upgrade starts for the good ones. Order and
    // repeats are kept in the list as typed.
    for (std::size_t i = 1; i < w.operands.size(); ++i) {
        if (auto problem = check_address(w.operands[i]))
            return *problem;
        args.ips.push_back(w.operands[i]);
    }
    args.verify = has_flag(w, "--verify");
    args.allow_same_version = has_flag(w, "--allow-same-version");
    // An expected version implies verification, even without the flag. This has to come before the
    // test of --allow-same-version, which looks at the resulting verify and not at the flag.
    if (const std::string* expect = value_of(w, "--expect-version")) {
        if (expect->empty())
            return std::string("--expect-version needs a text");
        args.expect_version = *expect;
        args.verify = true;
    }
    if (args.allow_same_version && !args.verify)
        return std::string("--allow-same-version goes with --verify or --expect-version");
    args.json = has_flag(w, "--json");
    if (const std::string* parallel = value_of(w, "--parallel")) {
        int n = 0;
        // from_chars takes no leading blank and no '+', and reports a number too large for int as
        // an error. It stops without complaint at the first character that does not fit, so `end`
        // is compared with the end of the text to refuse "4x".
        const auto [end, error] = std::from_chars(parallel->data(), parallel->data() + parallel->size(), n);
        if (error != std::errc{} || end != parallel->data() + parallel->size() || n < 1 || n > kMaxParallel)
            return "--parallel takes a number from 1 to " + std::to_string(kMaxParallel) + ", not " + *parallel;
        args.parallel = n;
    }
    if (const std::string* dir = value_of(w, "--log-dir")) {
        if (dir->empty())
            return std::string("--log-dir needs a directory");
        args.log_dir = *dir;
    }
    return args;
}

Result parse_inventory(const Words& w) {
    if (auto problem = check_operands(w, {}))
        return *problem;
    InventoryArgs args;
    args.box = has_flag(w, "--box");
    args.json = has_flag(w, "--json");
    args.csv = has_flag(w, "--csv");
    // Each of the two decides the format of the same standard output, so only one can hold.
    if (args.json && args.csv)
        return std::string("--json and --csv exclude each other");
    if (const std::string* wait = value_of(w, "--wait")) {
        const auto ms = seconds(*wait, 3600);
        if (!ms)
            return "--wait takes a number of seconds up to 3600, not " + *wait;
        args.wait = *ms;
    }
    // Pairs each name with its field, as in parse_box_state. Only an empty name is refused here;
    // whether the file can be read or written is not looked at.
    for (const auto& [name, target] : {std::pair{"--save", &args.save}, std::pair{"--baseline", &args.baseline}}) {
        if (const std::string* file = value_of(w, name)) {
            if (file->empty())
                return std::string(name) + " needs a file";
            *target = *file;
        }
    }
    return args;
}

Result parse_history(const Words& w) {
    if (auto problem = check_operands(w, {}))
        return *problem;
    HistoryArgs args;
    args.json = has_flag(w, "--json");
    if (const std::string* device = value_of(w, "--device")) {
        // The address is checked although it only selects records, so a mistyped one gives an
        // error instead of an empty list.
        if (auto problem = check_address(*device))
            return *problem;
        args.device = *device;
    }
    if (const std::string* dir = value_of(w, "--log-dir")) {
        if (dir->empty())
            return std::string("--log-dir needs a directory");
        args.log_dir = *dir;
    }
    return args;
}

Result parse_logs(const Words& w) {
    if (auto problem = check_operands(w, {}))
        return *problem;
    LogsArgs args;
    if (const std::string* dir = value_of(w, "--log-dir")) {
        if (dir->empty())
            return std::string("--log-dir needs a directory");
        args.log_dir = *dir;
    }
    if (const std::string* url = value_of(w, "--syslog")) {
        // The result holds either the target or an error. The error's own message becomes the
        // usage problem, without a prefix added here.
        auto target = relay::parse_syslog_target(*url);
        if (const auto* error = std::get_if<relay::TargetError>(&target))
            return error->message;
        args.syslog = std::get<relay::SyslogTarget>(target);
        // The text as typed is kept beside the parsed target.
        args.syslog_text = *url;
    }
    if (const std::string* duration = value_of(w, "--for")) {
        // The limit of 2000000 seconds is a little over 23 days.
        const auto ms = seconds(*duration, 2'000'000);
        if (!ms)
            return "--for takes a number of seconds up to 2000000, not " + *duration;
        args.duration = *ms;
    }
    if (const std::string* encoding = value_of(w, "--encoding")) {
        // The field is an optional: empty after this call means an unknown word, while empty
        // without the option means that no encoding was chosen.
        args.encoding = parse_output_encoding(*encoding);
        if (!args.encoding)
            return "--encoding takes utf-8 or gbk, not " + *encoding;
    }
    // Built after --syslog has been read, because the relay options are judged by whether a
    // collector is given at all and whether its transport is TLS. The test of args.syslog guards
    // the access to its transport when there is none.
    const RelayTarget target{args.syslog.has_value(), args.syslog && args.syslog->transport == relay::Transport::tls};
    // The relay's parser reads its options through this lookup, so it needs no knowledge of Words.
    // It fills args.relay and returns a problem in the same form as the checks here.
    if (auto problem =
            parse_relay_options([&](std::string_view name) { return value_of(w, name); }, target, args.relay))
        return *problem;
    return args;
}

// The command's own value options followed by the relay's. split_words refuses a name that is not
// in this list, so a relay option has to stand in kRelayValueOptions before its parser can ever
// see it.
Names logs_values() {
    Names names{"--log-dir", "--syslog", "--for", "--encoding"};
    names.insert(names.end(), kRelayValueOptions.begin(), kRelayValueOptions.end());
    return names;
}

} // namespace

bool is_dotted_ipv4(std::string_view text) { return base::parse_dotted_ipv4(text).has_value(); }

// False for a text that is no address as well as for an address whose bits are not ones followed
// by zeros.
bool is_subnet_mask(std::string_view text) {
    const auto mask = base::parse_dotted_ipv4(text);
    if (!mask)
        return false;
    // Ones then zeros: the complement plus one is a power of two (or zero, for 255.255.255.255).
    const std::uint32_t inverted = ~*mask;
    return (inverted & (inverted + 1)) == 0;
}

std::string general_help() {
    std::string text = "Usage: " + std::string(kProgram) +
                       " COMMAND [ARGS...]\n\n"
                       "Finds, configures and upgrades the toll lane's devices and records and relays their logs,\n"
                       "with the same frames as the window, from a shell.\n\nCommands:\n";
    // Built from the same table that find_command searches, so a command added there appears in
    // the help without a change here.
    for (const CommandInfo& info : kCommands) {
        text += "  " + std::string(info.synopsis) + "\n      " + std::string(info.summary) + "\n";
    }
    text += "\n  " + std::string(kProgram) + " COMMAND --help   the command's options\n  " + std::string(kProgram) +
            " --version        the version\n\n"
            "Addresses are dotted IPv4 (192.168.1.201).\n\nExit status, for every command:\n";
    for (const ExitStatusRow& row : kExitStatusRows) {
        std::string status(row.status);
        // Pads the status to seven characters so that the meanings line up; taking the larger of
        // the two sizes keeps a longer status from being cut.
        status.resize(std::max<std::size_t>(status.size(), 7), ' ');
        text += "  " + status + std::string(row.meaning) + "\n";
    }
    return text;
}

// An unknown name falls back to the general help, but parse_arguments rejects such names before it
// calls this.
std::string command_help(std::string_view command) {
    const CommandInfo* info = find_command(command);
    if (!info)
        return general_help();
    std::string details(info->details);
    // The relay's options close the list of options, before the exit status.
    if (info->name == "logs") {
        // The search text begins with a line feed, so it matches at the blank line before the
        // heading. The relay's options thus land directly below the last option, and the blank
        // line stays in front of the exit status. Rewording that heading in the table would move
        // them to the end of the text.
        const std::size_t exit_status = details.find("\nExit status:");
        details.insert(exit_status == std::string::npos ? details.size() : exit_status, kRelayOptionsHelp);
    }
    return "Usage: " + std::string(kProgram) + " " + std::string(info->synopsis) + "\n\n" + details;
}

std::string version_text() { return std::string(kProgram) + " " + std::string(base::kFullVersion) + "\n"; }

// Expects the words after the program's name, so the first one is the command. Help and version
// are answered before any option is checked.
Parsed parse_arguments(std::span<const std::string> args) {
    if (args.empty())
        return UsageError{"no command given", general_usage()};
    const std::string& first = args[0];
    if (is_help(first))
        return ShowText{general_help()};
    if (first == "--version")
        return ShowText{version_text()};
    // "help set-ip" shows the same text as "set-ip --help". Words after the second are ignored.
    if (first == "help") {
        if (args.size() > 1 && !find_command(args[1]))
            return UsageError{"unknown command: " + args[1], general_usage()};
        return ShowText{args.size() > 1 ? command_help(args[1]) : general_help()};
    }
    const CommandInfo* info = find_command(first);
    if (!info) {
        // Options belong after the command, so one in first place, other than those handled above,
        // gets its own wording.
        if (first.starts_with("-"))
            return UsageError{"unknown option: " + first, general_usage()};
        return UsageError{"unknown command: " + first, general_usage()};
    }
    const std::span<const std::string> rest = args.subspan(1);
    // A help word wins over every other problem in the line, so "upgrade --help" works without its
    // operands. The scan comes before the words are split and does not know which of them are
    // values: "--save -h" shows the help too. After "--" a help word is an ordinary operand.
    for (const std::string& word : rest) {
        if (word == "--")
            break;
        if (is_help(word))
            return ShowText{command_help(info->name)};
    }

    using Parser = Result (*)(const Words&);
    // What a command accepts: the options without a value, those with one, and the function that
    // turns the split words into its arguments.
    struct Known {
        std::string_view name;
        Names flags;
        Names values;
        Parser parse;
    };
    // Static, so the lists are built once, at the first call. Rows are matched by name, so their
    // order is free. An option must be listed here to be accepted and read in the parser to have
    // an effect.
    static const Known kKnown[] = {
        {"scan", {"--json"}, {"--wait"}, parse_scan},
        {"locate", {}, {}, parse_locate},
        {"version", {"--json"}, {}, parse_version},
        {"box-state", {"--json"}, {"--psam", "--records"}, parse_box_state},
        {"set-ip", {"--confirm"}, {}, parse_set_ip},
        {"upgrade",
         {"--verify", "--allow-same-version", "--json"},
         {"--expect-version", "--parallel", "--log-dir"},
         parse_upgrade},
        {"logs", {}, logs_values(), parse_logs},
        {"inventory", {"--box", "--json", "--csv"}, {"--wait", "--save", "--baseline"}, parse_inventory},
        {"history", {"--json"}, {"--device", "--log-dir"}, parse_history},
    };
    for (const Known& known : kKnown) {
        if (known.name != info->name)
            continue;
        auto split = split_words(rest, known.flags, known.values);
        // Problems from splitting and from the command's parser look alike to the user: the text,
        // then the synopsis of this command rather than the list of all.
        if (const auto* problem = std::get_if<std::string>(&split))
            return UsageError{*problem, synopsis_of(*info)};
        Result result = known.parse(std::get<Words>(split));
        if (const auto* problem = std::get_if<std::string>(&result))
            return UsageError{*problem, synopsis_of(*info)};
        // No problem text means that the result holds the command, so this get cannot throw.
        return std::get<Command>(std::move(result));
    }
    // Reached only when a name in kCommands has no row in kKnown, so a new command needs an entry
    // in both tables.
    return UsageError{"unknown command: " + first, general_usage()};
}

} // namespace marovex::cli
