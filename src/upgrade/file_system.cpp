#include "upgrade/file_system.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace marovex::upgrade {
namespace {

class StdFile final : public ReadableFile {
public:
    explicit StdFile(std::ifstream in) : m_in(std::move(in)) {}

    std::optional<std::int64_t> size() override {
        m_in.clear();
        const auto here = m_in.tellg();
        m_in.seekg(0, std::ios::end);
        const auto end = m_in.tellg();
        m_in.seekg(here);
        if (!m_in || end < 0)
            return std::nullopt;
        return static_cast<std::int64_t>(end);
    }

    bool seek(std::int64_t offset) override {
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(m_in);
    }

    std::size_t read(std::span<std::uint8_t> into) override {
        if (m_in.bad())
            return 0;
        m_in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
        const std::streamsize got = m_in.gcount();
        // A short read at the end leaves eof and fail set; the next read then yields 0.
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

private:
    std::ifstream m_in;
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
