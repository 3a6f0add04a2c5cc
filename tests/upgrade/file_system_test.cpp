/*
 * Checks StdFileSystem against a real file in GoogleTest's temporary directory: a UTF-8 path with
 * Chinese characters opens, reads to its end, and gives null once the file is gone.
 */
#include "upgrade/file_system.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace marovex::upgrade {
namespace {

TEST(StdFileSystem, readsAFileByItsUtf8PathToItsEnd) {
    const auto dir = std::filesystem::path(::testing::TempDir());
    const std::string name = "固件.bin";
    // The u8string marks the bytes as UTF-8; a path built from the plain std::string would take
    // them in the native narrow encoding, on Windows a code page.
    const auto path = dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::ofstream(path, std::ios::binary) << "ABC";
    const std::u8string u8 = path.u8string();
    const std::string utf8_path(u8.begin(), u8.end());

    StdFileSystem files;
    auto file = files.open_for_reading(utf8_path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 3);
    ASSERT_TRUE(file->seek(0));
    std::array<std::uint8_t, 128> buffer{};
    EXPECT_EQ(file->read(buffer), 3u);
    EXPECT_EQ(buffer[0], 'A');
    EXPECT_EQ(file->read(buffer), 0u);
    file.reset(); // Windows refuses to remove a file that is still open
    std::filesystem::remove(path);

    EXPECT_EQ(files.open_for_reading(utf8_path), nullptr);
}

} // namespace
} // namespace marovex::upgrade
