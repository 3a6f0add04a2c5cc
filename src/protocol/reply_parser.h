#pragma once

// What a datagram on the control client means for the window: a discovery answer to add to the
// online list, or a framed reply with the lines to log and the controls to set. The window applies
// the result as it is; nothing here sends, logs or touches a control.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marovex::protocol {

// A framed reply is decoded from at most this many bytes of its datagram.
inline constexpr std::size_t kReplyReceiveBytes = 1024;

// Set-address reply, applied only while the set-address flag is set: the address edits take the
// texts, the online list is cleared (entries and text), and the reset frame goes to the device
// that the set-address command was sent to.
//
// A reset that cannot be sent is one activity line: this text (UTF-8), then the socket's error.
inline constexpr std::string_view kResetSendFailed = "复位指令发送失败: ";

struct SetAddressResult {
    std::string nip;   // edt_nip
    std::string ip2;   // edt_ip2, the same address
    std::string nmask; // edt_nmask
    std::string ngw;   // edt_ngw
    bool clear_device_list = true;
    bool send_reset = true;
    bool operator==(const SetAddressResult&) const = default;
};

// Box state reply: the box address edit and the two check boxes ("远程PSAM", "交易流水").
struct BoxStateResult {
    std::string edt_ip;
    bool online_psam = false;
    bool deal_data = false;
    bool operator==(const BoxStateResult&) const = default;
};

// Follow-car strategy reply: ComboBox4's index (nothing: unchanged), Edit3 and Edit4.
struct StrategyResult {
    std::optional<int> strategy_index;
    std::string power_level_text;
    std::string vst_count_text;
    bool operator==(const StrategyResult&) const = default;
};

// Synchronisation reply: ComboBox1's and ComboBox2's indices (nothing: unchanged) and Edit2.
struct SyncResult {
    std::optional<int> sync_index;
    std::optional<int> mode_index;
    std::string time_text;
    bool operator==(const SyncResult&) const = default;
};

struct ReplyEffects {
    // Activity-log lines in order, GBK bytes; the first is always the decoded text itself.
    std::vector<std::string> log_lines;
    std::optional<SetAddressResult> set_address;
    std::optional<BoxStateResult> box_state;
    std::optional<StrategyResult> strategy;
    std::optional<SyncResult> sync;
    bool operator==(const ReplyEffects&) const = default;
};

// Dispatches a decoded reply (upper-case hex text, positions counted from 1) by its reply code
// at positions 7-8. A reply whose code, status or length does not fit, or whose text does not
// reach (or holds no hex at) a field that its code reads, gives the hex log line only; the box
// state reply's flag pairs are not read as hex, and one that the text does not reach ticks its
// box. Never throws.
ReplyEffects parse_reply(std::string_view decoded_text, bool set_ip_pending);

// The reply code (positions 7-8) and status (9-10) of a decoded reply, for a caller that waits for
// the answer to one command; nothing when the text does not reach them.
struct ReplyHead {
    std::string code;
    std::string status; // "00" for success
    bool operator==(const ReplyHead&) const = default;
};
std::optional<ReplyHead> reply_head(std::string_view decoded_text);

// The fields that the version reply's row reads, when the row holds (code 1E, status 00, at least
// 18 digits): the two versions as "V0.1.0.2" and the compile time as the device's bytes (GBK).
struct VersionFields {
    std::string platform;
    std::string application;
    std::string compile_time_gbk;
    bool operator==(const VersionFields&) const = default;
};
std::optional<VersionFields> version_fields(std::string_view decoded_text);

// A 4-byte answer to the discovery broadcast: the device's address as dotted text.
struct DiscoveryAnswer {
    std::string address;
    bool operator==(const DiscoveryAnswer&) const = default;
};

// monostate: a datagram to ignore (fewer than 8 bytes, other than 4), without any trace.
using PolledDatagram = std::variant<std::monostate, DiscoveryAnswer, ReplyEffects>;

// A datagram of 8 bytes or more is a framed reply, decoded from its first kReplyReceiveBytes.
PolledDatagram classify_datagram(std::span<const std::uint8_t> datagram, bool set_ip_pending);

} // namespace marovex::protocol
