#pragma once
// What the module tests share: the host's module loader, the loopback line server (it counts
// connection attempts), a dialog service and a trace that record what the screen shows, the
// settings file and a one-table database.
#include <QString>
#include <QTcpServer>
#include <functional>
#include <string>
#include <vector>

#include "LineServer.h"
#include "RecordingDialogs.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Types.h"

namespace host {
class TModuleLoader;
class TForm;
}  // namespace host

namespace moduletest {

inline const char* const kModule = "Pkg_Ate01300";
inline const char* const kEntry = "IniProc";

// The loader of the process, created before the application as the host does.
void SetLoader(host::TModuleLoader* loader);
host::TModuleLoader& Loader();

// Where the module lives in the build.
QString ModulePath();
// The module's own state (namespace ate01300), read through its exported symbols once the
// loader has loaded it: the same copy the screen's code writes.
bool ModuleStCriado();
void* ModuleScreenRef();

// Runs events until done() holds; false when it did not within a few seconds.
bool SpinUntil(const std::function<bool()>& done);

using testsupport::ClosedPort;
using testsupport::LineServer;

using testsupport::RecordingDialogs;
using testsupport::Shown;

struct SettingsText {
    std::string port;        // written as given; empty leaves the key out
    std::string modulesDir;  // the build's lib folder unless given
    std::string database;
};
void WriteSettings(const QString& path, const SettingsText& s);

// A SQLite file holding the branch table with the user's branch 0001.
void MakeBranchDatabase(const QString& path);

// The forms the application owns now.
int OwnedForms();
// The open delivery statement screen, if any.
host::TForm* OpenScreen();

// The lines of a trace that tell the opening's story: cursor, busy animation and connection.
std::vector<std::string> LifecycleLines(const std::vector<std::string>& trace,
                                        std::size_t from = 0);

}  // namespace moduletest
