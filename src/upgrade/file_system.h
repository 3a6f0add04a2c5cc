#pragma once

// The firmware file as the upgrade job reads it: opened by path, its size taken, read from the
// start in blocks. An interface, so that tests give the job files in memory (or files that fail).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace marovex::upgrade {

class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // Length in bytes; none when it cannot be told.
    virtual std::optional<std::int64_t> size() = 0;
    // Moves the read position; false when that fails.
    virtual bool seek(std::int64_t offset) = 0;
    // Reads up to into.size() bytes at the read position and returns how many were read; 0 at
    // the end of the file and on a read error alike.
    virtual std::size_t read(std::span<std::uint8_t> into) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The file at `path` (UTF-8) opened for reading; null when it cannot be opened.
    virtual std::unique_ptr<ReadableFile> open_for_reading(std::string_view path) = 0;
};

// Files of the local file system, through the standard library (UTF-8 paths on every platform).
class StdFileSystem final : public FileSystem {
public:
    std::unique_ptr<ReadableFile> open_for_reading(std::string_view path) override;
};

} // namespace marovex::upgrade
