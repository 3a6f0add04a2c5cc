/*
 * Holds the rules of the online device list as plain functions on an OnlineList. Each rule updates
 * entries, selection and text together and returns a ListChange that describes the same step.
 */
#include "discovery/online_list.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace marovex::discovery {
namespace {

// `index` must be within the entries, as it is not checked; both callers append first, so the list
// is not empty.
ListChange select_entry(OnlineList& list, ListChange change, std::size_t index) {
    list.selected = index;
    list.text = list.entries[index];
    change.selected = index;
    return change;
}

} // namespace

ListChange apply_clear_rule(OnlineList& list) {
    list.entries.clear();
    list.selected.reset();
    list.text.clear();
    ListChange change;
    change.cleared = true;
    return change;
}

// Selects the first entry, not the new one: adding B to a list holding A leaves A selected.
// Duplicates are not filtered here.
ListChange apply_add_answer_rule(OnlineList& list, std::string_view address) {
    list.entries.emplace_back(address);
    ListChange change;
    change.appended = std::string(address);
    return select_entry(list, std::move(change), 0);
}

ListChange apply_add_sender_rule(OnlineList& list, std::string_view address) {
    // A known sender returns an empty change and leaves the selection as it is.
    if (std::find(list.entries.begin(), list.entries.end(), address) != list.entries.end()) {
        return {};
    }
    list.entries.emplace_back(address);
    ListChange change;
    change.appended = std::string(address);
    return select_entry(list, std::move(change), list.entries.size() - 1);
}

std::string answer_address(std::span<const std::uint8_t, 4> bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

ChoiceEdits user_choice_edits(std::string_view list_text) {
    return ChoiceEdits{std::string(list_text), std::string(list_text), gateway_for(list_text)};
}

std::string gateway_for(std::string_view address) {
    const std::size_t dot = address.rfind('.');
    if (dot == std::string_view::npos) {
        return "1";
    }
    std::string gateway(address.substr(0, dot + 1));
    gateway += '1';
    return gateway;
}

} // namespace marovex::discovery
