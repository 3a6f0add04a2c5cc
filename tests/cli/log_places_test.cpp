// Where the log goes: beside the programs, then the user's data directory; only the latter for a
// copy that the Windows installer put into Program Files (its marker beside the programs).
#include "service/log_file.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fstream>

namespace marovex::service {
namespace {

namespace fs = std::filesystem;

TEST(LogPlaces, anInstalledCopyLogsIntoTheUsersDataDirectoryAlone) {
    const fs::path programs = fs::path(testing::TempDir()) / "log-places-programs";
    fs::remove_all(programs);
    fs::create_directories(programs);
    const fs::path data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdU16String();
    ASSERT_FALSE(data.empty());

    EXPECT_EQ(log_places(programs), (std::vector<fs::path>{programs, data})) << "a folder from the zip";
    std::ofstream(programs / kInstalledMarker) << "installed\r\n";
    EXPECT_EQ(log_places(programs), (std::vector<fs::path>{data})) << "an installed copy";
    fs::remove_all(programs);
}

} // namespace
} // namespace marovex::service
