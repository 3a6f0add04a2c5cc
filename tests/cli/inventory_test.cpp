/*
 * Checks an inventory of devices from sorting to output: entries go through JSON and back, two
 * inventories are compared into change lines, and the same entries are rendered as CSV and as a
 * text table. Expected texts are compared whole or in long pieces, so key order, spacing, line
 * ends and the marks for absent values are part of what is pinned. The tests share only a builder
 * for an answering device; a silent device is built by hand with its versions left unset.
 */
#include "cli/inventory_report.h"

#include <gtest/gtest.h>

namespace marovex::cli {
namespace {

InventoryEntry entry(std::string address, std::string application = "V0.3.0.4", int answers = 1) {
    InventoryEntry e;
    e.address = std::move(address);
    e.versions = DeviceVersions{"V0.1.0.2", std::move(application), "2020-04-16 10:30"};
    e.answers = answers;
    return e;
}

TEST(Inventory, sortsAddressesAsNumbers) {
    std::vector<InventoryEntry> entries{entry("192.168.1.10"), entry("10.0.0.201"), entry("192.168.1.9"),
                                        entry("192.168.1.201")};
    sort_by_address(entries);
    std::vector<std::string> order;
    for (const auto& e : entries)
        order.push_back(e.address);
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.201", "192.168.1.9", "192.168.1.10", "192.168.1.201"}));
}

// What is written reads back the same, and a baseline's differences are found by address.
TEST(Inventory, jsonReadsBackAndComparesWithTheBaseline) {
    InventoryEntry boxed = entry("192.168.1.202");
    boxed.box = BoxInfo{"192.168.1.99", true, false};
    // Versions and box stay unset here, so the round trip also covers an entry that has only an
    // address, an answer count and an error.
    InventoryEntry silent;
    silent.address = "192.168.1.203";
    silent.answers = 2;
    silent.error = "no answer";
    const std::vector<InventoryEntry> before{entry("192.168.1.201"), boxed, silent, entry("192.168.1.204")};
    const std::string text = inventory_json(before).dump();
    EXPECT_NE(text.find(R"("box": {
        "address": "192.168.1.99",
        "psam": true,
        "records": false
      },)"),
              std::string::npos)
        << text;

    auto read = read_inventory(text);
    // The message is evaluated only on failure, when the variant holds the error string; the
    // assertion also stops the test before std::get could throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<InventoryEntry>>(read)) << std::get<std::string>(read);
    const auto& again = std::get<std::vector<InventoryEntry>>(read);
    EXPECT_TRUE(compare_inventories(before, again).empty());
    // An empty comparison is not enough, since it does not report every field (see the answer
    // counts below); equal text shows that nothing written was lost.
    EXPECT_EQ(inventory_json(again).dump(), text);

    InventoryEntry reboxed = entry("192.168.1.202");
    reboxed.box = BoxInfo{"192.168.1.99", false, false};
    // One address for each outcome: .201 and .202 change, .203 starts answering, .204 is gone and
    // .205 is new. The answer count of .203 also goes from 2 to 1, yet no change line is expected
    // for it.
    const std::vector<InventoryEntry> after{entry("192.168.1.201", "V0.4.0.5"), reboxed, entry("192.168.1.203"),
                                            entry("192.168.1.205")};
    const auto changes = compare_inventories(again, after);
    std::vector<std::string> lines;
    for (const auto& change : changes)
        lines.push_back(change_line(change));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "changed 192.168.1.201 application_version V0.3.0.4 -> V0.4.0.5",
                         "changed 192.168.1.202 box.psam on -> off",
                         "changed 192.168.1.203 platform_version - -> V0.1.0.2",
                         "changed 192.168.1.203 application_version - -> V0.3.0.4",
                         "changed 192.168.1.203 compile_time - -> 2020-04-16 10:30",
                         "changed 192.168.1.203 error no answer -> -",
                         "missing 192.168.1.204",
                         "new 192.168.1.205",
                     }));
    EXPECT_EQ(change_json(changes.front()).dump(), R"({
  "address": "192.168.1.201",
  "change": "changed",
  "field": "application_version",
  "before": "V0.3.0.4",
  "after": "V0.4.0.5"
}
)");
    // A new or missing device is one change for the whole entry, so field, before and after are
    // null rather than left out.
    EXPECT_EQ(change_json(changes.back()).dump_line(),
              R"({"address":"192.168.1.205","change":"new","field":null,"before":null,"after":null})");
}

struct BadBaseline {
    const char* name;
    const char* text;
    const char* problem;
};

class Baselines : public ::testing::TestWithParam<BadBaseline> {};

TEST_P(Baselines, thatAreNoInventoryAreRefused) {
    const auto read = read_inventory(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), GetParam().problem);
}

// A top level that is no object gets the same message as a "devices" value that is no list. The
// names become part of the test names, so they must be unique and without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Table, Baselines,
                         ::testing::Values(BadBaseline{"notJson", "{\"devices\": [", "not JSON"},
                                           BadBaseline{"noList", "{\"devices\": 3}", "no \"devices\" list"},
                                           BadBaseline{"array", "[]", "no \"devices\" list"},
                                           BadBaseline{"noAddress", "{\"devices\": [{\"answers\": 1}]}",
                                                       "a device without an address"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Inventory, csvHasAHeaderQuotesWhatItMustAndDisarmsFormulas) {
    InventoryEntry odd = entry("192.168.1.201");
    odd.versions->compile_time = "2020,04 \"x\"";
    // Two rules meet in this cell: the leading '=' gets an apostrophe in front, then the inner
    // quotes make the whole cell quoted, with each quote doubled.
    odd.error = "=HYPERLINK(\"x\")";
    EXPECT_EQ(inventory_csv({odd}, false),
              "address,platform_version,application_version,compile_time,answers,error\r\n"
              "192.168.1.201,V0.1.0.2,V0.3.0.4,\"2020,04 \"\"x\"\"\",1,\"'=HYPERLINK(\"\"x\"\")\"\r\n");
    InventoryEntry boxed = entry("192.168.1.202");
    boxed.box = BoxInfo{"192.168.1.99", true, false};
    // The flag puts the three box columns between answers and error; the empty error still leaves
    // its trailing comma, so each row has as many cells as the header.
    EXPECT_EQ(inventory_csv({boxed}, true),
              "address,platform_version,application_version,compile_time,answers,box_address,psam,records,error\r\n"
              "192.168.1.202,V0.1.0.2,V0.3.0.4,2020-04-16 10:30,1,192.168.1.99,on,off,\r\n");
    EXPECT_EQ(csv_cell("-1"), "'-1");
    EXPECT_EQ(csv_cell("+x"), "'+x");
    EXPECT_EQ(csv_cell("@x"), "'@x");
}

TEST(Inventory, tableShowsUnknownsAsDashes) {
    InventoryEntry silent;
    silent.address = "192.168.1.203";
    silent.error = "no answer";
    // Answers are right-aligned and an unset count shows as 0, not as a dash. An empty error adds
    // no padding, so the first row ends right after its 1.
    EXPECT_EQ(inventory_table({entry("192.168.1.201"), silent}, false),
              "address        platform  application  compile time      answers  error\n"
              "192.168.1.201  V0.1.0.2  V0.3.0.4     2020-04-16 10:30        1\n"
              "192.168.1.203  -         -            -                       0  no answer\n");
}

} // namespace
} // namespace marovex::cli
