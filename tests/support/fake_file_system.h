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

    std::unique_ptr<ReadableFile> open_for_reading(std::string_view path) override {
        const auto it = files.find(std::string(path));
        if (it == files.end())
            return nullptr;
        return std::make_unique<File>(it->second, unsized.count(it->first) > 0);
    }

private:
    class File final : public ReadableFile {
    public:
        File(const std::vector<std::uint8_t>& data, bool unsized) : data_(data), unsized_(unsized) {}
        std::optional<std::int64_t> size() override {
            if (unsized_)
                return std::nullopt;
            return static_cast<std::int64_t>(data_.size());
        }
        bool seek(std::int64_t offset) override {
            pos_ = static_cast<std::size_t>(offset);
            return true;
        }
        std::size_t read(std::span<std::uint8_t> into) override {
            const std::size_t count = std::min(into.size(), data_.size() - std::min(pos_, data_.size()));
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), count, into.begin());
            pos_ += count;
            return count;
        }

    private:
        std::vector<std::uint8_t> data_;
        bool unsized_;
        std::size_t pos_ = 0;
    };
};

} // namespace marovex::upgrade
