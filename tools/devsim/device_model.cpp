/*
 * Turns each incoming datagram into the bytes to send back, keeping the device's changeable state
 * apart from the configuration it started with. A control datagram passes the frame check first,
 * then answer() reads or changes the state and builds an intact reply, and last the reply mode may
 * damage or suppress it. A new address only waits in m_pending_address, and a received image only
 * sets a flag, until restart() applies them. Counters are updated along the way, and the outcome
 * tells the caller what else has to happen.
 */
#include "device_model.h"

#include <cstdio>

namespace marovex::devsim {
namespace {

constexpr std::uint8_t kRsctl = 0x08;
constexpr std::uint8_t kStatusOk = 0x00;
constexpr std::uint8_t kStatusFailed = 0x01;
constexpr std::uint8_t kUnknownCommandReply = 0xEE;

// Needs at least four bytes, which callers ensure by testing the data size first. Each byte is
// widened before the shift, since a plain int could overflow at 24 bits: C0 A8 01 C9 gives
// 0xC0A801C9.
std::uint32_t read_address(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

void append_address(Bytes& out, std::uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(address >> shift));
    }
}

// A command code with its two hex digits exchanged: E8 is answered by 8E.
std::uint8_t reply_code_of(std::uint8_t code) { return static_cast<std::uint8_t>((code << 4) | (code >> 4)); }

} // namespace

std::string dotted(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFFu, (address >> 8) & 0xFFu,
                  address & 0xFFu);
    return text;
}

// The other members read m_config, not the parameter that was just moved from, so m_config must
// stay declared before them.
DeviceModel::DeviceModel(DeviceConfig config)
    : m_config(std::move(config)), m_address(m_config.address), m_mask(m_config.mask), m_gateway(m_config.gateway),
      m_receiver(m_config.fixed_receiver), m_application_version(m_config.application_version),
      m_box_address(m_config.address) {}

