#pragma once

// The options of `logs` that shape the relay: the message's facility, severity and SD-ID, the
// TLS files, and the log file's rotation. Plain C++, no I/O.

#include "relay/syslog_options.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marovex::cli {

struct RelayArgs {
    relay::MessageFormat format;
    // tls:// only. Empty: none; without a CA file the system's CAs verify the collector.
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    bool rotate_daily = false;
    std::optional<int> keep_days; // none: nothing is removed
};

inline constexpr std::array<std::string_view, 8> kRelayValueOptions{
    "--facility", "--severity", "--sd-id", "--ca", "--cert", "--key", "--rotate", "--keep-days"};

// The value of an option as given on the line (the last one), or null.
using OptionValue = std::function<const std::string*(std::string_view name)>;

struct RelayTarget {
    bool syslog = false; // --syslog was given
    bool tls = false;    // and names a tls:// collector
};

// Reads the options into `args`; the problem in one line, or none.
std::optional<std::string> parse_relay_options(const OptionValue& value_of, RelayTarget target, RelayArgs& args);

// The lines of `logs --help` for these options.
extern const std::string_view kRelayOptionsHelp;

} // namespace marovex::cli
