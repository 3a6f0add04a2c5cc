#include "xmodem_receiver.h"

#include <array>

namespace marovex::devsim {
namespace {

// IAC DO TRANSMIT-BINARY, IAC WILL TRANSMIT-BINARY.
constexpr std::array<std::uint8_t, 6> kTelnetStart{0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00};
constexpr std::uint8_t kFill = 0x1A;

} // namespace

XmodemReceiver::XmodemReceiver(ReceiverFaults faults) : m_faults(faults) { m_image.reserve(1 << 20); }

void XmodemReceiver::new_link() {
    m_phase = Phase::key;
    m_telnet_index = 0;
    m_pending_ff = false;
    m_block_fill = 0;
    m_good_blocks = 0;
    m_silenced = false;
    m_image.clear();
}

FeedResult XmodemReceiver::feed(std::span<const std::uint8_t> bytes) {
    FeedResult result;
    for (std::size_t i = 0; i < bytes.size() && result.action == LinkAction::none; ++i) {
        std::uint8_t byte = bytes[i];
        switch (m_phase) {
        case Phase::key:
            if (byte == kUpgradeKey) {
                ++m_counters.keys;
                m_phase = Phase::telnet;
                m_telnet_index = 0;
                m_image.clear();
            } else {
                ++m_counters.stray_bytes;
            }
            continue;
        case Phase::telnet:
            if (byte != kTelnetStart[m_telnet_index]) {
                ++m_counters.telnet_errors;
                m_phase = Phase::key;
            } else if (++m_telnet_index == kTelnetStart.size()) {
                ++m_counters.telnet_ok;
                m_phase = Phase::blocks;
                m_block_fill = 0;
                m_pending_ff = false;
            }
            continue;
        case Phase::done:
            ++m_counters.stray_bytes;
            continue;
        case Phase::blocks:
            break;
        }

        // Undo the sender's doubling of 0xFF; the pair may be split between two reads.
        if (m_pending_ff) {
            m_pending_ff = false;
            take(0xFF, result);
            if (byte == 0xFF) {
                continue;
            }
            ++m_counters.iac_errors; // a lone FF: taken as data, and the byte after it too
            if (result.action != LinkAction::none || m_phase != Phase::blocks) {
                continue;
            }
        } else if (byte == 0xFF) {
            m_pending_ff = true;
            continue;
        }
        take(byte, result);
    }
    return result;
}

void XmodemReceiver::take(std::uint8_t byte, FeedResult& result) {
    if (m_block_fill == 0) {
        if (byte == kSoh) {
            m_block[m_block_fill++] = byte;
        } else if (byte == kEot) {
            ++m_counters.eot;
            if (!m_silenced) {
                answer(result, kAck);
                result.image_done = true;
                m_phase = Phase::done;
            }
        } else {
            ++m_counters.stray_bytes;
        }
        return;
    }
    m_block[m_block_fill++] = byte;
    if (m_block_fill == sizeof m_block) {
        m_block_fill = 0;
        on_block(result);
    }
}

void XmodemReceiver::on_block(FeedResult& result) {
    if (m_silenced) {
        ++m_counters.blocks_unanswered;
        return;
    }
    if (m_faults.nak_all) {
        ++m_counters.blocks_bad;
        answer(result, kNak);
        return;
    }
    const std::uint8_t number = m_block[1];
    const std::uint8_t complement = m_block[2];
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kBlockDataBytes; ++i) {
        sum = static_cast<std::uint8_t>(sum + m_block[3 + i]);
    }
    const bool intact = static_cast<std::uint8_t>(number + complement) == 0xFF && sum == m_block[3 + kBlockDataBytes];
    const auto expected = static_cast<std::uint8_t>(m_good_blocks + 1);

    if (!intact) {
        ++m_counters.blocks_bad;
        answer(result, kNak);
    } else if (number == expected) {
        ++m_good_blocks;
        ++m_counters.blocks_ok;
        m_image.insert(m_image.end(), m_block + 3, m_block + 3 + kBlockDataBytes);
        answer(result, kAck);
        if (m_good_blocks == m_faults.close_after_block) {
            result.action = LinkAction::close;
        } else if (m_good_blocks == m_faults.restart_after_block) {
            result.action = LinkAction::restart;
        }
        if (m_good_blocks == m_faults.stop_ack_after) {
            m_silenced = true;
        }
    } else if (m_good_blocks > 0 && number == static_cast<std::uint8_t>(m_good_blocks)) {
        // The sender did not see our ACK and sent the block again.
        ++m_counters.blocks_repeated;
        answer(result, kAck);
    } else {
        ++m_counters.blocks_bad;
        answer(result, kNak);
    }
}

void XmodemReceiver::answer(FeedResult& result, std::uint8_t byte) { result.answers.push_back(byte); }

std::vector<std::uint8_t> finished_image(std::span<const std::uint8_t> image, std::size_t size_hint, bool strip_fill) {
    std::size_t size = image.size();
    if (size_hint != 0 && size_hint < size) {
        size = size_hint;
    }
    if (strip_fill) {
        while (size > 0 && image[size - 1] == kFill) {
            --size;
        }
    }
    return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace marovex::devsim
