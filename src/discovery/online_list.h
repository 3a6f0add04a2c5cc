#pragma once

// The online device list (the combo box `cmb_IP`): the rules by which the system changes it, on a
// plain model. Each rule changes the model and says what it did, so that the combo box can repeat
// the same change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::discovery {

// Discovery request: the text "AA" broadcast to this port; each device answers the sender with
// its 4-byte address.
inline constexpr std::uint16_t kDiscoveryPort = 15049;
inline constexpr std::string_view kDiscoveryRequest = "AA";

struct OnlineList {
    std::vector<std::string> entries; // in the order added; the same address may stand twice
    std::optional<std::size_t> selected;
    std::string text; // what the text field shows: the destination of addressed commands
};

// What a rule did, in the order to apply it. Selecting an entry also sets the text to it, even
// when that entry was selected already (the user may have typed over it meanwhile).
struct ListChange {
    bool cleared = false;                // all entries removed and the text emptied
    std::optional<std::string> appended; // a new last entry
    std::optional<std::size_t> selected; // the entry now selected

    bool changed() const { return cleared || appended || selected; }
};

// Scan, or a successful set-address reply: no entries, empty text.
ListChange apply_clear_rule(OnlineList& list);

// A discovery answer: appended without looking for an equal entry, then the first entry is
// selected (so the text shows the first device that answered since the last clear).
ListChange apply_add_answer_rule(OnlineList& list, std::string_view address);

// The sender of a device log datagram: appended and selected unless an entry equals it exactly;
// otherwise nothing changes, selection and text included.
ListChange apply_add_sender_rule(OnlineList& list, std::string_view address);

// The four bytes of a discovery answer as "%d.%d.%d.%d", first byte first.
std::string answer_address(std::span<const std::uint8_t, 4> bytes);

// The texts of the address edits after the user picks an entry whose text is `list_text`.
struct ChoiceEdits {
    std::string edt_nip; // new address (page 1)
    std::string edt_ip2; // address of the device to upgrade (page 2)
    std::string edt_ngw; // new gateway (page 1)
};
ChoiceEdits user_choice_edits(std::string_view list_text);

// The text up to and including its last "." followed by "1"; "1" alone when it has no ".".
std::string gateway_for(std::string_view address);

} // namespace marovex::discovery
