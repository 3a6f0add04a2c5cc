#pragma once

// The device's side of a control frame: a received datagram is taken only when it is a whole,
// well-formed frame
//
//   FF FF | RSCTL | code | data... | BCC | FF
//
// with FE and FF escaped as FE 00 and FE 01 between the start and the end byte and the BCC equal
// to the XOR of the unescaped bytes from RSCTL through the last data byte. RSCTL itself is not
// examined, and the length is not limited (the tool may send a registration of more than 128
// bytes).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace marovex::devsim {

enum class FrameError {
    none,
    too_short,  // fewer than the 6 bytes of a frame without data
    bad_start,  // does not begin with FF FF
    bad_end,    // does not end with FF
    stray_ff,   // an unescaped FF between the start and the end byte
    bad_escape, // FE followed by anything but 00 or 01, or FE right before the end byte
    bad_bcc,    // the check byte is not the XOR of the bytes it covers
};

// The reason's name as it appears in the simulator's event lines ("bad_bcc").
std::string_view frame_error_name(FrameError error);

struct CheckedFrame {
    FrameError error = FrameError::none;
    // RSCTL, code and data with the escapes undone; the BCC is not included. Empty on error.
    std::vector<std::uint8_t> body;

    bool ok() const { return error == FrameError::none; }
    std::uint8_t code() const { return body.size() > 1 ? body[1] : 0; }
    std::span<const std::uint8_t> data() const {
        return body.size() > 2 ? std::span<const std::uint8_t>(body).subspan(2) : std::span<const std::uint8_t>();
    }
};

// Checks one received datagram. Never throws; every byte sequence gives a result.
CheckedFrame check_device_frame(std::span<const std::uint8_t> datagram);

// The device's own encoder for its replies: FF FF, the body (RSCTL, code, data) and its BCC with
// FE and FF escaped, FF. Written apart from the tool's encoder, so that a fault in one is not
// echoed back by the other and hidden.
std::vector<std::uint8_t> encode_reply_frame(std::span<const std::uint8_t> body);

} // namespace marovex::devsim
