/*
 * Turns a batch's per-device results into a closing table, a JSON document and the process's exit
 * status. The table and the JSON take their status words from status_name, so the two forms agree.
 * A missing value shows as "-" in text and as null in JSON, and `verify` adds the before and after
 * versions to both. The functions keep no state and only read the results.
 */
#include "cli/upgrade_report.h"

#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/table.h"

#include <algorithm>
#include <cmath>

namespace marovex::cli {
namespace {

std::string_view status_name(UpgradeStatus status) {
    switch (status) {
    case UpgradeStatus::ok:
        return "ok";
    case UpgradeStatus::failed:
        return "failed";
    case UpgradeStatus::not_verified:
        return "not verified";
    case UpgradeStatus::interrupted:
        return "interrupted";
    case UpgradeStatus::not_run:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumerators.
        break;
    }
    return "not run";
}

// Null, not an object of empty strings, marks versions that were not obtained.
Json versions_json(const std::optional<DeviceVersions>& versions) {
    if (!versions)
        return nullptr;
    return Json::object({{"platform_version", versions->platform},
                         {"application_version", versions->application},
                         {"compile_time", versions->compile_time}});
}

} // namespace

std::string result_text(const DeviceResult& result) {
    std::string text(status_name(result.status));
    // A reason follows a colon and a place follows a blank: failed with "no answer" reads "failed:
    // no answer", interrupted with "at 40%" reads "interrupted at 40%". An empty detail leaves the
    // bare status.
    if (!result.detail.empty())
        text += (result.status == UpgradeStatus::failed || result.status == UpgradeStatus::not_verified ? ": " : " ") +
                result.detail;
    return text;
}

std::string versions_text(const std::optional<DeviceVersions>& versions) {
    return versions ? versions->platform + " / " + versions->application : "-";
}

std::string results_table(const std::vector<DeviceResult>& results, bool verify) {
    std::vector<Column> columns{{"device"}, {"result"}, {"time", Align::right}, {"average rate", Align::right}};
    if (verify) {
        columns.push_back({"before"});
        columns.push_back({"after"});
    }
    std::vector<std::vector<std::string>> rows;
    for (const DeviceResult& r : results) {
        // A device whose turn never came shows "-" instead of a zero time that would look
        // measured.
        const bool ran = r.status != UpgradeStatus::not_run;
        std::vector<std::string> row{r.device, result_text(r), ran ? format_elapsed(r.elapsed) : "-",
                                     r.bytes_per_second ? format_rate(*r.bytes_per_second) : "-"};
        // Must follow the same flag as the columns above, or the cells no longer match their
        // headings.
        if (verify) {
            row.push_back(versions_text(r.before));
            row.push_back(versions_text(r.after));
        }
        rows.push_back(std::move(row));
    }
    return format_table(columns, rows);
}

std::string image_line(std::string_view file, std::uint64_t file_size, std::string_view sha256) {
    return std::string(file) + ": " + std::to_string(file_size) + " bytes, SHA-256 " + std::string(sha256) + "\n";
}

Json results_json(std::string_view file, std::uint64_t file_size, std::string_view sha256,
                  const std::vector<DeviceResult>& results, bool verify) {
    Json::Array devices;
    for (const DeviceResult& r : results) {
        // The count is in milliseconds, so 12345 becomes 12.345 seconds. Unlike the table, this
        // gives a number for a device that was not run too.
        Json device = Json::object({{"device", r.device},
                                    {"result", std::string(status_name(r.status))},
                                    {"detail", r.detail},
                                    {"seconds", std::round(static_cast<double>(r.elapsed.count())) / 1000}});
        // The key is present for every device, with null when there is no rate. A rate is rounded
        // to a whole number: 1234.5 becomes 1235.
        device.add("bytes_per_second",
                   r.bytes_per_second ? Json(static_cast<std::int64_t>(std::llround(*r.bytes_per_second))) : Json());
        if (verify) {
            device.add("before", versions_json(r.before));
            device.add("after", versions_json(r.after));
        }
        devices.push_back(std::move(device));
    }
    // std::all_of is true for an empty range, so the first test is what keeps an empty batch from
    // reporting success, in step with upgrade_exit_status.
    const bool all_ok = !results.empty() && std::all_of(results.begin(), results.end(), [](const DeviceResult& r) {
        return r.status == UpgradeStatus::ok;
    });
    return Json::object({{"file", std::string(file)},
                         {"size", static_cast<std::int64_t>(file_size)},
                         {"sha256", std::string(sha256)},
                         {"verify", verify},
                         {"ok", all_ok},
                         {"devices", Json(std::move(devices))}});
}

// An interruption outranks a failure wherever it stands in the list: ok, failed, interrupted gives
// kExitInterrupted. No results at all count as a failure.
int upgrade_exit_status(const std::vector<DeviceResult>& results) {
    bool all_ok = !results.empty();
    for (const DeviceResult& r : results) {
        if (r.status == UpgradeStatus::interrupted)
            return kExitInterrupted;
        all_ok = all_ok && r.status == UpgradeStatus::ok;
    }
    return all_ok ? kExitOk : kExitFailure;
}

} // namespace marovex::cli
