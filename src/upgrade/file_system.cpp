#include "upgrade/file_system.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace marovex::upgrade {
namespace {

class StdFile final : public ReadableFile {
public:
    explicit StdFile(std::ifstream in) : in_(std::move(in)) {}

    std::optional<std::int64_t> size() override {
        in_.clear();
        const auto here = in_.tellg();
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        in_.seekg(here);
        if (!in_ || end < 0)
            return std::nullopt;
        return static_cast<std::int64_t>(end);
    }

    bool seek(std::int64_t offset) override {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in_);
    }

    std::size_t read(std::span<std::uint8_t> into) override {
        if (in_.bad())
            return 0;
        in_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
        const std::streamsize got = in_.gcount();
        // A short read at the end leaves eof and fail set; the next read then yields 0.
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

private:
    std::ifstream in_;
};

} // namespace

std::unique_ptr<ReadableFile> StdFileSystem::open_for_reading(std::string_view path) {
    // From UTF-8, so that Windows opens the file by its wide name.
    const std::u8string utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
    std::ifstream in(std::filesystem::path(utf8), std::ios::binary);
    if (!in.is_open())
        return nullptr;
    return std::make_unique<StdFile>(std::move(in));
}

} // namespace marovex::upgrade
