// Datagrams on the control client: discovery answers and framed replies, decoded and dispatched
// with the set-address flag off and on; and the dispatcher on raw text that no decoder made.

#include "fuzz_support.h"

#include "base/ipv4_text.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_parser.h"

#include <algorithm>
#include <variant>

using namespace marovex;

namespace {

void check_decoded(std::string_view text, std::size_t byte_count) {
    FUZZ_REQUIRE(text.size() % 2 == 0);
    FUZZ_REQUIRE(fuzz::is_upper_hex(text));
    // Undoing an escape turns two bytes into one; the repaired start adds one byte.
    FUZZ_REQUIRE(text.size() >= byte_count);
    FUZZ_REQUIRE(text.size() <= 2 * byte_count + 2);
    if (text.starts_with("FF")) {
        FUZZ_REQUIRE(text.starts_with("FFFF"));
    }
}

bool is_dotted(const std::string& text) {
    return base::parse_ipv4(text).has_value() && std::count(text.begin(), text.end(), '.') == 3;
}

bool is_small_number(const std::string& text) {
    return !text.empty() && text.size() <= 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) && std::stoi(text) <= 255;
}

// The effects of one reply text with the flag off and on.
void check_effects(std::string_view text, const protocol::ReplyEffects& off, const protocol::ReplyEffects& on) {
    FUZZ_REQUIRE(!off.log_lines.empty() && off.log_lines.front() == text);
    FUZZ_REQUIRE(!on.log_lines.empty() && on.log_lines.front() == text);
    // Only the set-address reply reads the flag: with it on, the same effects plus the address
    // edits and one line.
    FUZZ_REQUIRE(!off.set_address);
    if (on.set_address) {
        const auto& set = *on.set_address;
        FUZZ_REQUIRE(set.nip == set.ip2 && is_dotted(set.nip) && is_dotted(set.nmask) && is_dotted(set.ngw));
        FUZZ_REQUIRE(set.clear_device_list && set.send_reset);
        FUZZ_REQUIRE(on.log_lines.size() == 2);
        protocol::ReplyEffects without = on;
        without.set_address.reset();
        without.log_lines.pop_back();
        FUZZ_REQUIRE(without == off);
    } else {
        FUZZ_REQUIRE(on == off);
    }

    // One reply code, one kind of result.
    const int kinds =
        off.box_state.has_value() + off.strategy.has_value() + off.sync.has_value() + on.set_address.has_value();
    FUZZ_REQUIRE(kinds <= 1);
    if (off.box_state) {
        FUZZ_REQUIRE(is_dotted(off.box_state->edt_ip));
    }
    if (off.strategy) {
        FUZZ_REQUIRE(is_small_number(off.strategy->power_level_text));
        FUZZ_REQUIRE(is_small_number(off.strategy->vst_count_text));
        FUZZ_REQUIRE(off.log_lines.size() == 4);
    }
    if (off.sync) {
        FUZZ_REQUIRE(is_small_number(off.sync->time_text));
        FUZZ_REQUIRE(off.log_lines.size() == 4);
    }
    // The device's compile time is cut to its buffer; no other line grows with the reply.
    for (std::size_t i = 1; i < on.log_lines.size(); ++i) {
        FUZZ_REQUIRE(on.log_lines[i].size() <= 300);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    check_decoded(protocol::decode_device_frame(datagram), size);

    const auto off = protocol::classify_datagram(datagram, false);
    const auto on = protocol::classify_datagram(datagram, true);
    if (size == 4) {
        const auto* answer = std::get_if<protocol::DiscoveryAnswer>(&off);
        FUZZ_REQUIRE(answer != nullptr && off == on);
        const std::uint32_t address =
            std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3];
        FUZZ_REQUIRE(is_dotted(answer->address) && base::parse_ipv4(answer->address) == address);
    } else if (size < 8) {
        FUZZ_REQUIRE(std::holds_alternative<std::monostate>(off) && std::holds_alternative<std::monostate>(on));
    } else {
        const auto* reply_off = std::get_if<protocol::ReplyEffects>(&off);
        const auto* reply_on = std::get_if<protocol::ReplyEffects>(&on);
        FUZZ_REQUIRE(reply_off != nullptr && reply_on != nullptr);
        const auto head = datagram.first(std::min(size, protocol::kReplyReceiveBytes));
        check_effects(protocol::decode_device_frame(head), *reply_off, *reply_on);
    }

    // Any text at all, not only what the decoder makes of a datagram.
    const auto text = fuzz::as_text(data, size);
    check_effects(text, protocol::parse_reply(text, false), protocol::parse_reply(text, true));
    return 0;
}
