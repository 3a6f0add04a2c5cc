#pragma once

// The log datagrams of a simulated device. Each port has its own sequence number, from 1, so that
// a receiver can tell that none was lost and that they arrived in order:
//
//   6085, 58888 (and any other port): GBK text "#<seq> <address> " and a Chinese log sentence;
//   32776: binary, the sequence number as 4 bytes (high byte first), then the bytes 00 01 02 ...
//          (so 00, FE and FF all occur);
//   1234:  "#<seq> " and a few bytes that are no text (00 FE FF 80).
//
// With a size, every datagram is cut or filled ('-' for text, the byte pattern for binary) to
// exactly that many bytes; text is never cut inside a two-byte character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marovex::devsim {

struct LogDatagram {
    std::uint16_t port;
    std::uint64_t sequence;
    std::vector<std::uint8_t> bytes;
};

class LogSource {
public:
    // `ports` are used in turn, one datagram each; `size` 0 keeps each datagram's natural length.
    LogSource(std::string device_address, std::vector<std::uint16_t> ports, std::size_t size);

    LogDatagram next();

    const std::vector<std::uint16_t>& ports() const { return m_ports; }

private:
    std::vector<std::uint8_t> text_datagram(std::uint64_t sequence) const;
    std::vector<std::uint8_t> binary_datagram(std::uint64_t sequence) const;
    std::vector<std::uint8_t> raw_datagram(std::uint64_t sequence) const;

    std::string m_address;
    std::vector<std::uint16_t> m_ports;
    std::size_t m_size;
    std::string m_sentence; // GBK
    std::size_t m_turn = 0;
    std::vector<std::uint64_t> m_sequences; // last sequence number given, per port index
};

} // namespace marovex::devsim
