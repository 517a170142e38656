/*
 * Keeps a single folder name in an INI file under the user's state directory. Reading and writing
 * both take the path from StateFilePath, so what one run stores the next one finds.
 */
#include "SaveFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace host {

std::string StateFilePath() {
    // Only an absolute XDG_STATE_HOME counts, as the XDG base directories say.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable reads as an empty text, which is not an absolute path, so it takes this
    // default too.
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    return (base + QStringLiteral("/delivery-host/state.ini")).toStdString();
}

std::string LastSaveFolder() {
    QSettings state(QString::fromStdString(StateFilePath()), QSettings::IniFormat);
    const QString folder = state.value(QStringLiteral("save/folder")).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder.toStdString() : std::string();
}

void RememberSaveFolder(const std::string& folder) {
    const QString path = QString::fromStdString(StateFilePath());
    QDir().mkpath(QFileInfo(path).path());
    QSettings state(path, QSettings::IniFormat);
    state.setValue(QStringLiteral("save/folder"), QString::fromStdString(folder));
}

}  // namespace host