std::vector<Bytes> DeviceModel::on_discovery(std::span<const std::uint8_t> datagram) {
    std::vector<Bytes> answers;
    if (datagram.size() != 2 || datagram[0] != 'A' || datagram[1] != 'A') {
        ++m_counters.scan_other;
        return answers;
    }
    ++m_counters.scans;
    Bytes own;
    append_address(own, m_address);
    answers.push_back(std::move(own));
    // The counter supplies the last two octets, high byte first: i = 300 gives 10.0.1.44. Above
    // 65535 the addresses repeat.
    for (unsigned i = 1; i <= m_config.scan_flood; ++i) {
        answers.push_back(Bytes{10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    }
    return answers;
}

ControlOutcome DeviceModel::on_control(std::span<const std::uint8_t> datagram) {
    ControlOutcome outcome;
    outcome.frame = check_device_frame(datagram);
    if (!outcome.frame.ok()) {
        ++m_counters.frames_bad;
        return outcome;
    }
    ++m_counters.frames_ok;
    // Counted before the code is looked at, so unknown commands appear here too.
    ++m_counters.frames_by_code[outcome.frame.code()];
    Bytes reply = answer(outcome.frame, outcome);
    // Silent mode suppresses just the reply: answer() has already run, so registrations, addresses
    // and restarts take effect all the same.
    if (!reply.empty() && m_config.reply_mode != ReplyMode::silent) {
        outcome.reply = apply_reply_mode(std::move(reply));
        ++m_counters.replies;
    }
    return outcome;
}

std::optional<std::uint32_t> DeviceModel::restart() {
    ++m_counters.restarts;
    // Either the fixed receiver or none; a registration made by command does not outlive the
    // restart.
    m_receiver = m_config.fixed_receiver;
    std::optional<std::uint32_t> taken;
    if (m_config.readdress && m_pending_address) {
        m_address = (*m_pending_address)[0];
        m_mask = (*m_pending_address)[1];
        m_gateway = (*m_pending_address)[2];
        taken = m_address;
    }
    // Dropped even when readdress is off, so a command from before this restart cannot take effect
    // at a later one.
    m_pending_address.reset();
    if (m_image_pending && m_config.upgraded_application_version) {
        m_application_version = *m_config.upgraded_application_version;
    }
    m_image_pending = false;
    return taken;
}

Bytes DeviceModel::answer(const CheckedFrame& frame, ControlOutcome& outcome) {
    const auto data = frame.data();
    const std::uint8_t code = frame.code();
    const std::uint8_t reply_code = reply_code_of(code);
    // Every reply body begins with these two bytes; the cases below append status and fields, and
    // reply_frame() adds the framing.
    Bytes body{kRsctl, reply_code};

    switch (code) {
    case 0xE8: // set address: function 01, address, mask, gateway
        // 13 bytes are the function byte and three addresses of four bytes; anything after them is
        // ignored.
        if (data.size() < 13 || data[0] != 0x01) {
            return error_reply(reply_code, kStatusFailed);
        }
        // Stored only, so the device keeps answering under its old address until a restart. A
        // second command replaces the first.
        m_pending_address = std::array<std::uint32_t, 3>{read_address(data.subspan(1)), read_address(data.subspan(5)),
                                                         read_address(data.subspan(9))};
        body.push_back(kStatusOk);
        body.insert(body.end(), data.begin() + 1, data.begin() + 13);
        return reply_frame(body);

    case 0xE1: // versions and the compile time as text, without a terminating zero
        body.push_back(kStatusOk);
        body.insert(body.end(), m_config.platform_version.begin(), m_config.platform_version.end());
        body.insert(body.end(), m_application_version.begin(), m_application_version.end());
        body.insert(body.end(), m_config.compile_time.begin(), m_config.compile_time.end());
        return reply_frame(body);

    case 0xE2: // box state: 01 sets address and flags, 00 reads them
        // 7 bytes are the function, a four-byte address and two flags. A set command that is
        // shorter falls through to the error below, because its first byte is not 00.
        if (data.size() >= 7 && data[0] == 0x01) {
            m_box_address = read_address(data.subspan(1));
            m_psam = data[5];
            m_records = data[6];
        } else if (data.empty() || data[0] != 0x00) {
            return error_reply(reply_code, kStatusFailed);
        }
        body.push_back(kStatusOk);
        append_address(body, m_box_address);
        body.push_back(m_psam);
        body.push_back(m_records);
        return reply_frame(body);

    case 0xE3: { // receiver registration: function 01, count, addresses of the PC
        // The count must be covered by the bytes that follow: a count of 3 needs 2 + 12 = 14
        // bytes. This check keeps the address reads in the loop within the data.
        if (data.size() < 2 || data[0] != 0x01 || data.size() < 2 + 4 * std::size_t{data[1]}) {
            return error_reply(reply_code, kStatusFailed);
        }
        // The first listed address in the device's own subnet becomes its log receiver.
        std::optional<std::uint32_t> chosen;
        for (std::size_t i = 0; i < data[1] && !chosen; ++i) {
            const std::uint32_t candidate = read_address(data.subspan(2 + 4 * i));
            if ((candidate & m_mask) == (m_address & m_mask)) {
                chosen = candidate;
            }
        }
        // A count of zero ends here as well. The earlier receiver stays in force and the outcome
        // is not marked as registered.
        if (!chosen) {
            body.push_back(kStatusFailed);
            append_address(body, 0);
            return reply_frame(body);
        }
        // With a fixed receiver the reply still names the chosen address, but the logs keep going
        // to the fixed one.
        if (!m_config.fixed_receiver) {
            m_receiver = chosen;
        }
        outcome.registered = true;
        body.push_back(kStatusOk);
        append_address(body, *chosen);
        return reply_frame(body);
    }

    case 0xE4: // follow-car strategy: 01 state power vst sets, anything else reads
        // A set command with too few fields changes nothing and is answered like a read.
        if (data.size() >= 4 && data[0] == 0x01) {
            m_strategy = {data[1], data[2], data[3]};
        }
        // The byte before the fields echoes the function (the tool does not read it).
        body.push_back(data.empty() ? 0x00 : data[0]);
        body.insert(body.end(), m_strategy.begin(), m_strategy.end());
        return reply_frame(body);

    case 0xE6: // synchronisation: state (00/01) mode time sets, 02 reads
        if (data.size() >= 3 && data[0] <= 0x01) {
            m_sync = {data[0], data[1], data[2]};
        }
        body.insert(body.end(), m_sync.begin(), m_sync.end());
        return reply_frame(body);

    case 0xE9: // locate: no reply
        ++m_counters.located;
        outcome.located = true;
        return {};

    case 0xE0: // reset: no reply
        // The restart happens here, so by the time the caller sees the outcome the model already
        // has its new address and receiver.
        outcome.restart = true;
        outcome.readdressed = restart();
        return {};

    default:
        // The unknown code travels in the detail byte: code 55 is answered with the body 08 EE 55.
        return error_reply(kUnknownCommandReply, code);
    }
}

Bytes DeviceModel::reply_frame(const Bytes& body) { return encode_reply_frame(body); }

Bytes DeviceModel::error_reply(std::uint8_t reply_code, std::uint8_t detail) {
    return reply_frame(Bytes{kRsctl, reply_code, detail});
}

Bytes DeviceModel::apply_reply_mode(Bytes frame) {
    switch (m_config.reply_mode) {
    case ReplyMode::truncated:
        frame.resize(frame.size() > 2 ? frame.size() - 2 : 0);
        break;
    case ReplyMode::garbage:
        // The state carries on from one reply to the next, so successive replies differ within a
        // run. The start and end bytes are overwritten too.
        for (std::uint8_t& byte : frame) {
            // xorshift32: the same garbage on every run
            m_garbage_state ^= m_garbage_state << 13;
            m_garbage_state ^= m_garbage_state >> 17;
            m_garbage_state ^= m_garbage_state << 5;
            byte = static_cast<std::uint8_t>(m_garbage_state >> 24);
        }
        break;
    case ReplyMode::normal:
    case ReplyMode::silent:
        break;
    }
    return frame;
}

} // namespace marovex::devsim
