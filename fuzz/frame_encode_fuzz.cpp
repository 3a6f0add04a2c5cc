// The frame encoder on any payload text: it refuses only with its two errors, and a frame that it
// returns is well formed, fits the send buffer and decodes back to the payload and its BCC.

#include "fuzz_support.h"

#include "frame_check.h"
#include "protocol/frame_codec.h"

#include <algorithm>

using namespace marovex;

namespace {

// The payload's whole pairs are hex digits (a single digit at the end is never read).
bool whole_pairs_are_hex(std::string_view payload) {
    const auto pairs = payload.substr(0, payload.size() - payload.size() % 2);
    return std::all_of(pairs.begin(), pairs.end(), fuzz::is_hex_digit);
}

void check_frame(std::string_view payload, const std::vector<std::uint8_t>& frame) {
    FUZZ_REQUIRE(frame.size() >= 3 && frame.size() <= protocol::kMaxFrameBytes);
    FUZZ_REQUIRE(frame[0] == 0xFF && frame[1] == 0xFF && frame.back() == 0xFF);
    for (std::size_t i = 2; i + 1 < frame.size(); ++i) {
        FUZZ_REQUIRE(frame[i] != 0xFF);
        if (frame[i] == 0xFE) {
            FUZZ_REQUIRE(frame[i + 1] <= 0x01);
            ++i;
        }
    }

    FUZZ_REQUIRE(whole_pairs_are_hex(payload));
    const bool even = payload.size() % 2 == 0;
    // An odd payload goes out without its last digit and without a BCC.
    const std::string sent = fuzz::upper(payload.substr(0, payload.size() - payload.size() % 2));
    const std::string bcc = even ? protocol::frame_bcc(payload) : "";
    FUZZ_REQUIRE(even == (bcc.size() == 2 || payload.empty()));
    FUZZ_REQUIRE(protocol::decode_device_frame(frame) == "FFFF" + sent + bcc + "FF");

    // The device's checker takes every frame with RSCTL and code and finds the payload in it.
    if (even && payload.size() >= 4) {
        const auto checked = devsim::check_device_frame(frame);
        FUZZ_REQUIRE(checked.ok() && fuzz::hex_of(checked.body) == sent);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto payload = fuzz::as_text(data, size);
    try {
        check_frame(payload, protocol::encode_device_frame(payload));
    } catch (const protocol::ConversionError&) {
        FUZZ_REQUIRE(!whole_pairs_are_hex(payload));
    } catch (const protocol::FrameTooLong&) {
        // 61 payload bytes fit even when they and their BCC are all escaped.
        FUZZ_REQUIRE(whole_pairs_are_hex(payload) && payload.size() >= 124);
    }
    return 0;
}
