// The recording side of logs with daily rotation, on a clock of the test's: the first line after
// local midnight starts a new file, whose first line names it as the run's first file's does, and
// every line lands in the file of its own date.
#include "cli/log_record.h"

#include "base/gbk_codec.h"
#include "cli/console.h"
#include "service/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace marovex::cli {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LogRecordRotation : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("marovex-log-record-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string naming(const fs::path& file) const { return base::gbk_from_utf8(service::log_file_naming_line(file)); }

    fs::path m_dir;
    Console m_console;
    base::LocalTime m_now{2024, 5, 6, 23, 59, 58, 250};
};

TEST_F(LogRecordRotation, theFirstLineAfterMidnightStartsANamedFile) {
    for (const bool daily : {true, false}) {
        SCOPED_TRACE(daily ? "daily" : "one file");
        fs::remove_all(m_dir);
        m_now = {2024, 5, 6, 23, 59, 58, 250};
        LogRecord record(m_console, OutputEncoding::gbk, {daily, std::nullopt}, [&] { return m_now; });
        ASSERT_TRUE(record.open({m_dir}).empty());
        const fs::path first = m_dir / "20240506_235958_250.log";
        ASSERT_EQ(record.path(), first);

        m_now.second = 59;
        record.device_line("before midnight");
        m_now = {2024, 5, 7, 0, 0, 0, 125};
        record.device_line("after midnight");
        m_now.millisecond = 500;
        record.activity_line("a notice");
        record.flush();

        const fs::path second = m_dir / "20240507_000000_125.log";
        if (!daily) {
            EXPECT_EQ(record.path(), first);
            EXPECT_FALSE(fs::exists(second));
            EXPECT_EQ(read_all(first), "[2024-05-06 23:59:58.250] " + naming(first) + "\r\n" +
                                           "[2024-05-06 23:59:59.250] before midnight\r\n"
                                           "[2024-05-07 00:00:00.125] after midnight\r\n"
                                           "[2024-05-07 00:00:00.500] a notice\r\n");
            EXPECT_EQ(record.lines(), 4u);
            EXPECT_EQ(record.lost_lines(), 0u);
            continue;
        }
        EXPECT_EQ(record.path(), second);
        EXPECT_EQ(read_all(first), "[2024-05-06 23:59:58.250] " + naming(first) + "\r\n" +
                                       "[2024-05-06 23:59:59.250] before midnight\r\n");
        EXPECT_EQ(read_all(second), "[2024-05-07 00:00:00.125] " + naming(second) + "\r\n" +
                                        "[2024-05-07 00:00:00.125] after midnight\r\n"
                                        "[2024-05-07 00:00:00.500] a notice\r\n");
        // The naming line of each file counts as a line of the run, and none was lost.
        EXPECT_EQ(record.lines(), 5u);
        EXPECT_EQ(record.lost_lines(), 0u);
    }
}

} // namespace
} // namespace marovex::cli
