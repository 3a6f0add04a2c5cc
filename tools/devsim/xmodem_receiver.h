#pragma once

// The device's side of the upgrade link, a TCP stream parsed as it arrives (a block may come in
// pieces or several at once):
//
//   1. the key byte 0x64; bytes before it are counted and dropped;
//   2. the telnet commands FF FD 00 (IAC DO TRANSMIT-BINARY) and FF FB 00 (IAC WILL ...), in
//      this order; any other byte there is a telnet error and the receiver waits for the key again;
//   3. XMODEM blocks with an 8-bit checksum, in which the sender doubles every 0xFF:
//      SOH, number, 255 - number, 128 data bytes, sum of the data modulo 256;
//      each good block is answered with ACK, a bad one (complement or sum wrong, or a number
//      out of sequence) with NAK, a repeat of the last good block with ACK again (its data are
//      not taken twice); EOT is answered with ACK and ends the image.
//
// Bytes between blocks that are neither SOH nor EOT are counted and dropped. An FF in the block
// phase that is not followed by a second FF is counted as an IAC error and taken as one data byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marovex::devsim {

inline constexpr std::uint8_t kUpgradeKey = 0x64;
inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::size_t kBlockDataBytes = 128;

// Fault switches of the upgrade link. Block numbers count good blocks from 1 over the session.
struct ReceiverFaults {
    unsigned close_after_block = 0;   // ACK block k, then close the link (0: never)
    unsigned restart_after_block = 0; // ACK block k, then restart the device (0: never)
    unsigned stop_ack_after = 0;      // no answer at all to anything after block k (0: never)
    bool nak_all = false;             // every block is answered with NAK and not taken
};

enum class LinkAction { none, close, restart };

struct FeedResult {
    std::vector<std::uint8_t> answers; // one byte per answer, in order
    LinkAction action = LinkAction::none;
    bool image_done = false; // EOT arrived: image() is the received image
};

struct ReceiverCounters {
    std::uint64_t keys = 0;      // key bytes that started a session
    std::uint64_t telnet_ok = 0; // complete telnet start sequences
    std::uint64_t telnet_errors = 0;
    std::uint64_t blocks_ok = 0;
    std::uint64_t blocks_bad = 0; // complement, sum or sequence wrong (and every block with nak_all)
    std::uint64_t blocks_repeated = 0;
    std::uint64_t blocks_unanswered = 0; // after stop_ack_after
    std::uint64_t iac_errors = 0;
    std::uint64_t stray_bytes = 0;
    std::uint64_t eot = 0;
};

class XmodemReceiver {
public:
    explicit XmodemReceiver(ReceiverFaults faults = {});

    // The next bytes of the stream. After a result with a link action the program drops the
    // link; the rest of `bytes` is not looked at.
    FeedResult feed(std::span<const std::uint8_t> bytes);

    // A new link: the parser starts over at the key byte and the image being received is dropped.
    void new_link();

    // The data bytes of the blocks of the last image, trailing 0x1A fill included.
    const std::vector<std::uint8_t>& image() const { return m_image; }
    const ReceiverCounters& counters() const { return m_counters; }

private:
    enum class Phase { key, telnet, blocks, done };

    void take(std::uint8_t byte, FeedResult& result);
    void on_block(FeedResult& result);
    void answer(FeedResult& result, std::uint8_t byte);

    ReceiverFaults m_faults;
    Phase m_phase = Phase::key;
    std::size_t m_telnet_index = 0;
    bool m_pending_ff = false;
    std::uint8_t m_block[3 + kBlockDataBytes + 1]{};
    std::size_t m_block_fill = 0;
    std::uint64_t m_good_blocks = 0; // this session
    bool m_silenced = false;
    std::vector<std::uint8_t> m_image;
    ReceiverCounters m_counters;
};

// The image as it is written out: cut to `size_hint` bytes when given and the image is longer,
// then, with `strip_fill`, without its trailing 0x1A bytes.
std::vector<std::uint8_t> finished_image(std::span<const std::uint8_t> image, std::size_t size_hint, bool strip_fill);

// CRC-32 as zlib, PNG and Python's zlib.crc32 compute it (reflected polynomial 0xEDB88320,
// initial and final XOR 0xFFFFFFFF).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

} // namespace marovex::devsim
