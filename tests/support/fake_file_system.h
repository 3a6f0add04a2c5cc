/*
 * A test fills the public map and set directly, then passes the object to code that opens files
 * through the interface. Opening copies the bytes into a reader with its own position, so later
 * edits to the map do not reach a file already open.
 */
#pragma once

// Firmware files in memory, by path; a path can be set to fail its size or its reads.

#include "upgrade/file_system.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace marovex::upgrade {

class FakeFileSystem final : public FileSystem {
public:
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::set<std::string> unsized; // size() fails

    // Gives null for a path that is not in the map, even if it is listed as unsized. The unsized
    // flag is looked up once, here.
    std::unique_ptr<ReadableFile> open_for_reading(std::string_view path) override {
        const auto it = files.find(std::string(path));
        if (it == files.end())
            return nullptr;
        return std::make_unique<File>(it->second, unsized.count(it->first) > 0);
    }

private:
    class File final : public ReadableFile {
    public:
        File(const std::vector<std::uint8_t>& data, bool unsized) : m_data(data), m_unsized(unsized) {}
        std::optional<std::int64_t> size() override {
            if (m_unsized)
                return std::nullopt;
            return static_cast<std::int64_t>(m_data.size());
        }
        bool seek(std::int64_t offset) override {
            m_pos = static_cast<std::size_t>(offset);
            return true;
        }
        std::size_t read(std::span<std::uint8_t> into) override {
            // The inner minimum keeps the unsigned subtraction from wrapping. With 10 bytes,
            // position 8 and room for 4, it copies 2; the next read returns 0.
            const std::size_t count = std::min(into.size(), m_data.size() - std::min(m_pos, m_data.size()));
            std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), count, into.begin());
            m_pos += count;
            return count;
        }

    private:
        std::vector<std::uint8_t> m_data;
        bool m_unsized;
        std::size_t m_pos = 0;
    };
};

} // namespace marovex::upgrade
