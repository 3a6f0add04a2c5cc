/*
 * Works out where the run's log may go and produces the line that announces it. The candidate
 * directories depend on where the executable sits, and the list can come back empty. Naming
 * happens only after the writer has opened a file, so the line carries a real path.
 */
#include "service/log_file.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <system_error>

namespace marovex::service {

bool is_system_install(const std::filesystem::path& executable_dir) {
#ifdef _WIN32
    Q_UNUSED(executable_dir);
    return false;
#else
    std::error_code error;
    // Resolves links first, so a link elsewhere that leads into /usr still counts as installed.
    std::filesystem::path real = std::filesystem::weakly_canonical(executable_dir, error);
    if (error)
        real = executable_dir.lexically_normal();
    // Compares whole path components: /usr/local/bin matches, /usrlocal/bin does not.
    auto part = real.begin();
    return part != real.end() && *part == "/" && ++part != real.end() && *part == "usr";
#endif
}

std::vector<std::filesystem::path> log_places(const std::filesystem::path& executable_dir) {
    std::vector<std::filesystem::path> places;
    // An executable installed under /usr, or a copy that the Windows installer put into Program
    // Files (beside its marker), keeps its log in the user's data directory alone.
    std::error_code error;
    if (!is_system_install(executable_dir) && !std::filesystem::exists(executable_dir / kInstalledMarker, error))
        places.push_back(executable_dir);
    const QString data_dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data_dir.isEmpty())
        places.emplace_back(data_dir.toStdU16String());
    return places;
}

std::string log_file_naming_line(const std::filesystem::path& file) {
    const QString path = QDir::toNativeSeparators(QString::fromStdU16String(file.u16string()));
    return std::string(base::kLogFileLine) + path.toStdString();
}

std::optional<std::string> choose_log_file(base::LogWriter& writer) {
    // The order matters: a writer that already has its file is not asked to open one again.
    if (writer.log_file_named() || !writer.open_log_file() || writer.log_file_path().empty())
        return std::nullopt;
    return log_file_naming_line(writer.log_file_path());
}

} // namespace marovex::service
