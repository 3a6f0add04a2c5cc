/*
 * Reads the upgrade history, one JSON object per line, and prints it as a table or as JSON. Each
 * line is parsed alone, so a damaged one is counted and passed over while the rest still show.
 * Having no history is no failure: a message says so and the output is an empty list. Only a
 * history file that cannot be opened gives kExitFailure.
 */
#include "cli/history.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/json.h"
#include "cli/table.h"
#include "cli/utf8_path.h"
#include "service/upgrade_history.h"

#include <fstream>

namespace marovex::cli {
namespace {

using Value = Json::Value;

// A missing field and a null one both read as "-". Strings come without their quotes, other types
// as JSON text, so a size of 1048576 shows as those digits.
std::string text_of(const Value& record, const char* name) {
    const auto found = record.find(name);
    if (found == record.end() || found->is_null())
        return "-";
    if (found->is_string())
        return found->get<std::string>();
    return found->dump();
}

std::string versions_of(const Value& record, const char* name) {
    const auto found = record.find(name);
    if (found == record.end() || !found->is_object())
        return "-";
    // One version may be missing on its own, as in "1.2 / -".
    return text_of(*found, "platform_version") + " / " + text_of(*found, "application_version");
}

std::string seconds_of(const Value& record) {
    const auto found = record.find("seconds");
    if (found == record.end() || !found->is_number())
        return "-";
    char text[32];
    // One decimal, rounded: 72.46 becomes "72.5 s".
    std::snprintf(text, sizeof text, "%.1f s", found->get<double>());
    return text;
}

} // namespace

int run_history(const HistoryArgs& args, Console& console, const std::vector<std::filesystem::path>& log_dirs) {
    std::vector<Value> records;
    int unreadable = 0;
    if (const auto path = service::find_history_file(log_dirs)) {
        std::ifstream in(*path, std::ios::binary);
        if (!in) {
            console.message("cannot read " + utf8_of(*path));
            return kExitFailure;
        }
        std::string line;
        while (std::getline(in, line)) {
            // The file is opened as binary, so a CRLF line end leaves its CR here on every
            // platform.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            // The false makes a syntax error come back as a discarded value instead of an
            // exception.
            Value record = Value::parse(line, nullptr, false);
            // Valid JSON that is no object, such as 42, is passed over too, because the fields are
            // looked up by name.
            if (record.is_discarded() || !record.is_object()) {
                ++unreadable;
                continue;
            }
            // A record without a device reads as "-" and so does not match an address.
            if (args.device && text_of(record, "device") != *args.device)
                continue;
            records.push_back(std::move(record));
        }
    } else {
        console.message("no upgrade recorded yet (" + std::string(service::kHistoryFileName) + ")");
    }
    if (unreadable > 0)
        console.message(std::to_string(unreadable) + " line(s) of the history are no record and were passed over");

    // JSON output keeps the records whole, with the full sha256 and fields the table has no column
    // for.
    if (args.json) {
        Value list = Value::array();
        for (Value& record : records)
            list.push_back(std::move(record));
        console.out(Json::of(Value{{"upgrades", std::move(list)}}).dump());
        return kExitOk;
    }
    const std::vector<Column> columns{{"time"},
                                      {"front end"},
                                      {"device"},
                                      {"file"},
                                      {"size", Align::right},
                                      {"sha256"},
                                      {"result"},
                                      {"time taken", Align::right},
                                      {"before"},
                                      {"after"}};
    std::vector<std::vector<std::string>> rows;
    for (const Value& record : records) {
        std::string sha = text_of(record, "sha256");
        // Twelve characters keep the table narrow: a 64-digit hash shows its first 12 and an
        // ellipsis.
        if (sha.size() > 12)
            sha = sha.substr(0, 12) + "…";
        // The cells must stay in the order of `columns`, as nothing else ties a value to its
        // heading.
        rows.push_back({text_of(record, "time"), text_of(record, "front_end"), text_of(record, "device"),
                        text_of(record, "file"), text_of(record, "size"), sha, text_of(record, "result"),
                        seconds_of(record), versions_of(record, "before"), versions_of(record, "after")});
    }
    console.out(format_table(columns, rows));
    return kExitOk;
}

} // namespace marovex::cli
