/*
 * Checks the log writer from choosing its file to the exact bytes in it. The fixtures give each
 * test a directory of its own, a clock that the test sets by hand, and a file system whose
 * operations can be made to fail. The first line fixes the directory and the file name, and later
 * lines go to that file, written at once or queued until a flush. LogFallbackTest repeats the
 * choice with two candidate directories. The table near the end checks how one line is formed, cut
 * and given its line breaks, without touching a file.
 */
#include "base/log_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using marovex::base::LocalTime;
using marovex::base::LogFileSystem;
using marovex::base::LogWriter;
using namespace std::string_literals;

// Binary mode keeps CR LF pairs as they are on every platform. A file that cannot be opened reads
// as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The system's file system, with each operation made to fail on demand, and directories in which
// nothing can be created (as for a user in /usr/bin, whatever user runs the test).
class FlakyFileSystem final : public LogFileSystem {
public:
    bool fail_create_directory = false;
    bool fail_append = false;
    // Creation fails at any depth below these directories, not just directly inside them.
    std::vector<fs::path> read_only;
    // Counts attempts, including those that fail, so a test can tell that no open was tried at
    // all.
    int appends = 0;

    bool exists(const fs::path& path) override { return real().exists(path); }
    // A blocked creation reports nothing. The only sign of it is that the directory is still
    // missing afterwards.
    void create_directory(const fs::path& path) override {
        if (!fail_create_directory && !in_read_only(path)) {
            real().create_directory(path);
        }
    }
    bool append(const fs::path& path, std::string_view bytes) override {
        ++appends;
        // The real append comes last in the chain, so a blocked call leaves no trace on disk.
        return !fail_append && !in_read_only(path) && real().append(path, bytes);
    }

private:
    bool in_read_only(const fs::path& path) const {
        for (const fs::path& dir : read_only) {
            // Paths are compared part by part, so "bin" does not match a neighbour named "bin2".
            // The path counts as inside when all parts of the directory match and at least one
            // more follows: with usr/bin listed, usr/bin/log is blocked but usr/bin itself is not.
            const auto [end, at] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
            if (end == dir.end() && at != path.end()) {
                return true;
            }
        }
        return false;
    }
    static LogFileSystem& real() { return marovex::base::system_log_file_system(); }
};

class LogWriterTest : public testing::Test {
protected:
    void SetUp() override {
        // The counter separates fixtures within one run. A later run can arrive at the same name
        // again, which is why the directory is removed before it is created.
        static std::atomic<int> counter{0};
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_exe_dir = fs::temp_directory_path() /
                    ("marovex_log_writer_" + std::string(test->name()) + "_" + std::to_string(++counter));
        fs::remove_all(m_exe_dir);
        fs::create_directories(m_exe_dir);
    }
    void TearDown() override { fs::remove_all(m_exe_dir); }

    // The clock reads m_now through the captured fixture at each call, so a test moves time by
    // assigning to m_now. The tests also set failures on m_file_system after this call and expect
    // the writer to meet them.
    LogWriter make_writer() {
        return LogWriter(
            m_exe_dir, [this] { return m_now; }, m_file_system);
    }
    fs::path log_dir() const { return m_exe_dir / "log"; }

    fs::path m_exe_dir;
    LocalTime m_now{2020, 4, 16, 9, 30, 15, 123};
    FlakyFileSystem m_file_system;
};

TEST_F(LogWriterTest, firstLine_createsLogDirectoryAndNamesFileAfterItsTime) {
    LogWriter writer = make_writer();
    EXPECT_TRUE(writer.write_log_line("hello"));

    const fs::path file = log_dir() / "20200416_093015_123.log";
    EXPECT_TRUE(writer.log_file_named());
    EXPECT_EQ(writer.log_file_path(), file);
    EXPECT_EQ(read_file(file), "[2020-04-16 09:30:15.123] hello\r\n");
}

// A LogDirectory is used as it stands, without a "log" directory below it. Neither "plaza" nor
// "lane-3" exists beforehand, so the writer has to create the parents too.
TEST_F(LogWriterTest, namedDirectory_takesTheFileInsteadOfTheLogBesideTheExecutable) {
    const fs::path named = m_exe_dir / "plaza" / "lane-3";
    LogWriter writer(
        marovex::base::LogDirectory{named}, [this] { return m_now; }, m_file_system);
    EXPECT_EQ(writer.log_directory(), named);
    EXPECT_TRUE(writer.write_log_line("hello"));
    EXPECT_EQ(read_file(named / "20200416_093015_123.log"), "[2020-04-16 09:30:15.123] hello\r\n");
    EXPECT_FALSE(fs::exists(log_dir()));
}

