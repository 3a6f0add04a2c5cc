/*
 * Converts between raw datagrams and the unescaped body of a control frame, in both directions.
 * Checking goes from the outside in: length, start and end bytes, escapes, then the XOR check
 * byte, and the first failure decides the error reported. Encoding computes the check byte over
 * the plain bytes and escapes them as it goes. Neither direction keeps any state between calls.
 */
#include "frame_check.h"

namespace marovex::devsim {

std::string_view frame_error_name(FrameError error) {
    switch (error) {
    case FrameError::none:
        return "none";
    case FrameError::too_short:
        return "too_short";
    case FrameError::bad_start:
        return "bad_start";
    case FrameError::bad_end:
        return "bad_end";
    case FrameError::stray_ff:
        return "stray_ff";
    case FrameError::bad_escape:
        return "bad_escape";
    case FrameError::bad_bcc:
        return "bad_bcc";
    }
    return "unknown";
}

CheckedFrame check_device_frame(std::span<const std::uint8_t> datagram) {
    CheckedFrame result;
    // Start, RSCTL, code, BCC and end: a frame without data.
    if (datagram.size() < 6) {
        result.error = FrameError::too_short;
        return result;
    }
    if (datagram[0] != 0xFF || datagram[1] != 0xFF) {
        result.error = FrameError::bad_start;
        return result;
    }
    if (datagram.back() != 0xFF) {
        result.error = FrameError::bad_end;
        return result;
    }

    // Leaves out the two start bytes and the end byte, so a frame of 6 bytes leaves 3.
    const auto inner = datagram.subspan(2, datagram.size() - 3);
    std::vector<std::uint8_t> body;
    body.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const std::uint8_t byte = inner[i];
        if (byte == 0xFF) {
            result.error = FrameError::stray_ff;
            return result;
        }
        if (byte == 0xFE) {
            // The end test comes first, so the byte after FE is read only if there is one.
            if (i + 1 == inner.size() || inner[i + 1] > 0x01) {
                result.error = FrameError::bad_escape;
                return result;
            }
            // The increment also consumes the second byte of the pair, so the loop does not see it
            // again.
            body.push_back(inner[++i] == 0x00 ? 0xFE : 0xFF);
        } else {
            body.push_back(byte);
        }
    }
    // The unescaped bytes are RSCTL, code, data and BCC; escapes may have shrunk them below 3.
    if (body.size() < 3) {
        // For example FF FF FE 00 08 FF has six bytes but unescapes to just FE 08.
        result.error = FrameError::too_short;
        return result;
    }
    const std::uint8_t bcc = body.back();
    body.pop_back();
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : body) {
        sum ^= byte;
    }
    if (sum != bcc) {
        result.error = FrameError::bad_bcc;
        return result;
    }
    // Set only after all checks have passed, which keeps the body empty on error.
    result.body = std::move(body);
    return result;
}

std::vector<std::uint8_t> encode_reply_frame(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> frame{0xFF, 0xFF};
    auto put = [&frame](std::uint8_t byte) {
        if (byte == 0xFE || byte == 0xFF) {
            frame.push_back(0xFE);
            frame.push_back(byte == 0xFE ? 0x00 : 0x01);
        } else {
            frame.push_back(byte);
        }
    };
    std::uint8_t bcc = 0;
    for (const std::uint8_t byte : body) {
        bcc ^= byte;
        put(byte);
    }
    // The check byte needs escaping as well: the body 08 F7 has the BCC FF, sent as FE 01.
    put(bcc);
    frame.push_back(0xFF);
    return frame;
}

} // namespace marovex::devsim
