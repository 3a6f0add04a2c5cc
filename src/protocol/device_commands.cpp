#include "protocol/device_commands.h"

#include "base/gbk_codec.h"
#include "base/ipv4_text.h"
#include "base/text_number.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace marovex::protocol {
namespace {

// Message boxes (UTF-8).
constexpr std::string_view kFillNewIp = "请填写新IP地址!";
constexpr std::string_view kFillNewMask = "请填写新子网!";
constexpr std::string_view kFillNewGateway = "请填写新网关!";
constexpr std::string_view kFillBoxIp = "请填写IP地址!";
constexpr std::string_view kBadBoxIp = "IP地址异常!";
constexpr std::string_view kLaneWideNewIp = "不能向广播、组播或全零地址设置新IP!";

// Activity-log lines (UTF-8 here, GBK in the plan).
constexpr std::string_view kFillDeviceIp = "请填写收到的IP地址.";
constexpr std::string_view kBadDeviceIp = "IP地址异常";
constexpr std::string_view kFillTime = "请填写时间.";
constexpr std::string_view kFillPowerLevel = "请填写降功率档位.";
constexpr std::string_view kFillVstCount = "请填写VST个数.";
constexpr std::string_view kLocateSent = "定位RSU指令已发出.";
constexpr std::string_view kVersionQuerySent = "获取版本号指令已发出.";
constexpr std::string_view kSyncSetSent = "设置同步指令已发出.";
constexpr std::string_view kSyncQuerySent = "查询同步指令已发出.";
constexpr std::string_view kStrategySent = "跟车干扰策略指令已发出.";

constexpr std::int32_t kDefaultSyncTime = 15;
constexpr std::int32_t kDefaultStrategyValue = 5;
// Every number field is one byte; the devices take at most 100.
constexpr std::int32_t kMaxFieldValue = 100;
// A box address shorter than "1.2.3.4" cannot be one.
constexpr std::size_t kMinBoxIpBytes = 7;
constexpr char kAddressDot = '.';

CommandPlan box(std::string_view utf8) { return CommandRefusal{RefusalKind::MessageBox, std::string(utf8)}; }

CommandPlan log_refusal(std::string_view utf8) {
    return CommandRefusal{RefusalKind::LogLine, base::gbk_from_utf8(utf8)};
}

std::string byte_hex(std::int32_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

// A list index as one byte; no selection (-1) gives 00 so that the frame keeps its layout.
std::string index_hex(int index) { return byte_hex(index >= 0 && index <= 0xFF ? index : 0); }

// A number edit as one byte, bounded to 0..100.
std::string number_hex(std::string_view text, std::int32_t fallback) {
    return byte_hex(std::clamp(base::read_int_or(text, fallback), std::int32_t{0}, kMaxFieldValue));
}

CommandSend to_selected(std::string_view device, std::string payload) {
    CommandSend send;
    send.payload_hex = std::move(payload);
    send.destination = Destination::SelectedDevice;
    send.host = std::string(device);
    return send;
}

CommandSend to_unchanged(std::string payload, std::string_view log_utf8) {
    CommandSend send;
    send.payload_hex = std::move(payload);
    send.log_after_send = base::gbk_from_utf8(log_utf8);
    return send;
}

// The commands that lock their button: an empty device text would send to this PC, so it is
// refused like the locate command refuses it, after the command's own checks.
CommandPlan locking(std::string_view device, std::string payload) {
    if (device.empty()) {
        return log_refusal(kFillDeviceIp);
    }
    CommandSend send = to_selected(device, std::move(payload));
    send.locks_button = true;
    return send;
}

} // namespace

CommandPlan plan_set_ip(std::string_view device, std::string_view new_ip, std::string_view new_mask,
                        std::string_view new_gateway) {
    if (new_ip.empty()) {
        return box(kFillNewIp);
    }
    if (new_mask.empty()) {
        return box(kFillNewMask);
    }
    if (new_gateway.empty()) {
        return box(kFillNewGateway);
    }
    // Texts that are no address travel as ffffffff; the device refuses them.
    CommandPlan plan =
        locking(device, "08E801" + ipv4_to_hex(new_ip) + ipv4_to_hex(new_mask) + ipv4_to_hex(new_gateway));
    if (auto* send = std::get_if<CommandSend>(&plan)) {
        send->sets_set_ip_pending = true;
    }
    return plan;
}

CommandPlan refuse_lane_wide_set_ip(CommandPlan plan, std::span<const base::Ipv4Subnet> cards) {
    const auto* send = std::get_if<CommandSend>(&plan);
    if (!send || send->destination != Destination::SelectedDevice) {
        return plan;
    }
    // The host text is resolved as the classic address forms are read (0xffffffff is the
    // broadcast too), after leading blanks, which the socket layer drops; a name is left to the
    // resolver.
    std::string_view host = send->host;
    host.remove_prefix(std::min(host.find_first_not_of(" \t\r\n\v\f"), host.size()));
    const auto address = base::parse_ipv4(host);
    if (address && base::classify_target(*address, cards).kind != base::TargetKind::host) {
        return box(kLaneWideNewIp);
    }
    return plan;
}

CommandPlan plan_locate(std::string_view device) {
    if (device.empty()) {
        return log_refusal(kFillDeviceIp);
    }
    if (device.find(kAddressDot) == std::string_view::npos) {
        return log_refusal(kBadDeviceIp);
    }
    CommandSend send = to_selected(device, std::string(kLocatePayload));
    send.log_after_send = base::gbk_from_utf8(kLocateSent);
    return send;
}

CommandPlan plan_get_version(std::string_view device) {
    CommandPlan plan = locking(device, std::string(kVersionQueryPayload));
    if (auto* send = std::get_if<CommandSend>(&plan)) {
        send->log_after_send = base::gbk_from_utf8(kVersionQuerySent);
    }
    return plan;
}

CommandPlan plan_set_box_state(std::string_view device, std::string_view box_ip, bool online_psam, bool deal_data) {
    if (box_ip.empty()) {
        return box(kFillBoxIp);
    }
    // Counted in the bytes of the system's code page, as the device reads the text.
    if (base::gbk_from_utf8(box_ip).size() < kMinBoxIpBytes) {
        return box(kBadBoxIp);
    }
    // The flags in the order of the box state reply: remote PSAM, then transaction records.
    return locking(device, "08E201" + ipv4_to_hex(box_ip) + (online_psam ? "01" : "00") + (deal_data ? "01" : "00"));
}

CommandPlan plan_get_box_state(std::string_view device) { return locking(device, std::string(kBoxStateQueryPayload)); }

CommandPlan plan_set_sync(int sync_index, int mode_index, std::string_view time_text) {
    if (time_text.empty()) {
        return log_refusal(kFillTime);
    }
    return to_unchanged(
        "08E6" + index_hex(sync_index) + index_hex(mode_index) + number_hex(time_text, kDefaultSyncTime), kSyncSetSent);
}

CommandPlan plan_query_sync() { return to_unchanged(std::string(kSyncQueryPayload), kSyncQuerySent); }

CommandPlan plan_set_strategy(int strategy_index, std::string_view power_level_text, std::string_view vst_count_text) {
    if (power_level_text.empty()) {
        return log_refusal(kFillPowerLevel);
    }
    if (vst_count_text.empty()) {
        return log_refusal(kFillVstCount);
    }
    return to_unchanged("08E401" + index_hex(strategy_index) + number_hex(power_level_text, kDefaultStrategyValue) +
                            number_hex(vst_count_text, kDefaultStrategyValue),
                        kStrategySent);
}

CommandPlan plan_query_strategy() {
    // The same log line as the set command.
    return to_unchanged(std::string(kStrategyQueryPayload), kStrategySent);
}

} // namespace marovex::protocol