// Building a writer must leave the disk alone; the directory is made only when there is a line for
// it.
TEST_F(LogWriterTest, noLine_createsNoDirectory) {
    { LogWriter writer = make_writer(); }
    EXPECT_FALSE(fs::exists(log_dir()));
}

// The name comes from the first line's time and stays, while each line carries its own stamp. The
// count of directory entries shows that midnight started no second file.
TEST_F(LogWriterTest, laterLines_goToTheFileOfTheFirst_alsoPastMidnight) {
    LogWriter writer = make_writer();
    m_now = LocalTime{2020, 4, 16, 23, 59, 59, 999};
    writer.write_log_line("one");
    m_now = LocalTime{2020, 4, 17, 0, 0, 0, 7};
    writer.write_log_line("two");

    EXPECT_EQ(std::distance(fs::directory_iterator(log_dir()), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(log_dir() / "20200416_235959_999.log"),
              "[2020-04-16 23:59:59.999] one\r\n[2020-04-17 00:00:00.007] two\r\n");
}

// The prefix has 26 bytes, so 4094 leaves 4068 for the text. With its line feed the formed line is
// 4095 bytes, and the added CR makes 4096 in the file. The rest of the text is dropped, not
// carried over to the next line.
TEST_F(LogWriterTest, textOf5000Bytes_isCutToOneLine_andTheNextLineStartsItsOwn) {
    LogWriter writer = make_writer();
    writer.write_log_line(std::string(5000, 'x'));
    writer.write_log_line("next");

    const std::string prefix = "[2020-04-16 09:30:15.123] ";
    EXPECT_EQ(read_file(writer.log_file_path()),
              prefix + std::string(4094 - prefix.size(), 'x') + "\r\n" + prefix + "next\r\n");
}

TEST_F(LogWriterTest, emptyText_givesStampBlankAndLineBreak) {
    LogWriter writer = make_writer();
    writer.write_log_line("");
    EXPECT_EQ(read_file(writer.log_file_path()), "[2020-04-16 09:30:15.123] \r\n");
}

TEST_F(LogWriterTest, textBytesAreWrittenUnchanged) {
    LogWriter writer = make_writer();
    writer.write_log_line("\xD6\xD0\xCE\xC4\x80");
    EXPECT_EQ(read_file(writer.log_file_path()), "[2020-04-16 09:30:15.123] \xD6\xD0\xCE\xC4\x80\r\n");
}

TEST_F(LogWriterTest, deletedFile_isCreatedAgainUnderTheSameName) {
    LogWriter writer = make_writer();
    writer.write_log_line("one");
    const fs::path file = writer.log_file_path();
    fs::remove(file);

    // The clock moves on so that a writer which named the file anew would give itself away with a
    // different path.
    m_now.second = 20;
    EXPECT_TRUE(writer.write_log_line("two"));
    EXPECT_EQ(writer.log_file_path(), file);
    EXPECT_EQ(read_file(file), "[2020-04-16 09:30:20.123] two\r\n");
}

TEST_F(LogWriterTest, existingFileOfTheSameName_isAppendedTo) {
    fs::create_directory(log_dir());
    // The temporary stream closes at the end of this statement, so the old content is in the file
    // before the writer opens it.
    std::ofstream(log_dir() / "20200416_093015_123.log", std::ios::binary) << "old\r\n";

    LogWriter writer = make_writer();
    writer.write_log_line("new");
    EXPECT_EQ(read_file(writer.log_file_path()), "old\r\n[2020-04-16 09:30:15.123] new\r\n");
}

// Without a directory no name is settled and no append is tried. The next line starts the choice
// afresh, so the file is named after 09:31, the time of the first line that succeeded.
TEST_F(LogWriterTest, directoryThatCannotBeCreated_failsQuietly_andTheNextLineTriesAgain) {
    LogWriter writer = make_writer();
    m_file_system.fail_create_directory = true;
    EXPECT_FALSE(writer.write_log_line("lost"));
    EXPECT_FALSE(writer.log_file_named());
    EXPECT_EQ(m_file_system.appends, 0);

    m_file_system.fail_create_directory = false;
    m_now.minute = 31;
    EXPECT_TRUE(writer.write_log_line("kept"));
    EXPECT_EQ(read_file(log_dir() / "20200416_093115_123.log"), "[2020-04-16 09:31:15.123] kept\r\n");
}

// In contrast to a missing directory, a directory that exists is enough to settle the name. The
// line at 09:31 therefore still goes to the file named after 09:30, although the first line never
// reached it.
TEST_F(LogWriterTest, fileThatCannotBeOpened_keepsItsPath_andTheNextLineTriesTheSameFile) {
    LogWriter writer = make_writer();
    m_file_system.fail_append = true;
    EXPECT_FALSE(writer.write_log_line("lost"));
    EXPECT_TRUE(writer.log_file_named());
    const fs::path file = writer.log_file_path();

    m_file_system.fail_append = false;
    m_now.minute = 31;
    EXPECT_TRUE(writer.write_log_line("kept"));
    EXPECT_EQ(writer.log_file_path(), file);
    EXPECT_EQ(read_file(file), "[2020-04-16 09:31:15.123] kept\r\n");
}

TEST_F(LogWriterTest, executableDirectoryThatIsAFile_failsQuietly) {
    const fs::path not_a_dir = m_exe_dir / "plain_file";
    std::ofstream(not_a_dir) << "x";
    // No file system is passed here, so the failure is a real one: a directory cannot be created
    // below a plain file. The writer has to return false rather than let an exception out.
    LogWriter writer(not_a_dir, [this] { return m_now; });
    EXPECT_FALSE(writer.write_log_line("lost"));
    EXPECT_FALSE(writer.write_log_line("lost again"));
    EXPECT_FALSE(writer.log_file_named());
}

// The executable's directory and the user's data directory, as the window offers them.
class LogFallbackTest : public LogWriterTest {
protected:
    void SetUp() override {
        // The base sets m_exe_dir, from which the paths below are built, so it has to run first.
        LogWriterTest::SetUp();
        m_bin = m_exe_dir / "usr" / "bin";
        m_data = m_exe_dir / "home" / "tester" / ".local" / "share" / "marovex";
        fs::create_directories(m_bin);
        // The tester's home exists but ".local" does not, which makes the writer create several
        // levels on its way to m_data.
        fs::create_directories(m_exe_dir / "home" / "tester");
    }
    // Hides the base version, so tests of this fixture get a writer with two candidates, tried in
    // this order. "log" is added below whichever one is taken.
    LogWriter make_writer() {
        return LogWriter(
            std::vector<fs::path>{m_bin, m_data}, [this] { return m_now; }, m_file_system);
    }
    fs::path m_bin, m_data;
};

TEST_F(LogFallbackTest, writableExecutableDirectory_keepsTheLogBesideIt) {
    LogWriter writer = make_writer();
    EXPECT_TRUE(writer.write_log_line("beside"));
    EXPECT_EQ(writer.log_file_path(), m_bin / "log" / "20200416_093015_123.log");
    EXPECT_EQ(read_file(writer.log_file_path()), "[2020-04-16 09:30:15.123] beside\r\n");
    // The second candidate must not be touched while the first one works, not even by creating its
    // parents.
    EXPECT_FALSE(fs::exists(m_exe_dir / "home" / "tester" / ".local"));
}

// Here "log" cannot be created beside the executable, so the writer moves on to the next
// candidate. It reports the directory it settled on, not the first one it tried.
TEST_F(LogFallbackTest, executableDirectoryWithoutRights_logsToTheDataDirectoryMadeWithItsParents) {
    m_file_system.read_only = {m_bin};
    LogWriter writer = make_writer();
    EXPECT_TRUE(writer.write_log_line("moved"));
    EXPECT_EQ(writer.log_file_path(), m_data / "log" / "20200416_093015_123.log");
    EXPECT_EQ(writer.log_directory(), m_data / "log");
    EXPECT_EQ(read_file(writer.log_file_path()), "[2020-04-16 09:30:15.123] moved\r\n");
    EXPECT_FALSE(fs::exists(m_bin / "log"));
}

// An existing directory is no proof that it takes files. The writer learns this only from an
// append that fails, and then moves on without leaving a file behind.
TEST_F(LogFallbackTest, logDirectoryBesideTheExecutableThatTakesNoFile_logsToTheDataDirectory) {
    fs::create_directory(m_bin / "log");
    m_file_system.read_only = {m_bin / "log"};
    LogWriter writer = make_writer();
    EXPECT_TRUE(writer.write_log_line("moved"));
    EXPECT_EQ(writer.log_file_path(), m_data / "log" / "20200416_093015_123.log");
    EXPECT_TRUE(fs::is_empty(m_bin / "log"));
}

// When both candidates fail, the writer settles on the one whose "log" directory exists. The name
// is fixed from then on, so once the rights return the next line goes there and m_data is never
// created.
TEST_F(LogFallbackTest, noDirectoryTakesTheFile_theLogDirectoryBesideTheExecutableIsKeptAndTriedAgain) {
    fs::create_directory(m_bin / "log");
    m_file_system.read_only = {m_bin / "log", m_exe_dir / "home"};
    LogWriter writer = make_writer();
    EXPECT_FALSE(writer.write_log_line("lost"));
    EXPECT_TRUE(writer.log_file_named());
    EXPECT_EQ(writer.log_file_path(), m_bin / "log" / "20200416_093015_123.log");

    m_file_system.read_only.clear();
    EXPECT_TRUE(writer.write_log_line("kept"));
    EXPECT_EQ(read_file(m_bin / "log" / "20200416_093015_123.log"), "[2020-04-16 09:30:15.123] kept\r\n");
    EXPECT_FALSE(fs::exists(m_data));
}

// Neither candidate has a "log" directory to settle on, so nothing is fixed. The next line goes
// through both again and finds the data directory usable, under a name taken from the new time.
TEST_F(LogFallbackTest, noLogDirectoryAnywhere_namesNothing_andTheNextLineTriesBothAgain) {
    m_file_system.read_only = {m_bin, m_exe_dir / "home"};
    LogWriter writer = make_writer();
    EXPECT_FALSE(writer.write_log_line("lost"));
    EXPECT_FALSE(writer.log_file_named());

    m_file_system.read_only = {m_bin};
    m_now.minute = 31;
    EXPECT_TRUE(writer.write_log_line("kept"));
    EXPECT_EQ(read_file(m_data / "log" / "20200416_093115_123.log"), "[2020-04-16 09:31:15.123] kept\r\n");
}

// Directories are created only while the file is being chosen. After that the writer just appends,
// so a removed directory makes lines fail, whereas a removed file is simply made again.
TEST_F(LogWriterTest, directoryRemovedAfterNaming_isNotCreatedAgain) {
    LogWriter writer = make_writer();
    writer.write_log_line("one");
    fs::remove_all(log_dir());

    EXPECT_FALSE(writer.write_log_line("two"));
    EXPECT_FALSE(fs::exists(log_dir()));
}

// Queuing the first line already chooses the file, and the later ones touch no disk. The minute is
// changed before the flush to show that stamps date from queuing. The clock's fields keep their
// values between steps, hence 15.456 for the second line and 16.456 for the third. A line feed
// inside a text becomes CR LF but gets no stamp of its own.
TEST_F(LogWriterTest, queuedLines_areNamedAtTheFirst_stampedWhenQueued_andWrittenWithOneAppendPerFlush) {
    LogWriter writer = make_writer();
    EXPECT_TRUE(writer.queue_log_line("one"));
    EXPECT_EQ(writer.log_file_path(), log_dir() / "20200416_093015_123.log");
    const int naming = m_file_system.appends; // the empty append that chose the file
    m_now.millisecond = 456;
    EXPECT_TRUE(writer.queue_log_line("between"));
    m_now.second = 16;
    EXPECT_TRUE(writer.queue_log_line("two\nlines"));
    EXPECT_EQ(m_file_system.appends, naming);
    m_now.minute = 59;
    EXPECT_TRUE(writer.flush_log_lines());
    EXPECT_EQ(m_file_system.appends, naming + 1);
    EXPECT_EQ(read_file(writer.log_file_path()), "[2020-04-16 09:30:15.123] one\r\n"
                                                 "[2020-04-16 09:30:15.456] between\r\n"
                                                 "[2020-04-16 09:30:16.456] two\r\nlines\r\n");
    EXPECT_TRUE(writer.flush_log_lines()); // nothing kept: no open
    EXPECT_EQ(m_file_system.appends, naming + 1);
}

// A failed flush empties the queue all the same, so lines do not pile up while the file is out of
// reach. The path was settled when the line was queued, and "kept" is alone in the file.
TEST_F(LogWriterTest, flushThatCannotOpenTheFile_losesItsLines_andTheNextFlushTriesTheSameFile) {
    LogWriter writer = make_writer();
    m_file_system.fail_append = true;
    writer.queue_log_line("lost");
    EXPECT_FALSE(writer.flush_log_lines());
    EXPECT_FALSE(writer.has_queued_lines());

    m_file_system.fail_append = false;
    writer.queue_log_line("kept");
    EXPECT_TRUE(writer.flush_log_lines());
    EXPECT_EQ(read_file(writer.log_file_path()), "[2020-04-16 09:30:15.123] kept\r\n");
}

// A line is queued only once a file has been named; otherwise it is refused at once and the caller
// learns it from the result. The file is then named after the line that was accepted.
TEST_F(LogWriterTest, queuedLineWhileNoFileCanBeNamed_isNotKept_andTheNextTriesAgain) {
    LogWriter writer = make_writer();
    m_file_system.fail_create_directory = true;
    EXPECT_FALSE(writer.queue_log_line("lost"));
    EXPECT_FALSE(writer.has_queued_lines());
    m_file_system.fail_create_directory = false;
    m_now.minute = 31;
    EXPECT_TRUE(writer.queue_log_line("kept"));
    EXPECT_TRUE(writer.flush_log_lines());
    EXPECT_EQ(read_file(log_dir() / "20200416_093115_123.log"), "[2020-04-16 09:31:15.123] kept\r\n");
}

struct LineCase {
    const char* name;
    std::string text;
    std::string bytes;
    // GoogleTest picks this up when it prints a parameter. Without it, the output would show the
    // raw bytes of the struct.
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class LogFileLine : public testing::TestWithParam<LineCase> {};

TEST_P(LogFileLine, formsTheFileBytes) {
    EXPECT_EQ(marovex::base::log_file_line("2020-04-16 09:30:15.123", GetParam().text), GetParam().bytes);
}

// These 26 bytes are what the sizes in the table count with: 26 + 4068 + 1 for the line feed is
// 4095, the longest line, which is why 4095 - 27 appears there.
const std::string kPrefix = "[2020-04-16 09:30:15.123] ";

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Every LF gains a CR, even one that already has a CR before it, so "b\r\n" becomes "b\r\r\n". In
// the Chinese row the prefix and "x" take 27 of the 4094 bytes, leaving 4067. That holds 2033
// characters of two bytes and one odd byte, which is dropped because it would be half a character.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFileLine,
    testing::Values(
        LineCase{"line_feeds_become_crlf", "a\nb\r\n", kPrefix + "a\r\nb\r\r\n\r\n"},
        // The line is formed as a C string.
        LineCase{"zero_byte_ends_the_text", "ab\0cd"s, kPrefix + "ab\r\n"},
        // 4095 bytes with the line feed: kept whole.
        LineCase{"longest_whole_line", std::string(4095 - 27, 'y'), kPrefix + std::string(4095 - 27, 'y') + "\r\n"},
        // One byte more: the text loses its last byte, the line keeps its line feed.
        LineCase{"one_byte_too_long", std::string(4095 - 26, 'y'), kPrefix + std::string(4095 - 27, 'y') + "\r\n"},
        // A cut at 4094 bytes would keep the lead byte of D6 D0 without its trail byte: the whole
        // character is left out.
        LineCase{"cut_on_a_lead_byte", std::string(4095 - 28, 'y') + "\xD6\xD0\xCE\xC4",
                 kPrefix + std::string(4095 - 28, 'y') + "\r\n"},
        // Characters are counted from the start of the text: D0 is a trail byte here, not a lead byte.
        LineCase{"cut_after_a_trail_byte", std::string(4095 - 29, 'y') + "\xD6\xD0\xCE\xC4",
                 kPrefix + std::string(4095 - 29, 'y') + "\xD6\xD0\r\n"},
        LineCase{"cut_inside_chinese_text", "x" + repeated("\xD6\xD0", 2100),
                 kPrefix + "x" + repeated("\xD6\xD0", 2033) + "\r\n"},
        // The cut counts the formed line; its line feeds are expanded afterwards.
        LineCase{"cut_before_expanding", std::string(4095 - 26, '\n'),
                 kPrefix +
                     [] {
                         std::string crlf;
                         // 4068 of the 4069 line feeds in the text survive the cut, and the line's
                         // own one brings the count back to 4069. The file then holds 26 + 2 *
                         // 4069 = 8164 bytes, well over the limit for the formed line.
                         for (int i = 0; i < 4095 - 26; ++i) {
                             crlf += "\r\n";
                         }
                         return crlf;
                     }()}),
    [](const auto& info) { return std::string(info.param.name); });

// The year takes four digits, the milliseconds three and the other fields two. In the pattern "mm"
// is the month and "nn" the minute. Characters outside the field codes, such as the brackets and
// the "x", are copied through.
TEST(LogStamps, areZeroPadded) {
    const LocalTime time{2020, 4, 6, 9, 3, 5, 7};
    EXPECT_EQ(marovex::base::log_file_stamp(time), "20200406_090305_007");
    EXPECT_EQ(marovex::base::log_line_stamp(time), "2020-04-06 09:03:05.007");
    EXPECT_EQ(marovex::base::format_local_time(time, "hh:nn:ss "), "09:03:05 ");
    EXPECT_EQ(marovex::base::format_local_time({1999, 12, 31, 23, 59, 59, 999}, "[yyyy|mm|dd|hh|nn|ss|zzz] x"),
              "[1999|12|31|23|59|59|999] x");
}

} // namespace
