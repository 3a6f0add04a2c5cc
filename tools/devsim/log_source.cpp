/*
 * Produces an endless series of numbered test datagrams, going round the configured ports in
 * order. next() picks the port, raises that entry's sequence number and lets the port decide
 * between text, binary and raw content. The builders only read the object, so the turn and the
 * sequence numbers change in next() alone.
 */
#include "log_source.h"

#include "base/gbk_codec.h"

namespace marovex::devsim {
namespace {

constexpr std::uint16_t kHexPort = 32776;
constexpr std::uint16_t kSilentPort = 1234;

// Cuts GBK text to at most `size` bytes without splitting a two-byte character, then fills it up.
void fit_text(std::vector<std::uint8_t>& text, std::size_t size) {
    if (text.size() > size) {
        std::size_t cut = 0;
        // Walks character by character, since a byte alone does not show whether it is the second
        // half of a pair. With size 4, three ASCII characters and then a pair are cut to 3 bytes.
        while (cut < size) {
            const std::size_t width = text[cut] >= 0x81 ? 2 : 1; // a GBK lead byte starts a pair
            if (cut + width > size) {
                break;
            }
            cut += width;
        }
        text.resize(cut);
    }
    // Also fills the one byte left over when a pair did not fit.
    text.resize(size, '-');
}

} // namespace

// At least one port is needed, because next() takes the turn modulo their number.
LogSource::LogSource(std::string device_address, std::vector<std::uint16_t> ports, std::size_t size)
    : m_address(std::move(device_address)), m_ports(std::move(ports)), m_size(size),
      m_sentence(base::gbk_from_utf8("车道设备日志：天线工作正常，交易成功。")), m_sequences(m_ports.size(), 0) {}

LogDatagram LogSource::next() {
    const std::size_t index = m_turn;
    m_turn = (m_turn + 1) % m_ports.size();
    const std::uint64_t sequence = ++m_sequences[index];
    const std::uint16_t port = m_ports[index];
    if (port == kHexPort) {
        return {port, sequence, binary_datagram(sequence)};
    }
    if (port == kSilentPort) {
        return {port, sequence, raw_datagram(sequence)};
    }
    return {port, sequence, text_datagram(sequence)};
}

std::vector<std::uint8_t> LogSource::text_datagram(std::uint64_t sequence) const {
    std::string head = "#";
    head += std::to_string(sequence);
    head += ' ';
    head += m_address;
    head += ' ';
    std::vector<std::uint8_t> text(head.begin(), head.end());
    text.insert(text.end(), m_sentence.begin(), m_sentence.end());
    if (m_size != 0) {
        fit_text(text, m_size);
    }
    return text;
}

std::vector<std::uint8_t> LogSource::binary_datagram(std::uint64_t sequence) const {
    const std::size_t size = m_size != 0 ? m_size : 64;
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The first four bytes carry the low 32 bits of the sequence number, and the counting
        // bytes wrap after FF. The default 64 bytes thus end with 3B.
        bytes[i] = i < 4 ? static_cast<std::uint8_t>(sequence >> (24 - 8 * i)) : static_cast<std::uint8_t>(i - 4);
    }
    return bytes;
}

std::vector<std::uint8_t> LogSource::raw_datagram(std::uint64_t sequence) const {
    std::string head = "#";
    head += std::to_string(sequence);
    head += ' ';
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), {0x00, 0xFE, 0xFF, 0x80});
    if (m_size != 0) {
        // Also shortens: with size 5, sequence 1 leaves "#1 " and the bytes 00 FE.
        bytes.resize(m_size, 0x2A);
    }
    return bytes;
}

} // namespace marovex::devsim
