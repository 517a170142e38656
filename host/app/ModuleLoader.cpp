/*
 * Finds a screen's shared library on first use, keeps it in a map by module name and runs a named
 * C function from it. Call looks in the map first and goes to ModulesDir and the disk only for a
 * name not there yet, so a changed folder setting affects only modules still to be loaded.
 */
#include "ModuleLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

namespace host {

// Defined here, where QLibrary is complete: the header only declares it, and destroying the map's
// unique_ptr values needs the full type.
TModuleLoader::TModuleLoader() = default;
TModuleLoader::~TModuleLoader() = default;

std::string TModuleLoader::ModulesDir() {
    std::string dir = TSettings::Path("modules", "dir", "");
    if (!dir.empty()) return dir;
    QDir bin(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(bin.filePath(QStringLiteral(DELIVERY_MODULES_FROM_BIN))).toStdString();
}

void TModuleLoader::Call(const std::string& module, const std::string& entry) {
    auto it = libs_.find(module);
    if (it == libs_.end()) {
        std::string path = QDir(QString::fromStdString(ModulesDir()))
                               .filePath(QString::fromStdString(module + ".so"))
                               .toStdString();
        if (!QFileInfo::exists(QString::fromStdString(path)))
            throw Exception("Não foi possível carregar o módulo " + path +
                            ": o arquivo não existe. Verifique [modules] dir no arquivo de "
                            "configuração.");
        auto lib = std::make_unique<QLibrary>(QString::fromStdString(path));
        if (!lib->load())
            throw Exception("Não foi possível carregar o módulo " + path + ": " +
                            lib->errorString().toStdString() +
                            ". Verifique [modules] dir no arquivo de configuração.");
        // Reached only after a successful load, so a failed module leaves no entry and the next
        // Call tries the disk again.
        it = libs_.emplace(module, std::move(lib)).first;
    }
    using Entry = void (*)();
    // The entry is looked up by its plain symbol name, so the module must export it with C
    // linkage.
    auto fn = reinterpret_cast<Entry>(it->second->resolve(entry.c_str()));
    if (!fn)
        throw Exception("O módulo " + it->second->fileName().toStdString() + " não tem a entrada " +
                        entry + ".");
    fn();
}

}  // namespace host
