/*
 * Turns the argument strings into an Options value, or into a message to print instead. Small text
 * parsers return nothing on bad input, and handlers looked up by option name store what they
 * parsed or set a shared error string. The argument loop stops at the first error. Checks and
 * defaults that depend on several options wait until the loop has ended, so options may come in
 * any order, and a repeated option replaces its earlier value. Options are handed back on full
 * success alone; help and errors come back as text, told apart by the error flag.
 */
#include "options.h"

#include "base/ipv4_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <type_traits>

namespace marovex::devsim {
namespace {

constexpr std::size_t kMaxCompileTimeBytes = 96; // keeps the version reply within a 128-byte frame

// Accepts plain decimal digits and nothing else. from_chars skips no spaces and takes no sign for
// an unsigned type, so " 7", "+7" and "-7" fail, a value beyond 64 bits gives an error code, and
// "12x" fails because parsing ends before the end of the text.
std::optional<std::uint64_t> unsigned_number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Reads a rate or a duration, fractions included. strtod reports no failure for trailing text, so
// the end pointer has to stand on the terminating zero: "2.5" passes and "2.5s" does not. Negative
// values are refused, which means that the -1 default for "no restart after an image" cannot be
// entered on the command line, while 0 can.
std::optional<double> real_number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Splits four hex digits into two bytes, high byte first: "0304" parses to 0x0304, the shift gives
// 0x03 and the narrowing cast keeps 0x04. A "0x" prefix is not understood by from_chars, so "0x12"
// stops at the x and is rejected.
std::optional<std::array<std::uint8_t, 2>> version(const std::string& text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + 4, value, 16);
    if (error != std::errc{} || end != text.data() + 4) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Parses a comma-separated list of ports from 1 to 65535 and keeps the order of first appearance,
// so "1234,6085,1234" yields 1234, 6085. One bad item rejects the whole list. The returned list
// therefore has at least one entry.
std::optional<std::vector<std::uint16_t>> port_list(const std::string& text) {
    std::vector<std::uint16_t> ports;
    std::size_t start = 0;
    // The bound is <= so that an empty last item is still examined: for "6085," start becomes 5,
    // equal to the size, and the empty piece fails as a number. An empty text fails the same way
    // on the first pass.
    while (start <= text.size()) {
        // Without a further comma find returns npos, which min turns into the text's length. The
        // last piece then ends there, and start moves to one past the size, which ends the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto port = unsigned_number(text.substr(start, comma - start));
        if (!port || *port == 0 || *port > 65535) {
            return std::nullopt;
        }
        bool seen = false;
        for (const std::uint16_t p : ports) {
            seen = seen || p == *port;
        }
        if (!seen) {
            ports.push_back(static_cast<std::uint16_t>(*port));
        }
        start = comma + 1;
    }
    return ports;
}

} // namespace

// The raw string prints as written, so the \r\n in the banner's description shows up as those four
// characters. The text must not contain a closing parenthesis directly followed by a double quote,
// which would end the literal. Defaults are spelled out by hand here and have to be changed
// together with the initial values of the option fields.
std::string usage_text() {
    return R"(Usage: marovex-devsim --addr ADDRESS [options]

Simulates one roadside device on this machine's network (run it inside a network namespace):
discovery on UDP 15049, control frames on UDP 21003, log datagrams to its receiver and the
upgrade link on TCP 1234. Prints event lines on standard error and, at exit (SIGTERM, SIGINT or
--duration), a summary of "key=value" lines.

Device:
  --addr ADDRESS            the device's address (required); its discovery answer and its subnet
  --mask MASK               subnet mask (255.255.255.0)
  --gateway ADDRESS         gateway (the subnet's .1)
  --bind-exact              bind every socket to ADDRESS; without it the ports are bound on every
                            local address, so that broadcasts arrive and a re-addressed interface
                            keeps working
  --platform-version HHHH   version bytes of the version reply, 4 hex digits (0102)
  --app-version HHHH        application version bytes (0304)
  --compile-time TEXT       compile time of the version reply ("2020-04-16 10:30")
  --readdress               on a restart take the address of the last set-address command (the
                            interface itself is re-addressed by whoever runs the simulator)

Logs (once an E3 registration chose a receiver in the device's subnet):
  --log-rate N              datagrams per second, all ports together (0: no logs; default 0)
  --log-to-ports LIST       ports used in turn (6085,58888,32776,1234)
  --log-to ADDRESS          send to ADDRESS from the start, registered or not
  --log-size N              bytes per datagram (0: natural length)
  --log-count N             stop after N datagrams (0: no limit)

Upgrade:
  --image-out FILE          write each complete image there (overwritten at every EOT)
  --image-size N            write only the first N bytes of the received image
  --strip-fill              drop the image's trailing 0x1A bytes (block fill)
  --banner TEXT             sent on connect ("marovex-devsim ADDRESS ready\r\n")
  --restart-after-image S   after each complete image, write it for S seconds (answering nothing
                            on UDP meanwhile), then restart as E0 does
  --upgraded-version HHHH   the application version after the restart that follows an image

Faults:
  --close-after-block K     acknowledge block K, then close the link
  --restart-after-block K   acknowledge block K, then restart (as E0 does)
  --stop-ack-after K        acknowledge blocks up to K, then answer nothing
  --ack-delay MS            delay every ACK and NAK by MS milliseconds
  --nak-all                 answer every block with NAK
  --reply MODE              control replies: normal, truncated (last 2 bytes cut), garbage
                            (pseudo-random bytes of the same length), silent
  --scan-flood N            answer each discovery request with N more addresses 10.0.x.y

Run:
  --duration SECONDS        exit after this time (0: until SIGTERM or SIGINT)
  --summary FILE            write the summary to FILE instead of standard output
  --quiet                   no event lines
  --help                    this text

Summary keys: addr, frames_ok, frames_bad, frames_E0 ... frames_E9 (and frames_XX for any other
code received), replies, scans, scan_other, located, restarts, registered, receiver, log_sent,
log_sent_PORT, log_failed, tcp_connects, keys, telnet_ok, telnet_errors, blocks_ok, blocks_bad,
blocks_repeated, blocks_unanswered, iac_errors, stray_bytes, eot, images, image_bytes,
image_crc32 (CRC-32 as zlib computes it, 8 hex digits, of the last image as written).
)";
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options options;
    std::optional<std::uint32_t> gateway;
    bool have_address = false;
    // Empty means no failure so far. Handlers return nothing and report through this string, so
    // whatever adds a handler must set it on bad input to keep the options from being returned.
    std::string error;

    // Leaves out untouched when the text does not parse.
    auto address = [&](const std::string& text, std::uint32_t& out) {
        const auto value = base::parse_ipv4(text);
        if (!value) {
            error = "not an IPv4 address: " + text;
            return;
        }
        out = *value;
    };
    // Generic over the target so that one lambda serves fields of different integer types. Values
    // above 0xFFFFFFFF are refused before the cast, whatever the target's width: 4294967295 is
    // accepted, 4294967296 is reported as not a number.
    auto count = [&](const std::string& text, auto& out) {
        const auto value = unsigned_number(text);
        if (!value || *value > 0xFFFFFFFFu) {
            error = "not a number: " + text;
            return;
        }
        out = static_cast<std::remove_reference_t<decltype(out)>>(*value);
    };

    using Handler = std::function<void(const std::string&)>;
    // Options that need a value. The handlers capture this function's locals by reference, so
    // neither this map nor the one for switches may outlive the call.
    const std::map<std::string, Handler> with_value{
        {"--addr",
         [&](const std::string& v) {
             // have_address is set even when the text is bad; that error is already recorded and
             // takes precedence over the missing-address check.
             address(v, options.device.address);
             have_address = true;
         }},
        {"--mask", [&](const std::string& v) { address(v, options.device.mask); }},
        {"--gateway",
         [&](const std::string& v) {
             // Kept apart from the device settings so that "not given" differs from any given
             // address, 0 included. The default needs the final address and mask, which may come
             // later on the command line.
             std::uint32_t g = 0;
             address(v, g);
             gateway = g;
         }},
        {"--platform-version",
         [&](const std::string& v) {
             if (auto b = version(v)) {
                 options.device.platform_version = *b;
             } else {
                 error = "not 4 hex digits: " + v;
             }
         }},
        {"--app-version",
         [&](const std::string& v) {
             if (auto b = version(v)) {
                 options.device.application_version = *b;
             } else {
                 error = "not 4 hex digits: " + v;
             }
         }},
        {"--compile-time",
         [&](const std::string& v) {
             if (v.size() > kMaxCompileTimeBytes) {
                 error = "compile time longer than 96 bytes";
             }
             // Stored even when too long, without effect, since the error prevents the options
             // from being returned.
             options.device.compile_time = v;
         }},
        {"--log-rate",
         [&](const std::string& v) {
             if (auto r = real_number(v)) {
                 options.log_rate = *r;
             } else {
                 error = "not a rate: " + v;
             }
         }},
        {"--log-to-ports",
         [&](const std::string& v) {
             if (auto p = port_list(v)) {
                 options.log_ports = *p;
             } else {
                 error = "not a port list: " + v;
             }
         }},
        {"--log-to",
         [&](const std::string& v) {
             std::uint32_t r = 0;
             address(v, r);
             options.device.fixed_receiver = r;
         }},
        {"--log-size", [&](const std::string& v) { count(v, options.log_size); }},
        {"--log-count", [&](const std::string& v) { count(v, options.log_count); }},
        {"--image-out", [&](const std::string& v) { options.image_out = v; }},
        {"--image-size", [&](const std::string& v) { count(v, options.image_size); }},
        {"--banner", [&](const std::string& v) { options.banner = v; }},
        {"--restart-after-image",
         [&](const std::string& v) {
             if (auto d = real_number(v)) {
                 options.restart_after_image_s = *d;
             } else {
                 error = "not a duration: " + v;
             }
         }},
        {"--upgraded-version",
         [&](const std::string& v) {
             if (auto b = version(v)) {
                 options.device.upgraded_application_version = *b;
             } else {
                 error = "not 4 hex digits: " + v;
             }
         }},
        {"--close-after-block", [&](const std::string& v) { count(v, options.faults.close_after_block); }},
        {"--restart-after-block", [&](const std::string& v) { count(v, options.faults.restart_after_block); }},
        {"--stop-ack-after", [&](const std::string& v) { count(v, options.faults.stop_ack_after); }},
        {"--ack-delay", [&](const std::string& v) { count(v, options.ack_delay_ms); }},
        {"--reply",
         [&](const std::string& v) {
             // Built once, on first use. Mode names are matched exactly, including case.
             static const std::map<std::string, ReplyMode> modes{{"normal", ReplyMode::normal},
                                                                 {"truncated", ReplyMode::truncated},
                                                                 {"garbage", ReplyMode::garbage},
                                                                 {"silent", ReplyMode::silent}};
             const auto mode = modes.find(v);
             if (mode == modes.end()) {
                 error = "unknown reply mode: " + v;
             } else {
                 options.device.reply_mode = mode->second;
             }
         }},
        {"--scan-flood", [&](const std::string& v) { count(v, options.device.scan_flood); }},
        {"--duration",
         [&](const std::string& v) {
             if (auto d = real_number(v)) {
                 options.duration_s = *d;
             } else {
                 error = "not a duration: " + v;
             }
         }},
        {"--summary", [&](const std::string& v) { options.summary_path = v; }},
    };
    // Options that take no value; their presence alone sets a flag.
    const std::map<std::string, std::function<void()>> switches{
        {"--bind-exact", [&] { options.bind_exact = true; }}, {"--readdress", [&] { options.device.readdress = true; }},
        {"--strip-fill", [&] { options.strip_fill = true; }}, {"--nak-all", [&] { options.faults.nak_all = true; }},
        {"--quiet", [&] { options.quiet = true; }},
    };

    for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits "--name=value" at the first equals sign, so later ones stay in the value:
        // "--image-out=a=b" names the file a=b. The value has to be copied before the name is cut.
        // "--banner=" gives an empty value, which counts as given.
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Help returns at once, without requiring --addr and ignoring later arguments. A bad
        // argument before it has already ended the loop, so the error is reported instead.
        if (name == "--help" || name == "-h") {
            parsed.message = usage_text();
            return parsed;
        }
        // A switch written with a value, such as "--quiet=1", fails this test, is not found among
        // the options with values either, and ends as an unknown option.
        if (const auto s = switches.find(name); s != switches.end() && !value) {
            s->second();
        } else if (const auto h = with_value.find(name); h != with_value.end()) {
            if (!value) {
                if (i + 1 == args.size()) {
                    error = name + " needs a value";
                    break;
                }
                // Consumes the next argument, stepping i past it so that the loop does not read it
                // as an option. It is taken as it is, even when it begins with dashes.
                value = args[++i];
            }
            h->second(*value);
        } else {
            error = "unknown option: " + args[i];
        }
    }
    if (error.empty() && !have_address) {
        error = "--addr is required";
    }
    if (!error.empty()) {
        parsed.error = true;
        parsed.message = "marovex-devsim: " + error + " (see --help)\n";
        return parsed;
    }
    options.device.gateway = gateway.value_or((options.device.address & options.device.mask) | 1u);
    parsed.options = std::move(options);
    return parsed;
}

} // namespace marovex::devsim
