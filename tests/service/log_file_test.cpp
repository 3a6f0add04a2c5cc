// Where the log directory may go: an installed executable never writes beside itself.
#include "service/log_file.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path data_dir() {
    // Going through UTF-16 lets the path convert to the platform's own encoding, so a home
    // directory with non-ASCII letters survives.
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdU16String());
}

struct PlaceCase {
    const char* name;
    const char* executable_dir;
    bool beside; // "log" beside the executable comes first
};

class LogPlacesTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(LogPlacesTest, anExecutableUnderUsrLogsIntoTheUsersDataDirectoryOnly) {
    const PlaceCase& c = GetParam();
    // Qt returns an empty string when it can determine no such location; stopping here keeps two
    // empty paths from comparing equal below.
    ASSERT_FALSE(data_dir().empty());
    std::vector<fs::path> expected;
    // The vectors compare element by element, so order counts: "/usrdata/marovex" expects itself,
    // then the data directory; "/usr/bin" expects the data directory alone.
    if (c.beside)
        expected.emplace_back(c.executable_dir);
    expected.push_back(data_dir());
    EXPECT_EQ(marovex::service::log_places(c.executable_dir), expected);
}

// A plain text prefix test for "/usr" would fail two cases: "/opt/../usr/bin" only resolves to
// /usr/bin, and "/usrdata" merely shares its first letters.
INSTANTIATE_TEST_SUITE_P(Places, LogPlacesTest,
                         ::testing::Values(PlaceCase{"package", "/usr/bin", false},
                                           PlaceCase{"localInstall", "/usr/local/bin", false},
                                           PlaceCase{"throughDotDot", "/opt/../usr/bin", false},
                                           PlaceCase{"portableFolder", "/home/ana/marovex-1.0.9", true},
                                           PlaceCase{"userNamedLikeUsr", "/home/usr/bin", true},
                                           PlaceCase{"usrPrefixOnly", "/usrdata/marovex", true}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

} // namespace
