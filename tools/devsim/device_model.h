#pragma once

// One simulated device's answers to the discovery request and to control frames: what it stores,
// what it replies and what the program around it must do (restart, start sending logs). No
// sockets, no clock: the program hands in each datagram and sends what comes back to its sender.

#include "frame_check.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marovex::devsim {

using Bytes = std::vector<std::uint8_t>;

// "192.168.1.201" for 0xC0A801C9 (first octet in the high byte).
std::string dotted(std::uint32_t address);

// How replies to control frames leave the device (a fault switch of the simulator).
enum class ReplyMode {
    normal,
    truncated, // the frame without its last two bytes (mostly BCC and end byte)
    garbage,   // bytes of a fixed pseudo-random sequence, as many as the frame would have had
    silent,    // no reply at all
};

struct DeviceConfig {
    std::uint32_t address = 0;
    std::uint32_t mask = 0xFFFFFF00;
    std::uint32_t gateway = 0;
    std::array<std::uint8_t, 2> platform_version{0x01, 0x02}; // shown by the tool as V0.1.0.2
    std::array<std::uint8_t, 2> application_version{0x03, 0x04};
    std::string compile_time = "2020-04-16 10:30";
    // On a restart, take the address, mask and gateway of the last set-address command.
    bool readdress = false;
    // The application version after the first restart that follows a received image (the new
    // firmware); none: the version stays.
    std::optional<std::array<std::uint8_t, 2>> upgraded_application_version;
    // Logs go to this receiver from the start, registered or not, and a restart keeps it.
    std::optional<std::uint32_t> fixed_receiver;
    ReplyMode reply_mode = ReplyMode::normal;
    // Fake addresses 10.0.x.y sent after the device's own answer to each discovery request.
    unsigned scan_flood = 0;
};

struct ControlOutcome {
    CheckedFrame frame;
    std::optional<Bytes> reply;               // to the sender's address and port
    bool located = false;                     // E9: the device beeps / blinks
    bool restart = false;                     // E0: the program drops the upgrade link (the model already restarted)
    bool registered = false;                  // E3 chose a receiver (the same one again counts too)
    std::optional<std::uint32_t> readdressed; // the address taken on this restart
};

struct DeviceCounters {
    std::uint64_t frames_ok = 0;
    std::uint64_t frames_bad = 0;
    std::map<std::uint8_t, std::uint64_t> frames_by_code; // good frames only
    std::uint64_t replies = 0;
    std::uint64_t scans = 0;      // "AA" requests answered
    std::uint64_t scan_other = 0; // other datagrams on the discovery port
    std::uint64_t located = 0;
    std::uint64_t restarts = 0;
};

class DeviceModel {
public:
    explicit DeviceModel(DeviceConfig config);

    // A datagram on the discovery port: the answers, each one datagram, to the sender.
    std::vector<Bytes> on_discovery(std::span<const std::uint8_t> datagram);

    // A datagram on the control port; a reply goes back to its sender.
    ControlOutcome on_control(std::span<const std::uint8_t> datagram);

    // A restart for any reason (E0, the end of writing an image, or a fault switch during an
    // upgrade): forgets the log receiver unless it is fixed, with `readdress` takes the pending
    // address, and after an image runs its new version. Returns the address taken, if any.
    std::optional<std::uint32_t> restart();

    // A whole image arrived (its end of transmission): it runs from the next restart on.
    void image_received() { m_image_pending = true; }

    std::uint32_t address() const { return m_address; }
    std::optional<std::uint32_t> receiver() const { return m_receiver; }
    const DeviceCounters& counters() const { return m_counters; }
    bool psam() const { return m_psam != 0; }
    bool records() const { return m_records != 0; }

private:
    Bytes reply_frame(const Bytes& body);
    Bytes error_reply(std::uint8_t reply_code, std::uint8_t detail);
    Bytes answer(const CheckedFrame& frame, ControlOutcome& outcome);
    Bytes apply_reply_mode(Bytes frame);

    DeviceConfig m_config;
    std::uint32_t m_address;
    std::uint32_t m_mask;
    std::uint32_t m_gateway;
    std::optional<std::uint32_t> m_receiver;
    // Set-address command not applied yet: address, mask, gateway.
    std::optional<std::array<std::uint32_t, 3>> m_pending_address;
    std::array<std::uint8_t, 2> m_application_version;
    bool m_image_pending = false;
    // Box state: the box's address and the remote PSAM and transaction record flags.
    std::uint32_t m_box_address;
    std::uint8_t m_psam = 0;
    std::uint8_t m_records = 0;
    // Follow-car strategy: state (00 on, 01 off), power reduction level, VST count.
    std::array<std::uint8_t, 3> m_strategy{0x00, 5, 5};
    // Synchronisation: state (00 off, 01 on), mode (00 master, 01 slave), time in ms.
    std::array<std::uint8_t, 3> m_sync{0x00, 0x00, 15};
    std::uint32_t m_garbage_state = 0x2545F491u;
    DeviceCounters m_counters;
};

} // namespace marovex::devsim
