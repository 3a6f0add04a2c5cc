#pragma once

// The receiver registration: every three seconds the E3 frame, broadcast to the devices' control
// port, tells them this PC's IPv4 addresses, so that they send their log datagrams here.
//
// Payload (hex text): "08E3" (RSCTL, command), "01" (function), the address count ("%02X"), then
// each address as eight hex digits, first octet first.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::discovery {

// Where the registration goes: every device, at the control port.
inline constexpr std::string_view kRegistrationHost = "255.255.255.255";

struct RegistrationPayload {
    std::string payload_hex;   // for send_device_command
    std::size_t address_count; // the addresses it carries: the first ones of the list
};

// The registration payload for the local addresses (dotted texts), in their order. A frame holds
// at most 128 bytes with its escapes (FE and FF take two bytes each), which is room for 30
// addresses or fewer: the payload carries the first addresses whose frame fits, and its count
// says how many.
RegistrationPayload receiver_registration_payload(std::span<const std::string> addresses);

// The local addresses in the order the registration lists them: ascending by their numeric value
// (texts that are no address last, by text), each address once. The order depends only on the
// set of addresses, not on the order in which the system lists its interfaces, so the frame stays
// the same from tick to tick while the addresses do.
std::vector<std::string> registration_address_order(std::vector<std::string> addresses);

// The log line (code page 936) when the local address list cannot be read: this tick sends
// nothing. The addresses come from the interface list; the host-name lookup that could fail on
// its own ("gethostname() 失败", "gethostbyname() 失败") is not made here.
std::string local_address_failure_line();

// Reports a registration send that fails without an error box: one line when sending starts to
// fail, one when it works again, nothing while it keeps failing or keeps working.
class RegistrationSendReport {
public:
    // After a failed send; `error_text` (UTF-8) is the socket's description of the error.
    // The line (code page 936) to log, if any.
    std::optional<std::string> send_failed(std::string_view error_text);
    // After a successful send. The line (code page 936) to log, if any.
    std::optional<std::string> send_succeeded();

    bool failing() const { return m_failing; }

private:
    bool m_failing = false;
};

} // namespace marovex::discovery
