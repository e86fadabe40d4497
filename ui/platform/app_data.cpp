/*
 * Asks Qt for the per-user data location, has it created, and converts the name to the file
 * system's encoding.
 */
#include "ui/platform/app_data.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tembrel::platform {

std::filesystem::path appDataFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return std::filesystem::path(QFile::encodeName(folder).toStdString());
}

}  // namespace tembrel::platform
