#include "protocol/frame_codec.h"

#include "base/hex.h"
#include "base/ipv4_text.h"

#include <cstdio>

namespace marovex::protocol {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Replaces every `from` by `to`, left to right, without looking again at text already replaced.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace

bool is_hex_text(std::string_view text) {
    // Blanks and control characters (every byte up to 0x20) at either end do not count.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) {
        --end;
    }
    if (begin == end) {
        return false;
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (base::hex_digit_value(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

std::string frame_bcc(std::string_view hex) {
    if (hex.size() % 2 != 0 || !is_hex_text(hex)) {
        return {};
    }
    int bcc = 0;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto byte = base::read_hex_pair(hex.substr(i, 2));
        if (!byte) {
            return {}; // a blank at either end passes the hex test but splits no pair
        }
        bcc ^= *byte;
    }
    const std::uint8_t bcc_byte = static_cast<std::uint8_t>(bcc);
    return base::hex_from_bytes(std::span(&bcc_byte, 1));
}

std::string ipv4_to_hex(std::string_view text) {
    // Text that is no address travels as ffffffff, the same as 255.255.255.255.
    const std::uint32_t address = base::parse_ipv4(text).value_or(0xFFFFFFFFu);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(address));
    return digits;
}

std::vector<std::uint8_t> encode_device_frame(std::string_view payload_hex) {
    std::string text(payload_hex);
    text += frame_bcc(payload_hex);
    for (char& c : text) {
        c = ascii_upper(c);
    }

    std::vector<std::uint8_t> frame{0xFF, 0xFF};
    // Whole pairs only: a single digit left at the end of an odd payload is not sent.
    for (const std::uint8_t byte : base::bytes_from_hex(text)) {
        if (byte == 0xFE || byte == 0xFF) {
            // The start and end bytes are FF, so neither FE nor FF may appear inside the frame.
            frame.push_back(0xFE);
            frame.push_back(byte == 0xFE ? 0x00 : 0x01);
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(0xFF);
    if (frame.size() > kMaxFrameBytes) {
        throw FrameTooLong("frame of " + std::to_string(frame.size()) + " bytes exceeds " +
                           std::to_string(kMaxFrameBytes));
    }
    return frame;
}

bool is_whole_device_frame(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && at < 2 && bytes[at] == 0xFF)
        ++at;
    if (at == 0 || bytes.size() < at + 1 || bytes.back() != 0xFF)
        return false;
    std::vector<std::uint8_t> body;
    for (std::size_t i = at; i + 1 < bytes.size(); ++i) {
        std::uint8_t byte = bytes[i];
        if (byte == 0xFF)
            return false;
        if (byte == 0xFE) {
            if (i + 2 >= bytes.size() || bytes[i + 1] > 0x01)
                return false;
            byte = bytes[++i] == 0x00 ? 0xFE : 0xFF;
        }
        body.push_back(byte);
    }
    // RSCTL, the code and the BCC at least.
    if (body.size() < 3)
        return false;
    std::uint8_t bcc = 0;
    for (std::size_t i = 0; i + 1 < body.size(); ++i)
        bcc ^= body[i];
    return bcc == body.back();
}

std::string decode_device_frame(std::span<const std::uint8_t> bytes) {
    // The escapes are undone on the text "XX:XX:...", where a match can only cover whole pairs.
    // FE 01 is undone before FE 00, so FE 00 01 gives FE 01 (the 01 is data), and an FE followed
    // by any other byte stays as it is.
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ':';
        }
        base::append_hex(text, bytes.subspan(i, 1));
    }
    text = replace_all(text, "FE:01", "FF");
    text = replace_all(text, "FE:00", "FE");
    text = replace_all(text, ":", "");

    // A frame that arrived with one start byte is read with its fields at the usual positions.
    if (text.compare(0, 2, "FF") == 0 && text.compare(2, 2, "FF") != 0) {
        text.insert(0, "FF");
    }
    return text;
}

} // namespace marovex::protocol
