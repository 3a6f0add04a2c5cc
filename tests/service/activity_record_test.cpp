// The activity record on a clock of the test's: the line that names the file comes first, in the
// file and at the front end, handed once; the lines of a batch reach the file in one write and in
// the order they came, before the front end is told to show them; a file that fails loses the
// lines it refused (counted), and is tried again.
#include "service/activity_record.h"

#include "base/gbk_codec.h"
#include "service/log_file.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace marovex::service {
namespace {

namespace fs = std::filesystem;
using Kind = ActivityRecord::Kind;

// The file's bytes; none when it cannot be read.
std::string read_all(const fs::path& path) {
    QFile file(QString::fromStdU16String(path.u16string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The record's batches are timer-driven: the test runs an event loop of its own.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "service_activity_record_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The computer's files, counting the appends, or refusing every one while `full`.
class CountedFiles final : public base::CheckedLogFileSystem {
public:
    bool full = false;
    int appends = 0;

    bool exists(const fs::path& path) override { return real().exists(path); }
    void create_directory(const fs::path& path) override { real().create_directory(path); }
    bool append(const fs::path& path, std::string_view bytes) override {
        ++appends;
        return !full && real().append(path, bytes);
    }
    std::string last_error() const override { return full ? "No space left on device" : real().last_error(); }

private:
    static base::CheckedLogFileSystem& real() { return base::system_log_file_system(); }
};

struct Shown {
    Kind kind;
    std::string gbk;
};

class ActivityRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("marovex-activity-record-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                 std::to_string(++counter));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    ActivityRecord::Options options() {
        ActivityRecord::Options options;
        options.clock = [this] { return m_now; };
        options.files = &m_files;
        options.steady_now = [this] { return m_steady; };
        options.notice = [this](const std::string& text) { m_notices.push_back(text); };
        return options;
    }
    // A front end that keeps what it is handed, and checks that it is never handed a line from
    // inside its own handling of one.
    void attach(ActivityRecord& record) {
        record.set_front({[this](const ActivityRecord::Line& line) {
                              EXPECT_FALSE(m_in_front) << "a line handed from inside the handling of another";
                              m_in_front = true;
                              m_shown.push_back({line.kind, std::string(line.gbk)});
                              m_in_front = false;
                          },
                          [this] {
                              ++m_flushed;
                              m_file_at_flush = m_file.empty() ? std::string() : read_all(m_file);
                          },
                          {}});
    }
    std::string naming(const fs::path& file) const { return base::gbk_from_utf8(log_file_naming_line(file)); }
    static std::string line(const char* stamp, const std::string& text) {
        return "[" + std::string(stamp) + "] " + text + "\r\n";
    }

    fs::path m_dir;
    fs::path m_file;
    base::LocalTime m_now{2024, 5, 6, 9, 30, 15, 123};
    std::chrono::steady_clock::time_point m_steady{};
    CountedFiles m_files;
    std::vector<std::string> m_notices;
    std::vector<Shown> m_shown;
    bool m_in_front = false;
    int m_flushed = 0;
    std::string m_file_at_flush;
};

TEST_F(ActivityRecordTest, theFirstLineIsPrecededByTheLineThatNamesTheFileInTheFileAndAtTheFront) {
    ActivityRecord record(options());
    attach(record);
    record.choose_at_first_line({m_dir / "exe", m_dir / "data"});
    EXPECT_FALSE(fs::exists(m_dir / "exe" / "log")) << "no file before the first line";

    const std::string first = base::gbk_from_utf8("第一行");
    record.add(first);
    m_now.millisecond = 456;
    record.add("second");
    record.flush();

    m_file = m_dir / "exe" / "log" / "20240506_093015_123.log";
    ASSERT_EQ(record.path(), m_file);
    EXPECT_EQ(read_all(m_file), line("2024-05-06 09:30:15.123", naming(m_file)) +
                                    line("2024-05-06 09:30:15.123", first) + line("2024-05-06 09:30:15.456", "second"));
    ASSERT_EQ(m_shown.size(), 3u);
    EXPECT_EQ(m_shown[0].kind, Kind::naming);
    EXPECT_EQ(m_shown[0].gbk, naming(m_file));
    EXPECT_EQ(m_shown[1].gbk, first);
    EXPECT_EQ(m_shown[2].gbk, "second");
    EXPECT_EQ(record.lines(), 3u);
    EXPECT_EQ(record.lost_lines(), 0u);
}

TEST_F(ActivityRecordTest, aBatchKeepsTheOrderOfActivityAndDeviceLinesAndReachesTheFileInOneWriteBeforeItIsShown) {
    ActivityRecord record(options());
    attach(record);
    const fs::path dir = m_dir / "log";
    ASSERT_TRUE(record.open({dir}).empty());
    m_file = record.path();
    ASSERT_EQ(m_file, dir / "20240506_093015_123.log");
    // The naming line is written at the open, before anything is received.
    EXPECT_EQ(read_all(m_file), line("2024-05-06 09:30:15.123", naming(m_file)));
    const int appends_before = m_files.appends;
    m_flushed = 0;

    const std::vector<Shown> lines{{Kind::activity, "a1"},
                                   {Kind::device, "d1"},
                                   {Kind::device, "d2"},
                                   {Kind::activity, "a2"},
                                   {Kind::device, "d3"}};
    for (const Shown& l : lines)
        record.add(l.gbk, l.kind);
    // Kept for the batch: nothing written or shown yet.
    EXPECT_EQ(m_files.appends, appends_before);
    EXPECT_EQ(m_flushed, 0);

    // The batch's timer, by itself (its 20 ms, with a wide margin for a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_flushed == 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(m_flushed, 1);
    EXPECT_EQ(m_files.appends, appends_before + 1) << "one write for the batch";
    std::string expected = line("2024-05-06 09:30:15.123", naming(m_file));
    for (const Shown& l : lines)
        expected += line("2024-05-06 09:30:15.123", l.gbk);
    EXPECT_EQ(m_file_at_flush, expected) << "the file has the batch when the front end is told";
    ASSERT_EQ(m_shown.size(), 1 + lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(m_shown[i + 1].kind, lines[i].kind);
        EXPECT_EQ(m_shown[i + 1].gbk, lines[i].gbk);
    }
}

TEST_F(ActivityRecordTest, aFileThatRefusesLinesLosesThemCountedAndIsTriedAgain) {
    for (const bool guarded : {false, true}) {
        SCOPED_TRACE(guarded ? "guarded" : "unguarded");
        fs::remove_all(m_dir / "log");
        m_notices.clear();
        m_files.full = false;
        ActivityRecord::Options o = options();
        o.guard_full_disk = guarded;
        ActivityRecord record(o);
        ASSERT_TRUE(record.open({m_dir / "log"}).empty());
        m_file = record.path();

        m_files.full = true;
        record.add("lost 1");
        record.add("lost 2");
        record.flush();
        EXPECT_EQ(record.lost_lines(), 2u);
        // Within the minute the guard does not touch the file; unguarded, every batch tries it.
        m_files.full = false;
        m_steady += std::chrono::seconds(30);
        record.add("after 30 s");
        record.flush();
        m_steady += std::chrono::seconds(30);
        record.add("after 60 s");
        record.flush();

        std::string expected = line("2024-05-06 09:30:15.123", naming(m_file));
        if (!guarded)
            expected += line("2024-05-06 09:30:15.123", "after 30 s");
        expected += line("2024-05-06 09:30:15.123", "after 60 s");
        EXPECT_EQ(read_all(m_file), expected);
        EXPECT_EQ(record.lines(), 5u);
        EXPECT_EQ(record.lost_lines(), guarded ? 3u : 2u);
        if (guarded) {
            ASSERT_EQ(m_notices.size(), 2u);
            EXPECT_NE(m_notices[0].find("No space left on device"), std::string::npos) << m_notices[0];
            EXPECT_NE(m_notices[1].find("3 lines could not be written"), std::string::npos) << m_notices[1];
        } else {
            EXPECT_TRUE(m_notices.empty());
        }
    }
}

} // namespace
} // namespace marovex::service
