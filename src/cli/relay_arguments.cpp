/*
 * Checks the relay options one after another and copies their values into args, stopping at the
 * first problem. Values come through a lookup function, so nothing here depends on how the command
 * line was split. Since args is filled as the checks go, it can already hold some values when a
 * problem is returned.
 */
#include "cli/relay_arguments.h"

#include <algorithm>

namespace marovex::cli {

// clang-format off
const std::string_view kRelayOptionsHelp =
R"(  --facility NAME    the messages' facility (local0): kern, user, mail, daemon, auth, syslog, lpr,
                     news, uucp, cron, authpriv, ftp, local0 to local7
  --severity NAME    their severity (info): emerg, alert, crit, err, warning, notice, info, debug
  --sd-id NAME@PEN   add the element [NAME@PEN port="..."], PEN being your private enterprise number
  --ca FILE          tls: the CA certificates (PEM) that verify the collector, instead of the system's
  --cert FILE        tls: a client certificate (PEM) for a collector that asks for one; with --key
  --key FILE         tls: its private key (PEM, not encrypted)
  --rotate daily     a new log file at the first line after local midnight
  --keep-days N      remove log files whose first line is more than N days before today's date
)";
// clang-format on

std::optional<std::string> parse_relay_options(const OptionValue& value_of, RelayTarget target, RelayArgs& args) {
    // These six shape or secure what goes to the collector, so without one they are refused rather
    // than ignored; --rotate and --keep-days concern the log file and stay allowed.
    if (!target.syslog) {
        for (const std::string_view name : {"--facility", "--severity", "--sd-id", "--ca", "--cert", "--key"})
            if (value_of(name))
                return std::string(name) + " needs --syslog";
    }
    if (const std::string* name = value_of("--facility")) {
        const auto code = relay::parse_facility(*name);
        if (!code)
            return "unknown facility: " + *name + " (" + std::string(relay::kFacilityNames) + ")";
        args.format.facility = *code;
    }
    if (const std::string* name = value_of("--severity")) {
        const auto code = relay::parse_severity(*name);
        if (!code)
            return "unknown severity: " + *name + " (" + std::string(relay::kSeverityNames) + ")";
        args.format.severity = *code;
    }
    if (const std::string* id = value_of("--sd-id")) {
        if (auto problem = relay::sd_id_problem(*id))
            return *problem;
        args.format.sd_id = *id;
    }
    for (const auto& [name, file] :
         {std::pair{"--ca", &args.ca_file}, std::pair{"--cert", &args.cert_file}, std::pair{"--key", &args.key_file}}) {
        const std::string* value = value_of(name);
        if (!value)
            continue;
        if (target.syslog && !target.tls)
            return std::string(name) + " is for a tls:// collector";
        // An empty string in args means that no file was given, so an empty value has to be
        // refused here; otherwise the pair check below would take it for a missing option.
        if (value->empty())
            return std::string(name) + " needs a file";
        *file = *value;
    }
    // Both given or both absent passes; --ca is not part of the pair.
    if (args.cert_file.empty() != args.key_file.empty())
        return std::string("--cert and --key go together");
    if (const std::string* rotate = value_of("--rotate")) {
        if (*rotate != "daily")
            return "--rotate takes daily, not " + *rotate;
        args.rotate_daily = true;
    }
    if (const std::string* days = value_of("--keep-days")) {
        // Five digits at most keep stoi from overflowing: "00030" gives 30, while "100000", "-5"
        // and "" leave n at 0 and fail the range check below.
        const bool digits = !days->empty() && days->size() <= 5 &&
                            std::all_of(days->begin(), days->end(), [](char c) { return c >= '0' && c <= '9'; });
        const int n = digits ? std::stoi(*days) : 0;
        if (n < 1 || n > 36500)
            return "--keep-days takes a number of days from 1 to 36500, not " + *days;
        args.keep_days = n;
    }
    return std::nullopt;
}

} // namespace marovex::cli
