#pragma once

// The commands that the technician sends to a device, planned without any UI: each planner takes
// the texts, indices and ticks that its command reads and says either why the command is refused
// or what to send, where, what to log afterwards and whether the button lock applies.

#include "base/ipv4_target.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace marovex::protocol {

// UDP port of a device's control protocol.
inline constexpr std::uint16_t kDeviceControlPort = 21003;

// Restarts the device: the frame of payload "08E0", sent as fixed bytes after a successful
// set-address reply and by the upgrade page's reset pulses.
inline constexpr std::array<std::uint8_t, 6> kResetFrame{0xFF, 0xFF, 0x08, 0xE0, 0xE8, 0xFF};

inline constexpr std::string_view kResetPayload = "08E0";
inline constexpr std::string_view kLocatePayload = "08E900";
inline constexpr std::string_view kVersionQueryPayload = "08E100";
inline constexpr std::string_view kBoxStateQueryPayload = "08E200";
inline constexpr std::string_view kSyncQueryPayload = "08E6020000";
inline constexpr std::string_view kStrategyQueryPayload = "08E400000000";

// Caption of the message box that shows a refused input.
inline constexpr std::string_view kRefusalCaption = "提示";

// Where a command goes. SelectedDevice: host := the online list's text, port := kDeviceControlPort,
// broadcast allowed. Unchanged: wherever the control client's last sender pointed it.
enum class Destination { SelectedDevice, Unchanged };

enum class RefusalKind {
    MessageBox, // text in UTF-8; caption kRefusalCaption, error icon, OK button, no owner window
    LogLine,    // text in GBK bytes, one line of the activity log
};

// Nothing is sent, no flag is set and no button is locked.
struct CommandRefusal {
    RefusalKind kind;
    std::string text;
};

struct CommandSend {
    std::string payload_hex; // for encode_device_frame
    Destination destination = Destination::Unchanged;
    std::string host;                          // the online list's text when destination is SelectedDevice
    std::optional<std::string> log_after_send; // GBK, logged once the datagram is handed to the socket
    bool locks_button = false;                 // the command's button joins the shared 3 s lock
    bool sets_set_ip_pending = false;          // set the set-address flag before sending
};

using CommandPlan = std::variant<CommandRefusal, CommandSend>;

// What the window keeps of the set-address command for its reply: whether one was sent in this
// run (set before the send and never cleared) and the device it went to, which the reply's reset
// must reach.
struct SetAddressState {
    bool m_bset_ip_pending = false;
    std::optional<std::string> device; // none: no command went out, or the last one's send failed
};

// `device` is the text of the online device list (the host of every selected-device command).
// The commands that lock their button (set address, version query, box state set and query) refuse
// an empty `device` with the log line "请填写收到的IP地址.", after their own checks: an empty host
// would send to this PC.

// Set address (E8): new address, subnet mask and gateway edits, each refused when exactly empty.
CommandPlan plan_set_ip(std::string_view device, std::string_view new_ip, std::string_view new_mask,
                        std::string_view new_gateway);

// A set-address plan whose device text reads as an address that every device hears, or none (a
// broadcast, multicast or zero address, or the network or broadcast address of one of `cards`, this
// PC's subnets), is refused with a box: every device that hears it would take the same new address.
// Any other plan is returned as it is.
CommandPlan refuse_lane_wide_set_ip(CommandPlan plan, std::span<const base::Ipv4Subnet> cards);

// Locate (E9): refused when `device` is empty or holds no '.'; never locks.
CommandPlan plan_locate(std::string_view device);

// Version query (E1).
CommandPlan plan_get_version(std::string_view device);

// Box state set (E2 01): the box address edit (refused when empty or shorter than 7 bytes) and the
// two check boxes "远程PSAM" and "交易流水".
CommandPlan plan_set_box_state(std::string_view device, std::string_view box_ip, bool online_psam, bool deal_data);

// Box state query (E2 00).
CommandPlan plan_get_box_state(std::string_view device);

// Synchronisation set (E6): selected indices of the synchronisation and mode lists (-1: none) and
// the time edit (refused when empty; read with the default 15).
CommandPlan plan_set_sync(int sync_index, int mode_index, std::string_view time_text);

// Synchronisation query (E6 02).
CommandPlan plan_query_sync();

// Follow-car strategy set (E4 01): selected index of the strategy list, the power level and VST
// count edits (each refused when empty; read with the default 5).
CommandPlan plan_set_strategy(int strategy_index, std::string_view power_level_text, std::string_view vst_count_text);

// Follow-car strategy query (E4 00).
CommandPlan plan_query_strategy();

} // namespace marovex::protocol
