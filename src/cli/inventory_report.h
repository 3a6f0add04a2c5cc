#pragma once

// The plaza's inventory as data: every answering device with its versions, its scan answers, its
// box state and why a query failed; written as a table, JSON or CSV, read back from an earlier
// JSON, and compared with it. Plain C++.

#include "base/csv_cell.h"
#include "cli/json.h"
#include "cli/upgrade_report.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marovex::cli {

struct BoxInfo {
    std::string address;
    bool psam = false;
    bool records = false;
    friend bool operator==(const BoxInfo&, const BoxInfo&) = default;
};

struct InventoryEntry {
    std::string address;
    std::optional<DeviceVersions> versions;
    int answers = 0; // discovery answers from the address
    std::optional<BoxInfo> box;
    std::optional<std::string> error; // "no answer", "unreadable reply", ...
};

// True when dotted address `a` comes before `b` as numbers (192.168.1.9 before 192.168.1.10); a
// text that is no dotted address (base::parse_dotted_ipv4) comes after every address, by its text.
bool address_before(std::string_view a, std::string_view b);
void sort_by_address(std::vector<InventoryEntry>& entries);

// {"devices": [{"address", "platform_version", "application_version", "compile_time", "answers",
// "box", "error"}]}, the entries in their order.
Json inventory_json(const std::vector<InventoryEntry>& entries);
// The table; the box columns with `box`.
std::string inventory_table(const std::vector<InventoryEntry>& entries, bool box);
// The same columns with a header line, RFC 4180 quoting, CR LF line ends.
std::string inventory_csv(const std::vector<InventoryEntry>& entries, bool box);

// The devices of an inventory's JSON, or why it is none.
std::variant<std::vector<InventoryEntry>, std::string> read_inventory(std::string_view json_text);

struct InventoryChange {
    std::string address;
    std::string change; // "new", "missing", "changed"
    std::string field;  // for "changed": "platform_version", "box.psam", ...
    std::optional<std::string> before;
    std::optional<std::string> after;
    friend bool operator==(const InventoryChange&, const InventoryChange&) = default;
};

// What differs from the baseline, by address: devices new and missing, and each field that
// changed (the versions, the compile time, the error, and the box where both read it).
std::vector<InventoryChange> compare_inventories(const std::vector<InventoryEntry>& baseline,
                                                 const std::vector<InventoryEntry>& now);
// "new ADDRESS", "missing ADDRESS", "changed ADDRESS FIELD BEFORE -> AFTER" ("-" for none).
std::string change_line(const InventoryChange& change);
// {"address", "change", "field", "before", "after"}.
Json change_json(const InventoryChange& change);

using base::csv_cell;

} // namespace marovex::cli
