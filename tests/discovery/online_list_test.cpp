/*
 * Checks the rules for a list of device addresses and for the edit fields filled from it. The
 * rules change a plain OnlineList and return a ListChange that tells a combo box what to update,
 * so no window is needed here. A table replays sequences of events on one list and compares the
 * end state; single tests look at the returned changes. The edits come from user_choice_edits(),
 * which is called for a user's pick and not for answers or senders.
 */
#include "discovery/online_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace marovex::discovery;

// One event on the list: a discovery answer, a log sender, a clear, or the user picking an entry.
struct Event {
    enum Kind { Answer, Sender, Clear, Pick } kind;
    // Left empty and not read for Clear.
    std::string address; // the answer or sender, or the entry the user picks
};

struct ListCase {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> entries;
    std::optional<std::size_t> selected;
    std::string text;
    std::string edt_nip; // the edits follow the user's picks only
};

class OnlineListRules : public testing::TestWithParam<ListCase> {};

// The expected values describe the state after the last event only. Edits start empty and are
// replaced by Pick alone, so in a row without a pick edt_nip must stay "".
TEST_P(OnlineListRules, giveTheListAndTheEdits) {
    OnlineList list;
    ChoiceEdits edits;
    for (const Event& event : GetParam().events) {
        switch (event.kind) {
        case Event::Answer:
            apply_add_answer_rule(list, event.address);
            break;
        case Event::Sender:
            apply_add_sender_rule(list, event.address);
            break;
        case Event::Clear:
            apply_clear_rule(list);
            break;
        case Event::Pick:
            // Acts as the combo box would: the index of the first entry with that address. A row
            // must pick an address already in the list, since find() would otherwise give the
            // index one past the end.
            list.selected = static_cast<std::size_t>(
                std::find(list.entries.begin(), list.entries.end(), event.address) - list.entries.begin());
            list.text = event.address;
            edits = user_choice_edits(list.text);
            break;
        }
    }
    EXPECT_EQ(list.entries, GetParam().entries);
    EXPECT_EQ(list.selected, GetParam().selected);
    EXPECT_EQ(list.text, GetParam().text);
    EXPECT_EQ(edits.edt_nip, GetParam().edt_nip);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnlineListRules,
    testing::Values(
        ListCase{"three_answers_show_the_first",
                 {{Event::Answer, "192.168.1.7"}, {Event::Answer, "192.168.1.3"}, {Event::Answer, "192.168.1.9"}},
                 {"192.168.1.7", "192.168.1.3", "192.168.1.9"},
                 0,
                 "192.168.1.7",
                 ""},
        ListCase{"answer_twice_stands_twice",
                 {{Event::Answer, "192.168.1.7"}, {Event::Answer, "192.168.1.7"}},
                 {"192.168.1.7", "192.168.1.7"},
                 0,
                 "192.168.1.7",
                 ""},
        ListCase{"sender_twice_stands_once",
                 {{Event::Sender, "192.168.1.20"}, {Event::Sender, "192.168.1.20"}},
                 {"192.168.1.20"},
                 0,
                 "192.168.1.20",
                 ""},
        ListCase{"answer_after_sender_is_a_second_entry",
                 {{Event::Sender, "192.168.1.20"}, {Event::Answer, "192.168.1.20"}},
                 {"192.168.1.20", "192.168.1.20"},
                 0,
                 "192.168.1.20",
                 ""},
        ListCase{"sender_after_answer_adds_nothing",
                 {{Event::Answer, "192.168.1.20"},
                  {Event::Answer, "192.168.1.30"},
                  {Event::Pick, "192.168.1.30"},
                  {Event::Sender, "192.168.1.20"}},
                 {"192.168.1.20", "192.168.1.30"},
                 1,
                 "192.168.1.30",
                 "192.168.1.30"},
        ListCase{"new_sender_is_selected_and_the_edits_keep_the_pick",
                 {{Event::Answer, "192.168.1.7"},
                  {Event::Answer, "192.168.1.8"},
                  {Event::Pick, "192.168.1.8"},
                  {Event::Sender, "192.168.1.21"}},
                 {"192.168.1.7", "192.168.1.8", "192.168.1.21"},
                 2,
                 "192.168.1.21",
                 "192.168.1.8"},
        ListCase{"clear_empties_list_and_text",
                 {{Event::Answer, "192.168.1.7"}, {Event::Sender, "192.168.1.21"}, {Event::Clear, ""}},
                 {},
                 std::nullopt,
                 "",
                 ""},
        ListCase{"answer_after_clear_starts_afresh",
                 {{Event::Answer, "192.168.1.7"}, {Event::Clear, ""}, {Event::Answer, "192.168.1.8"}},
                 {"192.168.1.8"},
                 0,
                 "192.168.1.8",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnlineListRules, answerSetsTheTextBackOverTypedText) {
    OnlineList list;
    apply_add_answer_rule(list, "192.168.1.7");
    list.text = "10.1.1.1"; // typed by the user; the selection is unchanged
    // The second answer goes to the end of the list, yet the text returns to the first entry and
    // replaces what was typed. The change therefore names .8 as appended and 0 as selected.
    const ListChange change = apply_add_answer_rule(list, "192.168.1.8");
    EXPECT_EQ(list.text, "192.168.1.7");
    EXPECT_EQ(change.appended, "192.168.1.8");
    EXPECT_EQ(change.selected, 0u);
}

TEST(OnlineListRules, senderComparesExactly) {
    OnlineList list;
    apply_add_sender_rule(list, "192.168.1.2");
    EXPECT_EQ(apply_add_sender_rule(list, "192.168.1.20").appended, "192.168.1.20");
    EXPECT_FALSE(apply_add_sender_rule(list, "192.168.1.2").changed());
}

TEST(OnlineListRules, changesTellTheComboBoxWhatToDo) {
    OnlineList list;
    const ListChange cleared = apply_clear_rule(list);
    EXPECT_TRUE(cleared.cleared);
    // appended is an optional: empty means that there is no entry to add to the combo box.
    EXPECT_FALSE(cleared.appended);
    const ListChange sender = apply_add_sender_rule(list, "192.168.1.20");
    EXPECT_FALSE(sender.cleared);
    EXPECT_EQ(sender.appended, "192.168.1.20");
    // The sender is the only entry after the clear, so its index is 0.
    EXPECT_EQ(sender.selected, 0u);
}

TEST(AnswerAddress, isDottedDecimalFirstByteFirst) {
    EXPECT_EQ(answer_address(std::array<std::uint8_t, 4>{192, 168, 1, 5}), "192.168.1.5");
    // Zero bytes are written as "0" and not left out, and no byte gets leading zeros.
    EXPECT_EQ(answer_address(std::array<std::uint8_t, 4>{0, 0, 255, 10}), "0.0.255.10");
}

struct GatewayCase {
    std::string chosen;
    std::string gateway;
};

class UserChoice : public testing::TestWithParam<GatewayCase> {};

// edt_nip and edt_ip2 take the chosen text unchanged, even when it is no address.
TEST_P(UserChoice, fillsBothAddressEditsAndTheGateway) {
    const ChoiceEdits edits = user_choice_edits(GetParam().chosen);
    EXPECT_EQ(edits.edt_nip, GetParam().chosen);
    EXPECT_EQ(edits.edt_ip2, GetParam().chosen);
    EXPECT_EQ(edits.edt_ngw, GetParam().gateway);
}

INSTANTIATE_TEST_SUITE_P(Table, UserChoice,
                         testing::Values(GatewayCase{"192.168.1.57", "192.168.1.1"},
                                         GatewayCase{"10.0.0.200", "10.0.0.1"}, GatewayCase{"devicename", "1"},
                                         GatewayCase{"", "1"}, GatewayCase{"10.0.0.", "10.0.0.1"}));

} // namespace
