/*
 * Reads typed values from the INI file whose path SetFile stored for the whole process. Each
 * lookup goes through Read, which checks the file and opens it afresh. Integer, Boolean and Path
 * build on Text, so a missing key fails the same way in all of them. The overloads with a fallback
 * ask Has first: the fallback covers an absent key, while a bad value or an unusable file still
 * throws.
 */
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "Exceptions.h"

namespace host {

namespace {
std::string& FilePath() {
    static std::string path;
    return path;
}

std::string Where(const std::string& section, const std::string& key) {
    return "[" + section + "] " + key;
}

QVariant Read(const std::string& section, const std::string& key) {
    // QSettings treats a missing file as an empty one, so without this check a wrong path would
    // look like a missing key.
    TSettings::Check();
    QSettings s(QString::fromStdString(FilePath()), QSettings::IniFormat);
    return s.value(QString::fromStdString(section + "/" + key));
}
}  // namespace

void TSettings::SetFile(const std::string& path) {
    FilePath() = path;
}
const std::string& TSettings::File() {
    return FilePath();
}

void TSettings::Check() {
    if (FilePath().empty())
        throw ESettingsError(
            "Nenhum arquivo de configuração foi informado. Inicie o programa com "
            "--settings ARQUIVO.");
    QFileInfo fi(QString::fromStdString(FilePath()));
    if (!fi.exists())
        throw ESettingsError("O arquivo de configuração " + FilePath() +
                             " não foi encontrado. Verifique o caminho informado em --settings.");
    if (!fi.isReadable())
        throw ESettingsError("O arquivo de configuração " + FilePath() +
                             " não pode ser lido. Verifique as permissões do arquivo.");
    // Opening the file parses it, so status() already tells here whether the format is broken.
    QSettings s(QString::fromStdString(FilePath()), QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        throw ESettingsError("O arquivo de configuração " + FilePath() +
                             " está mal formado. Corrija-o e tente novamente.");
}

bool TSettings::Has(const std::string& section, const std::string& key) {
    // A key written with nothing after the equals sign is still valid, so it counts as present and
    // its fallback isn't used.
    return Read(section, key).isValid();
}

std::string TSettings::Text(const std::string& section, const std::string& key) {
    QVariant v = Read(section, key);
    if (!v.isValid())
        throw ESettingsError("Falta o valor " + Where(section, key) +
                             " no arquivo de configuração " + FilePath() +
                             ". Acrescente-o e tente novamente.");
    // A value with a comma comes back as a list; the file meant the whole text.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(", ").toStdString();
    return v.toString().toStdString();
}

std::string TSettings::Text(const std::string& section, const std::string& key,
                            const std::string& fallback) {
    return Has(section, key) ? Text(section, key) : fallback;
}

int TSettings::Integer(const std::string& section, const std::string& key, int min, int max) {
    std::string text = Text(section, key);
    bool ok = false;
    // Parsing into a long long lets the range test see values beyond int: 3000000000 parses,
    // exceeds max and is refused. The cast below therefore loses nothing.
    long long v = QString::fromStdString(text).trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        throw ESettingsError("Valor inválido para " + Where(section, key) +
                             " no arquivo de configuração " + FilePath() + ": '" + text +
                             "'. Informe um número inteiro entre " + std::to_string(min) + " e " +
                             std::to_string(max) + ".");
    return static_cast<int>(v);
}

int TSettings::Integer(const std::string& section, const std::string& key, int min, int max,
                       int fallback) {
    // The fallback is returned as given, without the min and max test.
    return Has(section, key) ? Integer(section, key, min, max) : fallback;
}

std::string TSettings::Path(const std::string& section, const std::string& key) {
    std::string value = Text(section, key);
    QString v = QString::fromStdString(value).trimmed();
    // The trimmed copy serves the tests; an empty text, a URL or an absolute path goes back
    // exactly as written.
    if (v.isEmpty() || v.contains(QStringLiteral("://")) || QDir::isAbsolutePath(v)) return value;
    // With settings in /etc/host/app.ini, the value ../data/x.db becomes /etc/data/x.db.
    QDir base = QFileInfo(QString::fromStdString(FilePath())).absoluteDir();
    return QDir::cleanPath(base.filePath(v)).toStdString();
}

std::string TSettings::Path(const std::string& section, const std::string& key,
                            const std::string& fallback) {
    // The fallback isn't resolved against the settings folder.
    return Has(section, key) ? Path(section, key) : fallback;
}

bool TSettings::Boolean(const std::string& section, const std::string& key) {
    std::string text = Text(section, key);
    // Case and outer spaces don't matter, so TRUE is accepted, but 1 and yes are refused.
    QString t = QString::fromStdString(text).trimmed().toLower();
    if (t == "true") return true;
    if (t == "false") return false;
    throw ESettingsError("Valor inválido para " + Where(section, key) +
                         " no arquivo de configuração " + FilePath() + ": '" + text +
                         "'. Informe true ou false.");
}

}  // namespace host
