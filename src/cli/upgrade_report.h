#pragma once

// The results of a batch upgrade: one row per device (result, time, average rate, and with
// --verify the versions before and after), as the closing table or as JSON, and the exit status.

#include "cli/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::cli {

struct DeviceVersions {
    std::string platform;    // "V0.1.0.2"
    std::string application; // "V0.3.0.4"
    std::string compile_time;
};

// not_verified: the image went in, but --verify did not see the device restart on it.
enum class UpgradeStatus { ok, failed, not_verified, interrupted, not_run };

struct DeviceResult {
    std::string device;
    UpgradeStatus status = UpgradeStatus::not_run;
    std::string detail; // why it failed or where it was interrupted
    std::chrono::milliseconds elapsed{0};
    std::optional<double> bytes_per_second; // the file's size over the transfer's time
    std::optional<DeviceVersions> before;
    std::optional<DeviceVersions> after;
};

// "ok", "failed: <detail>", "not verified: <detail>", "interrupted <detail>", "not run".
std::string result_text(const DeviceResult& result);

// "V0.1.0.2 / V0.3.0.4" (platform / application), "-" when unknown.
std::string versions_text(const std::optional<DeviceVersions>& versions);

std::string results_table(const std::vector<DeviceResult>& results, bool verify);

// The line above the table that names the image: "fw.bin: 65536 bytes, SHA-256 <64 hex digits>".
std::string image_line(std::string_view file, std::uint64_t file_size, std::string_view sha256);

Json results_json(std::string_view file, std::uint64_t file_size, std::string_view sha256,
                  const std::vector<DeviceResult>& results, bool verify);

// 0 when every device succeeded, 130 when one was interrupted, 1 otherwise.
int upgrade_exit_status(const std::vector<DeviceResult>& results);

} // namespace marovex::cli
