/*
 * Turns inventory entries into a table, CSV or JSON, reads that JSON back, and finds what differs
 * between two inventories. The JSON form is the one that makes the round trip: inventory_json
 * writes a missing value as null and read_inventory takes it back as none, so an unchanged device
 * compares equal after being saved. The table and the CSV share entry_cells, and the comparison
 * works on the name and text pairs of fields_of. address_before gives entries and changes one
 * common order. Nothing is kept between calls.
 */
#include "cli/inventory_report.h"

#include "base/ipv4_text.h"
#include "cli/table.h"

#include <algorithm>
#include <map>

namespace marovex::cli {
namespace {

// A member that is absent, null or of another type counts as none; an empty string is still a
// text.
std::optional<std::string> text_or_none(const nlohmann::ordered_json& value, const char* name) {
    const auto found = value.find(name);
    if (found == value.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// The fields compared, by name, as texts (none where the device gave none).
std::vector<std::pair<std::string, std::optional<std::string>>> fields_of(const InventoryEntry& entry, bool box) {
    // The order and number of these pairs depend on `box` alone, never on what the entry holds,
    // because compare_inventories matches two lists by position. A field without a value must
    // therefore stay in the list as none. The answer count is left out, so a different number of
    // scan answers is no change.
    std::vector<std::pair<std::string, std::optional<std::string>>> fields{
        {"platform_version", entry.versions ? std::optional(entry.versions->platform) : std::nullopt},
        {"application_version", entry.versions ? std::optional(entry.versions->application) : std::nullopt},
        {"compile_time", entry.versions ? std::optional(entry.versions->compile_time) : std::nullopt},
        {"error", entry.error},
    };
    if (box) {
        fields.emplace_back("box.address", entry.box ? std::optional(entry.box->address) : std::nullopt);
        fields.emplace_back("box.psam", entry.box ? std::optional(on_off(entry.box->psam)) : std::nullopt);
        fields.emplace_back("box.records", entry.box ? std::optional(on_off(entry.box->records)) : std::nullopt);
    }
    return fields;
}

Json text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// An entry's cells for the table and the CSV, `missing` where it has no value.
std::vector<std::string> entry_cells(const InventoryEntry& e, bool box, const std::string& missing) {
    // The order must match the columns of inventory_table and the header of inventory_csv; a new
    // field has to go into all three places. With box off and "-" as `missing`, a silent device at
    // address A that was counted twice gives A, -, -, -, 2, no answer.
    std::vector<std::string> row{e.address, e.versions ? e.versions->platform : missing,
                                 e.versions ? e.versions->application : missing,
                                 e.versions ? e.versions->compile_time : missing, std::to_string(e.answers)};
    if (box) {
        row.push_back(e.box ? e.box->address : missing);
        row.push_back(e.box ? on_off(e.box->psam) : missing);
        row.push_back(e.box ? on_off(e.box->records) : missing);
    }
    // Left empty without an error, in the table too, so that "-" does not show up where nothing
    // went wrong.
    row.push_back(e.error.value_or(""));
    return row;
}

} // namespace

bool address_before(std::string_view a, std::string_view b) {
    const auto pa = base::parse_dotted_ipv4(a);
    const auto pb = base::parse_dotted_ipv4(b);
    if (pa && pb)
        return *pa < *pb;
    // Exactly one of the two is an address here, since two failed parses compare equal and go on
    // to the text comparison. Keeping the kinds apart this way gives the consistent order that
    // sorting requires.
    if (pa != pb)
        return pa.has_value(); // addresses first
    return a < b;
}

void sort_by_address(std::vector<InventoryEntry>& entries) {
    // Stable, so entries that compare equal keep the order they came in.
    std::stable_sort(entries.begin(), entries.end(), [](const InventoryEntry& a, const InventoryEntry& b) {
        return address_before(a.address, b.address);
    });
}

Json inventory_json(const std::vector<InventoryEntry>& entries) {
    Json::Array devices;
    for (const InventoryEntry& e : entries) {
        Json device = Json::object({{"address", e.address}});
        // Every device gets the same members, null where there is no value, so a reader can tell
        // "not known" from an empty text.
        device.add("platform_version", e.versions ? Json(e.versions->platform) : Json());
        device.add("application_version", e.versions ? Json(e.versions->application) : Json());
        device.add("compile_time", e.versions ? Json(e.versions->compile_time) : Json());
        device.add("answers", e.answers);
        device.add("box", e.box ? Json::object(
                                      {{"address", e.box->address}, {"psam", e.box->psam}, {"records", e.box->records}})
                                : Json());
        device.add("error", text_json(e.error));
        devices.push_back(std::move(device));
    }
    return Json::object({{"devices", Json(std::move(devices))}});
}

std::string inventory_table(const std::vector<InventoryEntry>& entries, bool box) {
    std::vector<Column> columns{
        {"address"}, {"platform"}, {"application"}, {"compile time"}, {"answers", Align::right}};
    if (box) {
        columns.push_back({"box address"});
        columns.push_back({"psam"});
        columns.push_back({"records"});
    }
    columns.push_back({"error"});
    std::vector<std::vector<std::string>> rows;
    for (const InventoryEntry& e : entries)
        rows.push_back(entry_cells(e, box, "-"));
    return format_table(columns, rows);
}

std::string inventory_csv(const std::vector<InventoryEntry>& entries, bool box) {
    std::vector<std::string> header{"address", "platform_version", "application_version", "compile_time", "answers"};
    if (box)
        header.insert(header.end(), {"box_address", "psam", "records"});
    header.push_back("error");
    // Ends every line with CR LF, the last one included. Without the box, a silent device at
    // address A with one answer becomes A,,,,1,no answer: the empty cells keep the later columns
    // in place.
    auto line = [](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                text += ',';
            text += csv_cell(cells[i]);
        }
        return text + "\r\n";
    };
    std::string out = line(header);
    for (const InventoryEntry& e : entries)
        out += line(entry_cells(e, box, ""));
    return out;
}

std::variant<std::vector<InventoryEntry>, std::string> read_inventory(std::string_view json_text) {
    // The last argument turns exceptions off: text that does not parse comes back as a discarded
    // value, tested next.
    const auto root = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (root.is_discarded())
        return std::string("not JSON");
    // For a root that is no object the iterator is only a placeholder; the check below tests
    // is_object() first and so never dereferences it.
    const auto devices = root.is_object() ? root.find("devices") : root.end();
    if (!root.is_object() || devices == root.end() || !devices->is_array())
        return std::string("no \"devices\" list");
    std::vector<InventoryEntry> entries;
    // One unusable device refuses the whole file. Skipping it instead would make
    // compare_inventories report that device as new.
    for (const auto& device : *devices) {
        if (!device.is_object())
            return std::string("a device that is no object");
        InventoryEntry entry;
        const auto address = text_or_none(device, "address");
        if (!address)
            return std::string("a device without an address");
        entry.address = *address;
        const auto platform = text_or_none(device, "platform_version");
        const auto application = text_or_none(device, "application_version");
        // Either version is enough, and the other then reads as an empty text. This tests for
        // presence, not content, so versions saved as empty texts come back as versions. A compile
        // time alone does not count.
        if (platform || application)
            entry.versions = DeviceVersions{platform.value_or(""), application.value_or(""),
                                            text_or_none(device, "compile_time").value_or("")};
        if (const auto answers = device.find("answers"); answers != device.end() && answers->is_number_integer())
            entry.answers = answers->get<int>();
        // The null that inventory_json writes for an unread box leaves entry.box empty, which
        // keeps the box out of the comparison.
        if (const auto box = device.find("box"); box != device.end() && box->is_object()) {
            BoxInfo info;
            info.address = text_or_none(*box, "address").value_or("");
            // A flag that is absent or no boolean reads as false.
            const auto flag = [&](const char* name) {
                const auto found = box->find(name);
                return found != box->end() && found->is_boolean() && found->get<bool>();
            };
            info.psam = flag("psam");
            info.records = flag("records");
            entry.box = info;
        }
        entry.error = text_or_none(device, "error");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<InventoryChange> compare_inventories(const std::vector<InventoryEntry>& baseline,
                                                 const std::vector<InventoryEntry>& now) {
    // The maps point into the two argument vectors, which stay untouched during the call. emplace
    // keeps the first entry when an address occurs twice.
    auto by_address = [](const std::vector<InventoryEntry>& entries) {
        std::map<std::string, const InventoryEntry*> map;
        for (const InventoryEntry& e : entries)
            map.emplace(e.address, &e);
        return map;
    };
    const auto before = by_address(baseline);
    const auto after = by_address(now);
    // Every address of either run, once each: a baseline of A and B against a run with B and C
    // gives A, B, C, which end as missing, compared and new.
    std::vector<std::string> addresses;
    for (const auto& [address, entry] : before)
        addresses.push_back(address);
    for (const auto& [address, entry] : after)
        if (!before.contains(address))
            addresses.push_back(address);
    // The maps are ordered by text, which would put an address ending in .10 before one ending in
    // .9.
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const std::string& a, const std::string& b) { return address_before(a, b); });

    std::vector<InventoryChange> changes;
    for (const std::string& address : addresses) {
        const auto was = before.find(address);
        const auto is = after.find(address);
        if (was == before.end()) {
            changes.push_back({address, "new", "", std::nullopt, std::nullopt});
            continue;
        }
        if (is == after.end()) {
            changes.push_back({address, "missing", "", std::nullopt, std::nullopt});
            continue;
        }
        // The box counts where both runs read it.
        const bool box = was->second->box.has_value() && is->second->box.has_value();
        const auto old_fields = fields_of(*was->second, box);
        const auto new_fields = fields_of(*is->second, box);
        // One change per differing field, so one device can give several. A device that had
        // versions and is now silent gives four: its three version fields go to none, and error
        // goes from none to "no answer".
        for (std::size_t i = 0; i < old_fields.size(); ++i)
            if (old_fields[i].second != new_fields[i].second)
                changes.push_back(
                    {address, "changed", old_fields[i].first, old_fields[i].second, new_fields[i].second});
    }
    return changes;
}

// An error that appeared on address A reads "changed A error - -> no answer".
std::string change_line(const InventoryChange& change) {
    if (change.change != "changed")
        return change.change + " " + change.address;
    return "changed " + change.address + " " + change.field + " " + change.before.value_or("-") + " -> " +
           change.after.value_or("-");
}

Json change_json(const InventoryChange& change) {
    // The members are the same for every kind of change; "new" and "missing" have an empty field,
    // written as null.
    return Json::object({{"address", change.address},
                         {"change", change.change},
                         {"field", change.field.empty() ? Json() : Json(change.field)},
                         {"before", text_json(change.before)},
                         {"after", text_json(change.after)}});
}

} // namespace marovex::cli
