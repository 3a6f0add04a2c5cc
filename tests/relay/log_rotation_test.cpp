/*
 * Checks how log files are started, expired and guarded against a full disk. The first tests call
 * the date rules directly with names and dates. The directory tests then run a real LogWriter
 * together with LogRotation in a temporary directory, both reading one settable clock. The last
 * test puts a LogFileGuard in front of a file system that fails on demand and moves the time by
 * hand, so neither midnight nor a minute has to pass.
 */
#include "relay/log_file_guard.h"
#include "relay/log_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace marovex::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogRotationRule, readsTheDateOfALogFileFromItsName) {
    // A name counts only if its whole shape fits, three digits of milliseconds and the ending
    // included, and its date exists: 29 February is taken for 2024 and refused for 2023.
    const struct {
        const char* name;
        std::optional<LocalDate> date;
    } cases[] = {
        {"20240506_070809_123.log", LocalDate{2024, 5, 6}},
        {"20240229_000000_000.log", LocalDate{2024, 2, 29}},
        {"20230229_000000_000.log", std::nullopt}, // no such day
        {"20241301_000000_000.log", std::nullopt},
        {"20240506_070809_123.txt", std::nullopt},
        {"20240506_070809_12.log", std::nullopt},
        {"2024050x_070809_123.log", std::nullopt},
        {"notes.log", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_file_date(c.name), c.date) << c.name;
}

TEST(LogRotationRule, aNewFileIsDueOnceTheLocalDateChanges) {
    // Only the dates are compared, and any difference counts, so a file named for a later day than
    // now is due for replacement as well.
    const struct {
        const char* current;
        base::LocalTime now;
        bool due;
    } cases[] = {
        {"20240506_000000_000.log", {2024, 5, 6, 23, 59, 59, 999}, false},
        {"20240506_235959_999.log", {2024, 5, 7, 0, 0, 0, 0}, true},
        {"20241231_120000_000.log", {2025, 1, 1, 0, 0, 1, 0}, true},
        {"20240507_000000_000.log", {2024, 5, 6, 23, 0, 0, 0}, true}, // the clock was set back
        {"", {2024, 5, 7, 0, 0, 0, 0}, false},                        // no file yet
    };
    for (const auto& c : cases)
        EXPECT_EQ(new_file_due(c.current, c.now), c.due) << c.current;
}

TEST(LogRotationRule, filesMoreThanTheDaysToKeepBeforeTodayExpire) {
    // A file expires when it is strictly more days old than the number to keep: with 2, the one
    // from 2 days before stays and the one from 3 days before goes. Names without a valid date are
    // passed over, so foreign files in the directory are left alone.
    const std::vector<std::string> names{
        "20240501_090000_000.log", // 6 days before
        "20240504_235959_999.log", // 3 days before
        "20240505_000000_000.log", // 2 days before
        "20240507_000000_001.log", // today
        "20240510_000000_000.log", // ahead of the clock
        "notes.txt",
        "20240101_x.log",
    };
    const LocalDate today{2024, 5, 7};
    EXPECT_EQ(expired_log_files(names, today, 2, ""),
              (std::vector<std::string>{"20240501_090000_000.log", "20240504_235959_999.log"}));
    EXPECT_EQ(expired_log_files(names, today, 5, ""), std::vector<std::string>{"20240501_090000_000.log"});
    // The file being written stays, however old.
    EXPECT_EQ(expired_log_files(names, today, 1, "20240501_090000_000.log"),
              (std::vector<std::string>{"20240504_235959_999.log", "20240505_000000_000.log"}));
    // 31 days of January, 28 of February in 2025 and 1 of March make 60, across the end of the
    // year.
    EXPECT_EQ(days_between({2024, 12, 31}, {2025, 3, 1}), 60);
}

class LogRotationInADirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so two tests of this fixture do not share a
        // directory.
        m_dir = fs::temp_directory_path() /
                ("marovex-rotation-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted run may have left, since the tests compare the complete list
        // of files.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // rotation looks at it.
    void touch(const std::string& name) { std::ofstream(m_dir / name) << "old\r\n"; }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::string read(const std::string& name) const {
        // Binary mode keeps the "\r\n" line ends as they are on disk, so they can be compared
        // exactly.
        std::ifstream in(m_dir / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path m_dir;
};

// The clock of the test crosses midnight twice; the writer and the rotation read it.
TEST_F(LogRotationInADirectory, startsAFileAtMidnightAndRemovesFilesPastTheDaysToKeep) {
    touch("20240501_080000_000.log");
    touch("20240503_080000_000.log");
    touch("20240504_080000_000.log");
    touch("notes.txt");
    base::LocalTime now{2024, 5, 6, 23, 59, 59, 999};
    // The clock captures now by reference: assigning to now moves the time for the writer and the
    // rotation alike.
    const base::LocalClock clock = [&] { return now; };
    base::LogWriter writer(base::LogDirectory{m_dir}, clock);
    std::vector<std::string> notices;
    LogRotation rotation(true, 2, clock, [&](const std::string& text) { notices.push_back(text); });
    auto line = [&](const std::string& text) {
        // The rotation has to go first, so that the first line of a new day lands in the new file
        // and not in the old one.
        rotation.before_line(writer);
        writer.write_log_line(text);
    };

    line("one");
    now = {2024, 5, 6, 23, 59, 59, 999};
    line("two");
    // Seen from 6 May, the files of 1 and 3 May are 5 and 3 days old and go, with one notice each.
    // The one of 4 May is exactly 2 days old and stays.
    EXPECT_EQ(files(), (std::set<std::string>{"20240504_080000_000.log", "20240506_235959_999.log", "notes.txt"}));
    EXPECT_EQ(notices.size(), 2u);

    now = {2024, 5, 7, 0, 0, 0, 0};
    line("three");
    now = {2024, 5, 7, 12, 0, 0, 0};
    line("four");
    // On 7 May the file of 4 May has become 3 days old and goes too. The line at noon finds a file
    // of its own date and is added to it.
    EXPECT_EQ(files(), (std::set<std::string>{"20240506_235959_999.log", "20240507_000000_000.log", "notes.txt"}));
    EXPECT_EQ(read("20240506_235959_999.log"), "[2024-05-06 23:59:59.999] one\r\n[2024-05-06 23:59:59.999] two\r\n");
    EXPECT_EQ(read("20240507_000000_000.log"), "[2024-05-07 00:00:00.000] three\r\n[2024-05-07 12:00:00.000] four\r\n");
    // Asserted rather than expected, because back() below needs an entry.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices.back(),
              "removed the log file " + (m_dir / "20240504_080000_000.log").string() + ", older than 2 days");
}

TEST_F(LogRotationInADirectory, withoutRotationTheRunKeepsOneFile) {
    base::LocalTime now{2024, 5, 6, 23, 59, 59, 999};
    const base::LocalClock clock = [&] { return now; };
    base::LogWriter writer(base::LogDirectory{m_dir}, clock);
    LogRotation rotation(false, std::nullopt, clock, {});
    // The second time is two days later, a change of date that would start a new file if rotation
    // were on.
    for (const base::LocalTime t : {base::LocalTime{2024, 5, 6, 23, 59, 59, 999}, base::LocalTime{2024, 5, 8, 1}}) {
        now = t;
        rotation.before_line(writer);
        writer.write_log_line("x");
    }
    EXPECT_EQ(files(), std::set<std::string>{"20240506_235959_999.log"});
}

// A file system that fails while told to, and counts what reaches it.
class FailingFiles final : public CheckedLogFileSystem {
public:
    bool full = false;
    int appends = 0;
    std::string written;

    bool exists(const fs::path&) override { return true; }
    void create_directory(const fs::path&) override {}
    bool append(const fs::path&, std::string_view bytes) override {
        // Counted before the check for full, so failed tries show up in appends as well.
        ++appends;
        if (full)
            return false;
        written += bytes;
        return true;
    }
    std::string last_error() const override { return "No space left on device"; }
};

TEST(LogFileGuard, reportsAFullDiskOnceAndTriesAgainEveryMinute) {
    FailingFiles files;
    LogFileGuard::Clock::time_point now{};
    std::vector<std::string> notices;
    LogFileGuard guard(
        files, [&] { return now; }, [&](const std::string& text) { notices.push_back(text); });
    const fs::path file = "log/20240506_000000_000.log";

    EXPECT_TRUE(guard.append(file, "a\r\n"));
    files.full = true;
    // Two lines in one append: the guard counts lines, not calls, which matters for the total at
    // the end.
    EXPECT_FALSE(guard.append(file, "b\r\nc\r\n"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "cannot write the log file " + file.string() +
                              " (No space left on device); lines are still shown and forwarded, the file is tried "
                              "again every minute");
    // Within the minute the disk is not touched.
    now += 59s;
    EXPECT_FALSE(guard.append(file, "d\r\n"));
    EXPECT_EQ(files.appends, 2);
    // At the minute it is, and still full: no second report, another minute.
    now += 1s;
    EXPECT_FALSE(guard.append(file, "e\r\n"));
    // The try at 60 s failed, so the next one is due at 120 s. The append at 90 s below is
    // therefore refused without reaching the file system.
    EXPECT_EQ(files.appends, 3);
    EXPECT_EQ(notices.size(), 1u);
    files.full = false;
    now += 30s;
    EXPECT_FALSE(guard.append(file, "f\r\n"));
    EXPECT_EQ(files.appends, 3);
    now += 30s;
    EXPECT_TRUE(guard.append(file, "g\r\n"));
    // Refused lines are not kept for later: once the disk has room, only the new line is written.
    EXPECT_EQ(files.written, "a\r\ng\r\n");
    ASSERT_EQ(notices.size(), 2u);
    // The five lines are b, c, d, e and f, whether they failed on the disk or were refused while
    // waiting.
    EXPECT_EQ(notices[1], "log file " + file.string() + " written again; 5 lines could not be written to it meanwhile");
    EXPECT_FALSE(guard.failing());
}

} // namespace
} // namespace marovex::relay
