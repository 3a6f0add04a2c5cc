/*
 * Reads what devices send back and returns it as data for the caller to apply; no widget is
 * touched and no state is kept between calls. classify_datagram sorts a datagram by its length and
 * passes framed replies, decoded to hex text, to parse_reply. That logs the text, then picks a row
 * by the reply code, and the row reads its fields at fixed digit positions counted from 1. Apart
 * from the box-state flags, a field that is missing or unreadable makes the row return before it
 * adds anything, so the raw log line is all that remains.
 */
#include "protocol/reply_parser.h"

#include "base/gbk_codec.h"
#include "base/text_number.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace marovex::protocol {
namespace {

constexpr std::string_view kSetAddressDone = "设置新IP地址成功，Q73将在嘀一声后重新启动!";
constexpr std::string_view kPlatformVersion = "平台通用软件版本号:";
constexpr std::string_view kApplicationVersion = "应用层软件版本号:";
constexpr std::string_view kCompileTime = "编译时间:  ";
constexpr std::string_view kSelectedReceiver = "select ip ";
constexpr std::string_view kStrategyOn = "跟车干扰策略状态:启用";
constexpr std::string_view kStrategyOff = "跟车干扰策略状态:不启用";
constexpr std::string_view kStrategyOdd = "跟车干扰策略状态:异常返回";
constexpr std::string_view kPowerLevel = "降功率档位:";
constexpr std::string_view kVstCount = "收到VST确认个数:";
constexpr std::string_view kSyncOff = "RSU同步状态:不同步";
constexpr std::string_view kSyncOn = "RSU同步状态:同步";
constexpr std::string_view kSyncOdd = "RSU同步状态:异常返回";
constexpr std::string_view kModeMaster = "RSU模式:主机";
constexpr std::string_view kModeSlave = "RSU模式:从机";
constexpr std::string_view kModeOdd = "RSU模式:异常返回";
constexpr std::string_view kSyncTime = "时间:";

constexpr std::string_view kSuccess = "00";

// Length tests of the rows, in hex digits of the decoded text (fields, BCC and end byte).
constexpr std::size_t kSetAddressReplyDigits = 38;
// Digit 18 is the last of the second version field, so this test covers both versions but promises
// nothing about the compile time.
constexpr std::size_t kVersionReplyDigits = 18;
constexpr std::size_t kStrategyReplyDigits = 20;
// The last field ends at digit 14; BCC and end byte make it 18.
constexpr std::size_t kSyncReplyDigits = 18;
// BCC and end byte after the compile time.
constexpr std::size_t kTrailerDigits = 4;
constexpr std::size_t kCompileTimeBufferBytes = 256;

// The field of `length` digits at `position` (from 1); nothing when the text does not reach it.
std::optional<std::string_view> field(std::string_view text, std::size_t position, std::size_t length) {
    // Position 11 with length 2 needs 12 digits. Position must be at least 1: at 0 the subtraction
    // wraps and substr could throw.
    if (text.size() < position - 1 + length) {
        return std::nullopt;
    }
    return text.substr(position - 1, length);
}

// Nothing stands both for a pair beyond the end and for one that is not hex, so callers cannot
// tell the two apart. 1F gives 31.
std::optional<int> hex_pair_at(std::string_view text, std::size_t position) {
    const auto pair = field(text, position, 2);
    if (!pair) {
        return std::nullopt;
    }
    const auto byte = base::read_hex_pair(*pair);
    if (!byte) {
        return std::nullopt;
    }
    return *byte;
}

// A pair read as a decimal number, 0 when it is none: 0A, 1F and FF all give 0, 10 gives ten.
std::optional<int> decimal_pair_at(std::string_view text, std::size_t position) {
    const auto pair = field(text, position, 2);
    if (!pair) {
        return std::nullopt;
    }
    return base::read_int_or(*pair, 0);
}

// Eight digits as "%d.%d.%d.%d", first pair first.
std::optional<std::string> address_at(std::string_view text, std::size_t position) {
    std::array<int, 4> octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        // C0A80105 at position 11 is read at 11, 13, 15 and 17 and gives 192.168.1.5.
        const auto octet = hex_pair_at(text, position + 2 * i);
        if (!octet) {
            return std::nullopt;
        }
        octets[i] = *octet;
    }
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    return std::string(dotted);
}

// The four digit characters themselves: 0102 gives V0.1.0.2, 0A1B gives V0.A.1.B.
std::optional<std::string> version_at(std::string_view text, std::size_t position) {
    const auto digits = field(text, position, 4);
    if (!digits) {
        return std::nullopt;
    }
    return std::string{'V', (*digits)[0], '.', (*digits)[1], '.', (*digits)[2], '.', (*digits)[3]};
}

