/*
 * Checks how a command line becomes a typed command, a text to show or a usage error. Each test
 * writes the line as one string, which is split at blanks and handed to parse_arguments;
 * command_of then takes the wanted command out of the result, while the error table looks at the
 * problem and the usage text. The remaining tests call the help, subnet mask and locale functions
 * directly. No test touches the network, the files named in the lines or the real environment.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;

// Splits at whitespace and knows no quotes, so a test line cannot hold an argument with a blank in
// it or an empty argument. An empty option value is therefore written as "--ca=". The empty line
// gives no words at all, which is how the table reaches "no command given".
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The word vector is gone once this returns, so the tests rely on a Parsed that does not refer
// back into it.
Parsed parse(const std::string& line) {
    const auto w = words(line);
    return parse_arguments(w);
}

// Unwraps two layers: Parsed has to hold a Command, and that Command has to hold a T. As it
// returns a value it cannot use ASSERT_*, so a mismatch is recorded with ADD_FAILURE and a default
// T goes back; the caller's later checks then run on that default and may fail as well. T has to
// be default constructible.
template <class T> T command_of(const std::string& line) {
    const Parsed parsed = parse(line);
    // Does not return here: a usage error also fails the check below, so the log shows both the
    // parser's problem and the line that caused it.
    if (const auto* usage = std::get_if<UsageError>(&parsed))
        ADD_FAILURE() << line << ": " << usage->problem;
    const auto* command = std::get_if<Command>(&parsed);
    if (!command || !std::holds_alternative<T>(*command)) {
        ADD_FAILURE() << line << " is not the expected command";
        return T{};
    }
    return std::get<T>(*command);
}

TEST(Arguments, commandsTakeTheirOperandsAndOptions) {
    // Seconds on the command line become milliseconds: 0.5 is 500 ms. The value may follow as the
    // next word or after "=", and without the option the wait is 2000 ms.
    const ScanArgs scan = command_of<ScanArgs>("scan --wait 0.5 --json");
    EXPECT_EQ(scan.wait, 500ms);
    EXPECT_TRUE(scan.json);
    EXPECT_EQ(command_of<ScanArgs>("scan").wait, 2000ms);
    EXPECT_EQ(command_of<ScanArgs>("scan --wait=3").wait, 3000ms);

    EXPECT_EQ(command_of<LocateArgs>("locate 192.168.1.201").ip, "192.168.1.201");
    EXPECT_TRUE(command_of<VersionArgs>("version 10.0.0.7 --json").json);

    // Without options neither state is asked for. The two have to be given together; one alone is
    // a usage error in the table below.
    const BoxStateArgs read = command_of<BoxStateArgs>("box-state 192.168.1.9");
    EXPECT_FALSE(read.psam || read.records);
    const BoxStateArgs set = command_of<BoxStateArgs>("box-state 192.168.1.9 --psam on --records=off");
    EXPECT_EQ(set.psam, true);
    EXPECT_EQ(set.records, false);

    const SetIpArgs ip =
        command_of<SetIpArgs>("set-ip 192.168.1.202 192.168.1.222 255.255.255.0 192.168.1.1 --confirm");
    EXPECT_EQ(ip.new_ip, "192.168.1.222");
    EXPECT_EQ(ip.mask, "255.255.255.0");
    EXPECT_EQ(ip.gateway, "192.168.1.1");
    EXPECT_TRUE(ip.confirm);

    const UpgradeArgs upgrade = command_of<UpgradeArgs>("upgrade fw.bin 192.168.1.201 --verify 192.168.1.202");
    EXPECT_EQ(upgrade.file, "fw.bin");
    EXPECT_EQ(upgrade.ips, (std::vector<std::string>{"192.168.1.201", "192.168.1.202"}));
    EXPECT_TRUE(upgrade.verify);
    EXPECT_FALSE(upgrade.json);
    EXPECT_FALSE(upgrade.allow_same_version);
    EXPECT_FALSE(upgrade.expect_version);
    // After "--" a word that begins with a dash is an operand, here the file name.
    EXPECT_EQ(command_of<UpgradeArgs>("upgrade -- -odd-name.bin 192.168.1.201").file, "-odd-name.bin");
    // An expected version is a verify.
    const UpgradeArgs expecting =
        command_of<UpgradeArgs>("upgrade fw.bin 192.168.1.201 --expect-version V0.4 --allow-same-version");
    EXPECT_TRUE(expecting.verify);
    EXPECT_TRUE(expecting.allow_same_version);
    EXPECT_EQ(expecting.expect_version, "V0.4");

    // The first upgrade line had no --parallel, so this is the default. 32 is the highest value
    // taken; the table below refuses 0 and 33.
    EXPECT_EQ(upgrade.parallel, 1);
    EXPECT_EQ(command_of<UpgradeArgs>("upgrade fw.bin 192.168.1.201 --parallel 32").parallel, 32);

    // Mixes both ways of giving a value in one line. --csv has to leave json off, since the two
    // exclude each other.
    const InventoryArgs inventory =
        command_of<InventoryArgs>("inventory --wait 1 --box --csv --save today.json --baseline=monday.json");
    EXPECT_EQ(inventory.wait, 1000ms);
    EXPECT_TRUE(inventory.box && inventory.csv && !inventory.json);
    EXPECT_EQ(inventory.save, "today.json");
    EXPECT_EQ(inventory.baseline, "monday.json");
    const HistoryArgs history = command_of<HistoryArgs>("history --device 192.168.1.201 --json");
    EXPECT_EQ(history.device, "192.168.1.201");
    EXPECT_TRUE(history.json);

    // The collector is kept twice, parsed into transport, host and port, and as the text that was
    // typed.
    const LogsArgs logs = command_of<LogsArgs>("logs --log-dir /tmp/lane --syslog tcp://collector:6514 --for 90");
    EXPECT_EQ(logs.log_dir, "/tmp/lane");
    // Fatal, unlike the checks around it, because the next lines dereference syslog.
    ASSERT_TRUE(logs.syslog);
    EXPECT_EQ(logs.syslog->transport, relay::Transport::tcp);
    EXPECT_EQ(logs.syslog->host, "collector");
    EXPECT_EQ(logs.syslog->port, 6514);
    EXPECT_EQ(logs.syslog_text, "tcp://collector:6514");
    EXPECT_EQ(logs.duration, 90000ms);
    EXPECT_FALSE(command_of<LogsArgs>("logs").syslog);

    // The literals join into one line, so each piece has to end in a blank or two words would run
    // together.
    const LogsArgs tls = command_of<LogsArgs>("logs --syslog tls://logs.plaza.example --ca /etc/plaza-ca.pem --cert "
                                              "lane.pem --key lane.key --facility daemon "
                                              "--severity notice --sd-id lane@32473 --rotate daily --keep-days 30");
    ASSERT_TRUE(tls.syslog);
    EXPECT_EQ(tls.syslog->transport, relay::Transport::tls);
    // The address has no port here, so 6514 is the default for tls.
    EXPECT_EQ(tls.syslog->port, 6514);
    EXPECT_EQ(tls.relay.ca_file, "/etc/plaza-ca.pem");
    EXPECT_EQ(tls.relay.cert_file, "lane.pem");
    EXPECT_EQ(tls.relay.key_file, "lane.key");
    // A syslog priority is facility * 8 + severity: daemon is 3 and notice is 5, which gives 29.
    EXPECT_EQ(tls.relay.format.prival(), 3 * 8 + 5);
    EXPECT_EQ(tls.relay.format.sd_id, "lane@32473");
    EXPECT_TRUE(tls.relay.rotate_daily);
    EXPECT_EQ(tls.relay.keep_days, 30);
    // A collector with no further options shows the relay's defaults: relp gets port 2514, and the
    // priority 134 is 16 * 8 + 6, local0 and info.
    const LogsArgs plain = command_of<LogsArgs>("logs --syslog relp://collector");
    EXPECT_EQ(plain.syslog->port, 2514);
    EXPECT_EQ(plain.relay.format.prival(), 134);
    EXPECT_TRUE(plain.relay.format.sd_id.empty());
    EXPECT_FALSE(plain.relay.rotate_daily);
    EXPECT_FALSE(plain.relay.keep_days);
}

// One refused line. The problem has to match in full, the usage only from its start, so a row need
// not repeat the whole synopsis and survives changes further down in it.
struct UsageCase {
    const char* line;
    const char* problem;
    const char* usage_starts; // the synopsis shown with it
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// The assertion on the pointer is fatal because the checks after it read through it. A line that
// parses as a command or as help fails there, with the line in the message.
TEST_P(UsageErrors, nameTheProblemInOneLineWithTheUsage) {
    const Parsed parsed = parse(GetParam().line);
    const auto* error = std::get_if<UsageError>(&parsed);
    ASSERT_NE(error, nullptr) << GetParam().line;
    EXPECT_EQ(error->problem, GetParam().problem);
    EXPECT_EQ(error->problem.find('\n'), std::string::npos);
    EXPECT_TRUE(error->usage.starts_with(GetParam().usage_starts)) << error->usage;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    ::testing::Values(
        UsageCase{"", "no command given", "Usage: marovex-cli COMMAND"},
        UsageCase{"frobnicate", "unknown command: frobnicate", "Usage: marovex-cli COMMAND"},
        UsageCase{"--verbose", "unknown option: --verbose", "Usage: marovex-cli COMMAND"},
        UsageCase{"version 192.168.1", "not an IPv4 address: 192.168.1", "Usage: marovex-cli version IP"},
        UsageCase{"version 192.168.1.256", "not an IPv4 address: 192.168.1.256", "Usage: marovex-cli version"},
        UsageCase{"locate 192.168.001.10", "not an IPv4 address: 192.168.001.10", "Usage: marovex-cli locate"},
        UsageCase{"locate 1.2.3.4.5", "not an IPv4 address: 1.2.3.4.5", "Usage: marovex-cli locate"},
        UsageCase{"locate 0x7f.0.0.1", "not an IPv4 address: 0x7f.0.0.1", "Usage: marovex-cli locate"},
        UsageCase{"locate lane-box", "not an IPv4 address: lane-box", "Usage: marovex-cli locate"},
        UsageCase{"version", "missing IP", "Usage: marovex-cli version"},
        UsageCase{"version 192.168.1.2 192.168.1.3", "unexpected argument: 192.168.1.3", "Usage: marovex-cli version"},
        UsageCase{"version 192.168.1.2 --verify", "unknown option: --verify", "Usage: marovex-cli version"},
        UsageCase{"scan --wait", "--wait needs a value", "Usage: marovex-cli scan"},
        UsageCase{"scan --wait soon", "--wait takes a number of seconds up to 3600, not soon",
                  "Usage: marovex-cli scan"},
        UsageCase{"scan --wait 0", "--wait takes a number of seconds up to 3600, not 0", "Usage: marovex-cli scan"},
        UsageCase{"scan --json=yes", "--json takes no value", "Usage: marovex-cli scan"},
        UsageCase{"box-state 192.168.1.9 --psam on", "--psam and --records go together",
                  "Usage: marovex-cli box-state"},
        UsageCase{"box-state 192.168.1.9 --psam yes --records off", "--psam takes on or off, not yes",
                  "Usage: marovex-cli box-state"},
        UsageCase{"set-ip 192.168.1.2 192.168.1.3 255.255.255.0", "missing GATEWAY", "Usage: marovex-cli set-ip"},
        UsageCase{"set-ip 192.168.1.2 192.168.1.3 255.0.255.0 192.168.1.1", "not a subnet mask: 255.0.255.0",
                  "Usage: marovex-cli set-ip"},
        UsageCase{"upgrade fw.bin", "missing IP", "Usage: marovex-cli upgrade"},
        UsageCase{"upgrade fw.bin 192.168.1.201 192.168.1", "not an IPv4 address: 192.168.1",
                  "Usage: marovex-cli upgrade"},
        UsageCase{"upgrade fw.bin 192.168.1.201 --allow-same-version",
                  "--allow-same-version goes with --verify or --expect-version", "Usage: marovex-cli upgrade"},
        UsageCase{"upgrade fw.bin 192.168.1.201 --expect-version=", "--expect-version needs a text",
                  "Usage: marovex-cli upgrade"},
        UsageCase{"upgrade fw.bin 192.168.1.201 --parallel 0", "--parallel takes a number from 1 to 32, not 0",
                  "Usage: marovex-cli upgrade"},
        UsageCase{"upgrade fw.bin 192.168.1.201 --parallel 33", "--parallel takes a number from 1 to 32, not 33",
                  "Usage: marovex-cli upgrade"},
        UsageCase{"upgrade fw.bin 192.168.1.201 --parallel 2x", "--parallel takes a number from 1 to 32, not 2x",
                  "Usage: marovex-cli upgrade"},
        UsageCase{"inventory --json --csv", "--json and --csv exclude each other", "Usage: marovex-cli inventory"},
        UsageCase{"inventory 192.168.1.201", "unexpected argument: 192.168.1.201", "Usage: marovex-cli inventory"},
        UsageCase{"history --device 192.168.1", "not an IPv4 address: 192.168.1", "Usage: marovex-cli history"},
        UsageCase{"logs --syslog syslog.example:514",
                  "not a syslog collector (udp, tcp, tls or relp://HOST[:PORT]): \"syslog.example:514\"",
                  "Usage: marovex-cli logs"},
        UsageCase{"logs --for -1", "--for takes a number of seconds up to 2000000, not -1", "Usage: marovex-cli logs"},
        UsageCase{"logs --facility local0", "--facility needs --syslog", "Usage: marovex-cli logs"},
        UsageCase{"logs --syslog udp://h --facility local9",
                  "unknown facility: local9 (kern, user, mail, daemon, auth, syslog, lpr, news, uucp, cron, authpriv, "
                  "ftp, local0-local7)",
                  "Usage: marovex-cli logs"},
        UsageCase{"logs --syslog udp://h --severity loud",
                  "unknown severity: loud (emerg, alert, crit, err, warning, notice, info, debug)",
                  "Usage: marovex-cli logs"},
        UsageCase{"logs --syslog udp://h --sd-id marovex",
                  "not NAME@PEN (names without '@' are reserved for IANA-registered SD-IDs): \"marovex\"",
                  "Usage: marovex-cli logs"},
        UsageCase{"logs --syslog tcp://h --ca ca.pem", "--ca is for a tls:// collector", "Usage: marovex-cli logs"},
        UsageCase{"logs --syslog tls://h --cert c.pem", "--cert and --key go together", "Usage: marovex-cli logs"},
        UsageCase{"logs --syslog tls://h --ca=", "--ca needs a file", "Usage: marovex-cli logs"},
        UsageCase{"logs --rotate hourly", "--rotate takes daily, not hourly", "Usage: marovex-cli logs"},
        UsageCase{"logs --keep-days 0", "--keep-days takes a number of days from 1 to 36500, not 0",
                  "Usage: marovex-cli logs"},
        UsageCase{"logs --keep-days 1e3", "--keep-days takes a number of days from 1 to 36500, not 1e3",
                  "Usage: marovex-cli logs"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Asking for help wins over the operand checks: "upgrade 192.168.1 -h" lacks an IP and would
// otherwise be a usage error.
TEST(Arguments, helpAndVersionAreShownWithoutOtherChecks) {
    for (const char* line : {"--help", "-h", "help"}) {
        const Parsed parsed = parse(line);
        ASSERT_TRUE(std::holds_alternative<ShowText>(parsed)) << line;
        // The general help is recognised by the synopsis of upgrade, so a change to that wording
        // has to be made here too.
        EXPECT_NE(std::get<ShowText>(parsed).text.find("upgrade FILE IP [IP ...]"), std::string::npos);
    }
    // A command's help, even where its operands are wrong or missing.
    for (const char* line : {"upgrade --help", "upgrade 192.168.1 -h", "help upgrade"}) {
        const Parsed parsed = parse(line);
        ASSERT_TRUE(std::holds_alternative<ShowText>(parsed)) << line;
        EXPECT_TRUE(std::get<ShowText>(parsed).text.starts_with("Usage: marovex-cli upgrade FILE IP")) << line;
    }
    const Parsed version = parse("--version");
    ASSERT_TRUE(std::holds_alternative<ShowText>(version));
    // Compared with the function's own result, so a new minor version needs no change here. Only
    // the leading "1." below is fixed, and a new major version has to update it.
    EXPECT_EQ(std::get<ShowText>(version).text, version_text());
    EXPECT_TRUE(version_text().starts_with("marovex-cli 1."));
}

// The names are listed by hand, so a new command is checked only once it is added here.
TEST(Arguments, everyCommandHasItsOwnHelp) {
    for (const char* command :
         {"scan", "locate", "version", "box-state", "set-ip", "upgrade", "logs", "inventory", "history"}) {
        const std::string help = command_help(command);
        // The blank after the name keeps a longer command name from passing for this one.
        EXPECT_TRUE(help.starts_with(std::string("Usage: marovex-cli ") + command + " ")) << help;
        // A coarse check that more than a bare synopsis comes back.
        EXPECT_GT(help.size(), 100u) << command;
    }
}

// The relay's options and --encoding on one line, and every option of logs listed before the
// exit status in its help.
TEST(Arguments, logsTakesTheEncodingWithTheRelayOptions) {
    const LogsArgs args = command_of<LogsArgs>("logs --syslog tls://h --encoding gbk --facility daemon --rotate daily");
    EXPECT_EQ(args.encoding, OutputEncoding::gbk);
    EXPECT_TRUE(args.relay.rotate_daily);
    const std::string help = command_help("logs");
    // Has to be found first: the loop measures each option against this position, and with npos
    // here a listed option would pass wherever it stood.
    const std::size_t exit_status = help.find("\nExit status:");
    ASSERT_NE(exit_status, std::string::npos) << help;
    // An option that is absent gives npos, the largest size_t, so the comparison fails for a
    // missing entry as well as for a late one. Two blanks before and one after pick the entry in
    // the option list rather than a mention such as "[--for" in the synopsis.
    for (const char* option : {"--log-dir", "--syslog", "--for", "--encoding", "--facility", "--keep-days"})
        EXPECT_LT(help.find(std::string("  ") + option + " "), exit_status) << option;
}

// Every one bit has to come before the first zero bit. 252 is 11111100 and passes as a last octet;
// all zeros and all ones pass too.
TEST(Arguments, subnetMasksAreOnesThenZeros) {
    for (const char* mask :
         {"255.255.255.0", "255.255.0.0", "255.255.255.252", "0.0.0.0", "255.255.255.255", "255.128.0.0"})
        EXPECT_TRUE(is_subnet_mask(mask)) << mask;
    for (const char* mask : {"255.0.255.0", "255.255.255.1", "0.255.255.255", "255.255.256.0"})
        EXPECT_FALSE(is_subnet_mask(mask)) << mask;
}

// What logs writes on standard output: as asked, else as the locale says (the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty).
TEST(Arguments, logsEncodingIsChosenOrFollowsTheLocale) {
    // The name is taken in either case, as GBK in the next line shows. Without the option encoding
    // stays empty, which leaves the choice to the locale.
    EXPECT_EQ(command_of<LogsArgs>("logs --encoding utf-8").encoding, OutputEncoding::utf8);
    EXPECT_EQ(command_of<LogsArgs>("logs --encoding=GBK").encoding, OutputEncoding::gbk);
    EXPECT_FALSE(command_of<LogsArgs>("logs").encoding);
    const Parsed wrong = parse("logs --encoding latin1");
    ASSERT_TRUE(std::holds_alternative<UsageError>(wrong));
    EXPECT_EQ(std::get<UsageError>(wrong).problem, "--encoding takes utf-8 or gbk, not latin1");

    // A null pointer stands for a variable that is not set, as getenv reports it; "" is one that
    // is set but empty.
    struct LocaleCase {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        OutputEncoding expected;
    };
    // UTF-8 is chosen only where the deciding variable names it, in the spelling "UTF-8" or "utf8"
    // and with a modifier such as "@euro" allowed after it. "C", "POSIX" and no variable at all
    // give gbk. The first usable variable settles it alone: with LC_ALL "POSIX" the search ends
    // there, although LANG says UTF-8, while the row with two empty strings falls through to LANG.
    const LocaleCase cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", OutputEncoding::utf8},
        {nullptr, nullptr, "en_US.utf8", OutputEncoding::utf8},
        {nullptr, nullptr, "zh_CN.GBK", OutputEncoding::gbk},
        {nullptr, nullptr, "zh_CN.GB18030", OutputEncoding::gbk},
        {nullptr, nullptr, "C", OutputEncoding::gbk},
        {nullptr, nullptr, nullptr, OutputEncoding::gbk},
        {nullptr, "C.UTF-8", "zh_CN.GBK", OutputEncoding::utf8},
        {"zh_CN.GBK", "C.UTF-8", "en_US.UTF-8", OutputEncoding::gbk},
        {"", "", "de_DE.UTF-8@euro", OutputEncoding::utf8},
        {"POSIX", nullptr, "en_US.UTF-8", OutputEncoding::gbk},
    };
    for (const LocaleCase& c : cases) {
        // Stands in for getenv, so the cases run without changing the environment of the test
        // process. Any name other than the three gives null. It holds c by reference and is used
        // only within this round of the loop.
        const auto variable = [&](const char* name) -> const char* {
            const std::string n(name);
            return n == "LC_ALL" ? c.lc_all : n == "LC_CTYPE" ? c.lc_ctype : n == "LANG" ? c.lang : nullptr;
        };
        // Streaming a null const char* is undefined, so an unset variable is printed as "-".
        EXPECT_EQ(locale_output_encoding(variable), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

} // namespace
} // namespace marovex::cli
