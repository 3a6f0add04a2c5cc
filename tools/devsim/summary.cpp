/*
 * Renders the counters of the device model, the upgrade receiver and the link totals as one string
 * of "key=value" lines in a fixed sequence of groups. It reads its inputs without changing them
 * and does no output itself, so writing the text is left to the caller. Keys that depend on data,
 * for frame codes and log ports, are built from the maps' entries.
 */
#include "summary.h"

#include <cstdio>

namespace marovex::devsim {
namespace {

// Codes of the commands a device knows; they are listed even when none arrived.
constexpr std::uint8_t kKnownCodes[] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE8, 0xE9};

void line(std::string& out, const std::string& key, const std::string& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

void line(std::string& out, const std::string& key, std::uint64_t value) { line(out, key, std::to_string(value)); }

// Two uppercase hex digits, zero-padded: 0xE0 gives frames_E0 and 0x05 gives frames_05.
std::string code_key(std::uint8_t code) {
    char key[16];
    std::snprintf(key, sizeof key, "frames_%02X", code);
    return key;
}

} // namespace

std::string format_summary(const DeviceModel& device, const XmodemReceiver& receiver, const LinkTotals& totals) {
    const DeviceCounters& d = device.counters();
    const ReceiverCounters& r = receiver.counters();
    std::string out;
    line(out, "addr", dotted(device.address()));
    line(out, "frames_ok", d.frames_ok);
    line(out, "frames_bad", d.frames_bad);
    // Works on a copy because the counters are read-only here. try_emplace adds a zero for absent
    // codes and leaves existing counts alone. The map sorts by code, so an unlisted 0x7F comes
    // before frames_E0.
    std::map<std::uint8_t, std::uint64_t> by_code = d.frames_by_code;
    for (const std::uint8_t code : kKnownCodes) {
        by_code.try_emplace(code, 0);
    }
    for (const auto& [code, count] : by_code) {
        line(out, code_key(code), count);
    }
    line(out, "replies", d.replies);
    line(out, "scans", d.scans);
    line(out, "scan_other", d.scan_other);
    line(out, "located", d.located);
    line(out, "restarts", d.restarts);
    line(out, "registered", device.receiver() ? 1 : 0);
    line(out, "receiver", device.receiver() ? dotted(*device.receiver()) : std::string("none"));
    // A separate first pass, because the total is printed ahead of the per-port lines.
    std::uint64_t log_total = 0;
    for (const auto& [port, count] : totals.log_sent) {
        log_total += count;
    }
    line(out, "log_sent", log_total);
    for (const auto& [port, count] : totals.log_sent) {
        line(out, "log_sent_" + std::to_string(port), count);
    }
    line(out, "log_failed", totals.log_failed);
    line(out, "tcp_connects", totals.tcp_connects);
    line(out, "keys", r.keys);
    line(out, "telnet_ok", r.telnet_ok);
    line(out, "telnet_errors", r.telnet_errors);
    line(out, "blocks_ok", r.blocks_ok);
    line(out, "blocks_bad", r.blocks_bad);
    line(out, "blocks_repeated", r.blocks_repeated);
    line(out, "blocks_unanswered", r.blocks_unanswered);
    line(out, "iac_errors", r.iac_errors);
    line(out, "stray_bytes", r.stray_bytes);
    line(out, "eot", r.eot);
    line(out, "images", totals.images);
    line(out, "image_bytes", totals.image_bytes);
    // Eight digits plus the terminating zero. Padding keeps the width constant: 0x1a2b prints as
    // 00001a2b.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(totals.image_crc32));
    line(out, "image_crc32", crc);
    return out;
}

} // namespace marovex::devsim