// The bytes between position 19 and the BCC, up to the first zero byte. They are the device's
// own text (GBK) and are kept as they are. Of 256 bytes without a zero, 255 are kept.
std::optional<std::string> compile_time(std::string_view text) {
    constexpr std::size_t kStart = 19;
    // Below 22 digits the length computed for substr would wrap around. Texts of 18 to 21 digits
    // pass the version row's length test and get an empty compile time here instead of failing.
    if (text.size() < kStart - 1 + kTrailerDigits) {
        return std::string{};
    }
    // A text of 30 digits leaves 30 - 4 - 18 = 8 digits, which are four bytes.
    const std::string_view digits = text.substr(kStart - 1, text.size() - kTrailerDigits - (kStart - 1));
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size() && bytes.size() < kCompileTimeBufferBytes; i += 2) {
        const auto byte = base::read_hex_pair(digits.substr(i, 2));
        if (!byte) {
            // The zero byte is looked for after this loop, so an unreadable pair behind it still
            // rejects the whole version reply.
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    const std::size_t zero = bytes.find('\0');
    if (zero != std::string::npos) {
        bytes.resize(zero);
    } else if (bytes.size() == kCompileTimeBufferBytes) {
        bytes.resize(kCompileTimeBufferBytes - 1);
    }
    return bytes;
}

// Log lines are GBK while the wording above is UTF-8. Pass just that wording through here: the
// compile time is already in the device's GBK and must be appended unconverted.
std::string gbk(std::string_view utf8) { return base::gbk_from_utf8(utf8); }

// Three addresses of eight digits follow each other from position 11 and end at digit 34; BCC and
// end byte make the 38 that parse_reply asks for. Without a set-address command sent before, the
// reply changes nothing beyond its raw log line.
void set_address_reply(std::string_view t, bool set_ip_pending, ReplyEffects& effects) {
    const auto ip = address_at(t, 11);
    const auto mask = address_at(t, 19);
    const auto gateway = address_at(t, 27);
    if (!ip || !mask || !gateway || !set_ip_pending) {
        return;
    }
    effects.set_address = SetAddressResult{*ip, *ip, *mask, *gateway};
    effects.log_lines.push_back(gbk(kSetAddressDone));
}

// parse_reply makes no length test for this row, so a text that ends before digit 18 is turned
// away here, by its missing address.
void box_state_reply(std::string_view t, ReplyEffects& effects) {
    const auto ip = address_at(t, 11);
    if (!ip) {
        return;
    }
    // Any flag other than 00 ticks its box: 02 does too, and so does a pair that the text does
    // not reach.
    effects.box_state = BoxStateResult{*ip, field(t, 19, 2) != kSuccess, field(t, 21, 2) != kSuccess};
}

// All three fields or none. version_reply and version_fields share this, so the log and a direct
// caller read the same values.
std::optional<VersionFields> version_reply_fields(std::string_view t) {
    auto platform = version_at(t, 11);
    auto application = version_at(t, 15);
    auto built = compile_time(t);
    if (!platform || !application || !built) {
        return std::nullopt;
    }
    return VersionFields{std::move(*platform), std::move(*application), std::move(*built)};
}

void version_reply(std::string_view t, ReplyEffects& effects) {
    const auto fields = version_reply_fields(t);
    if (!fields) {
        return;
    }
    effects.log_lines.push_back(gbk(kPlatformVersion) + fields->platform);
    effects.log_lines.push_back(gbk(kApplicationVersion) + fields->application);
    effects.log_lines.push_back(gbk(kCompileTime) + fields->compile_time_gbk);
}

void receiver_reply(std::string_view t, ReplyEffects& effects) {
    if (const auto ip = address_at(t, 11)) {
        effects.log_lines.push_back(gbk(kSelectedReceiver) + *ip);
    }
}

// A two-entry list set from a decimal state: 0 and 1 select their entry, anything else is logged
// as an odd answer and leaves the list as it is.
std::optional<int> two_way(int state, std::string_view on_0, std::string_view on_1, std::string_view odd,
                           std::vector<std::string>& log_lines) {
    if (state == 0 || state == 1) {
        log_lines.push_back(gbk(state == 0 ? on_0 : on_1));
        // The state doubles as the index of the list entry to select.
        return state;
    }
    log_lines.push_back(gbk(odd));
    return std::nullopt;
}

// The state is read as decimal, the two numbers as hex: 01050A from position 11 gives index 1,
// power level 5 and VST count 10. An odd state leaves the index empty, yet both numbers are still
// reported.
void strategy_reply(std::string_view t, ReplyEffects& effects) {
    const auto state = decimal_pair_at(t, 11);
    const auto power_level = hex_pair_at(t, 13);
    const auto vst_count = hex_pair_at(t, 15);
    if (!state || !power_level || !vst_count) {
        return;
    }
    StrategyResult result;
    result.strategy_index = two_way(*state, kStrategyOn, kStrategyOff, kStrategyOdd, effects.log_lines);
    result.power_level_text = std::to_string(*power_level);
    effects.log_lines.push_back(gbk(kPowerLevel) + result.power_level_text);
    result.vst_count_text = std::to_string(*vst_count);
    effects.log_lines.push_back(gbk(kVstCount) + result.vst_count_text);
    effects.strategy = std::move(result);
}

// This reply has its state at position 9, where the other rows have their status, so parse_reply
// must not ask for success before calling it. 01011E from there gives index 1 in both lists and
// the time 30.
void sync_reply(std::string_view t, ReplyEffects& effects) {
    const auto state = decimal_pair_at(t, 9);
    const auto mode = decimal_pair_at(t, 11);
    const auto time = hex_pair_at(t, 13);
    if (!state || !mode || !time) {
        return;
    }
    SyncResult result;
    result.sync_index = two_way(*state, kSyncOff, kSyncOn, kSyncOdd, effects.log_lines);
    result.mode_index = two_way(*mode, kModeMaster, kModeSlave, kModeOdd, effects.log_lines);
    result.time_text = std::to_string(*time);
    effects.log_lines.push_back(gbk(kSyncTime) + result.time_text);
    effects.sync = std::move(result);
}

} // namespace

