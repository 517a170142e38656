/*
 * Builds the ordered list of places for the settings file and picks the first that exists.
 * FindSettingsFile and the --help text both take the list from SettingsCandidates, so they cannot
 * disagree.
 */
#include "SettingsLocation.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "host/runtime/Exceptions.h"

namespace host {

std::vector<std::string> SettingsCandidates() {
    const QString name = QStringLiteral("delivery-host/settings.ini");
    std::vector<std::string> places;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ConfigLocation))
        places.push_back((dir + u'/' + name).toStdString());
    places.push_back("/etc/" + name.toStdString());
    return places;
}

std::string FindSettingsFile() {
    const std::vector<std::string> places = SettingsCandidates();
    std::string looked;
    for (const std::string& place : places) {
        // Requires a file, so a folder of that name is passed over. Whether it can be read is not
        // tested here.
        if (QFileInfo(QString::fromStdString(place)).isFile()) return place;
        looked += (looked.empty() ? "" : ", ") + place;
    }
    throw ESettingsError("Nenhum arquivo de configuração foi encontrado. Procurado em: " + looked +
                         ". Crie um deles ou informe o arquivo com --settings ARQUIVO.");
}

}  // namespace host
