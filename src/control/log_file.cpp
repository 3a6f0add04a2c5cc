#include "control/log_file.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace marovex::control {

std::vector<std::filesystem::path> log_places(const std::filesystem::path& executable_dir) {
    std::vector<std::filesystem::path> places;
    // A copy that the Windows installer put into Program Files (which takes no file) keeps its
    // log in the user's data directory alone.
    std::error_code error;
    if (!std::filesystem::exists(executable_dir / kInstalledMarker, error))
        places.push_back(executable_dir);
    const QString data_dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data_dir.isEmpty())
        places.emplace_back(data_dir.toStdU16String());
    return places;
}

std::optional<std::string> choose_log_file(base::LogWriter& writer) {
    if (writer.log_file_named() || !writer.open_log_file() || writer.log_file_path().empty())
        return std::nullopt;
    const QString path = QDir::toNativeSeparators(QString::fromStdU16String(writer.log_file_path().u16string()));
    return std::string(base::kLogFileLine) + path.toStdString();
}

} // namespace marovex::control
