/*
 * Keeps a history of upgrades as JSON lines, one per record. A record is serialised into a
 * complete line first, then appended to the first log directory that accepts it, and lookup walks
 * the directories in the same way. The remaining functions produce values for a record: its time,
 * its file hash and its result text. Failures come back as empty results or as text, so the caller
 * decides what to do about them.
 */
#include "service/upgrade_history.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cmath>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace marovex::service {
namespace {

// Missing versions become JSON null, so the key stays in the line and every record has the same
// fields.
nlohmann::ordered_json versions_json(const std::optional<RecordedVersions>& versions) {
    if (!versions)
        return nullptr;
    return {{"platform_version", versions->platform},
            {"application_version", versions->application},
            {"compile_time", versions->compile_time}};
}

// One write of the whole line to the end of the file, whatever another program appends meanwhile.
bool append_once(const std::filesystem::path& path, const std::string& line) {
#ifdef _WIN32
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, atomically.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as a failure, just as an error does.
    return ok && written == line.size();
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ssize_t written = -1;
    // A write interrupted before it wrote anything returns EINTR, so repeating it cannot duplicate
    // the line. A short write is not continued, because the rest would be a second append that
    // another program's line could precede.
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Closed before the result is judged, so the descriptor is released on failure too; close can
    // also report a write error that the system had delayed.
    const bool closed = ::close(fd) == 0;
    return closed && written == static_cast<ssize_t>(line.size());
#endif
}

} // namespace

std::string history_line(const UpgradeRecord& record) {
    nlohmann::ordered_json line;
    line["time"] = record.time;
    line["front_end"] = record.front_end;
    line["device"] = record.device;
    line["file"] = record.file;
    line["size"] = record.size;
    line["sha256"] = record.sha256;
    line["result"] = record.result;
    // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    line["seconds"] = std::round(record.seconds * 10) / 10;
    line["before"] = versions_json(record.before);
    line["after"] = versions_json(record.after);
    // The indent of -1 keeps the JSON on one line, and line breaks inside strings are escaped.
    // UTF-8 text stays readable, and invalid bytes become the replacement character where the
    // default handler would throw.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<std::filesystem::path> append_history_line(const std::vector<std::filesystem::path>& log_dirs,
                                                         const std::string& line) {
    for (const std::filesystem::path& dir : log_dirs) {
        std::error_code error;
        // The error is not examined: if the directory could not be made, opening the file in it
        // fails and the loop moves on.
        std::filesystem::create_directories(dir, error);
        const std::filesystem::path path = dir / kHistoryFileName;
        if (append_once(path, line))
            return path;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> log_dirs_of(const std::vector<std::filesystem::path>& places) {
    std::vector<std::filesystem::path> dirs;
    for (const std::filesystem::path& place : places)
        dirs.push_back(place / "log");
    return dirs;
}

std::optional<std::filesystem::path> find_history_file(const std::vector<std::filesystem::path>& log_dirs) {
    for (const std::filesystem::path& dir : log_dirs) {
        std::error_code error;
        const std::filesystem::path path = dir / kHistoryFileName;
        // The error overload returns false for a missing or unreadable place instead of throwing,
        // so the search continues.
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return std::nullopt;
}

std::string job_end_result(upgrade::JobEnd end) {
    using upgrade::JobEnd;
    // There is no default label, so compilers can warn when a new JobEnd value is left out; none
    // falls through to the plain "failed".
    switch (end) {
    case JobEnd::written:
        return "ok";
    case JobEnd::none:
        break;
    case JobEnd::closed:
        return "failed: the link was closed before the transfer";
    case JobEnd::start_timeout:
        return "failed: timed out: the device did not start the transfer within 15 s";
    case JobEnd::block_timeout:
        return "failed: timed out: no acknowledgement for 15 s";
    case JobEnd::link_lost:
    case JobEnd::send_failed:
        return "failed: the link was lost";
    case JobEnd::file_failed:
        return "failed: the file could not be read";
    case JobEnd::not_connected:
        return "failed: the link was not open";
    }
    return "failed";
}

std::string history_time_now() {
    const QDateTime now = QDateTime::currentDateTime();
    // Qt's ISO format leaves the offset out for a plain local time, so the value is first
    // converted to a fixed offset, which is then printed.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& path) {
    // Going through UTF-16 keeps non-ASCII paths intact whatever the system's narrow encoding.
    QFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device to its end without first loading the whole file into memory; a read error
    // gives no hash instead of one over part of the file.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex().toStdString();
}

} // namespace marovex::service