ReplyEffects parse_reply(std::string_view decoded_text, bool set_ip_pending) {
    const std::string_view t = decoded_text;
    ReplyEffects effects;
    // Every framed reply is logged as its hex text first, whatever follows.
    effects.log_lines.emplace_back(t);

    // Two start bytes and RSCTL fill the first six digits. The code is that of the command with
    // its digits swapped: E1 is answered by 1E, E8 by 8E. A text too short for it gives an empty
    // code, which matches no row.
    const std::string_view code = field(t, 7, 2).value_or("");
    const bool success = field(t, 9, 2) == kSuccess;
    if (code == "8E" && success && t.size() >= kSetAddressReplyDigits) {
        set_address_reply(t, set_ip_pending, effects);
    } else if (code == "2E" && success) {
        box_state_reply(t, effects);
    } else if (code == "1E" && success && t.size() >= kVersionReplyDigits) {
        version_reply(t, effects);
    } else if (code == "3E" && success) {
        receiver_reply(t, effects);
    } else if (code == "4E" && t.size() >= kStrategyReplyDigits) {
        strategy_reply(t, effects);
    } else if (code == "6E" && t.size() >= kSyncReplyDigits) {
        sync_reply(t, effects);
    }
    return effects;
}

// The status is returned whatever it says, so refused commands can be recognised too. For code 6E
// the second pair is the synchronisation state instead.
std::optional<ReplyHead> reply_head(std::string_view decoded_text) {
    const auto code = field(decoded_text, 7, 2);
    const auto status = field(decoded_text, 9, 2);
    if (!code || !status) {
        return std::nullopt;
    }
    return ReplyHead{std::string(*code), std::string(*status)};
}

// Applies the same tests as the 1E row of parse_reply but produces no log lines; a change to one
// belongs in the other as well.
std::optional<VersionFields> version_fields(std::string_view decoded_text) {
    const std::string_view t = decoded_text;
    if (field(t, 7, 2) != "1E" || field(t, 9, 2) != kSuccess || t.size() < kVersionReplyDigits) {
        return std::nullopt;
    }
    return version_reply_fields(t);
}

PolledDatagram classify_datagram(std::span<const std::uint8_t> datagram, bool set_ip_pending) {
    constexpr std::size_t kDiscoveryAnswerBytes = 4;
    constexpr std::size_t kMinReplyBytes = 8;
    // Tested before the minimum length, which would otherwise drop these four bare address bytes.
    if (datagram.size() == kDiscoveryAnswerBytes) {
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", datagram[0], datagram[1], datagram[2], datagram[3]);
        return DiscoveryAnswer{dotted};
    }
    if (datagram.size() < kMinReplyBytes) {
        return std::monostate{};
    }
    // Bytes beyond the receive size are cut off before decoding. The minimum is needed because
    // first() must not be asked for more bytes than the span holds.
    const auto head = datagram.first(std::min(datagram.size(), kReplyReceiveBytes));
    // The length test above counts bytes before the escapes are undone: eight bytes with one
    // escape can decode to 14 digits, so the rows still have to check their own reach.
    return parse_reply(decode_device_frame(head), set_ip_pending);
}

} // namespace marovex::protocol
