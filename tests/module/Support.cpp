/*
 * Prepares the surroundings of a module test and reads back what the module did. Settings and a
 * SQLite file are written first; the tests then open the screen through the registered loader and
 * wait by running events. The results are read from the module's exported variables, from the
 * application's component list and from the recorded trace.
 */
#include "Support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>

#include "host/app/Application.h"
#include "host/controls/Form.h"
#include "host/lib/ShowAvi.h"

namespace moduletest {

namespace {
// Borrowed, not owned. Loader() dereferences it unchecked, so SetLoader must run first.
host::TModuleLoader* g_loader = nullptr;

// The module keeps its state in namespace ate01300 with default visibility; these are the
// symbols of ate01300::boStCriado and ate01300::frmEspDelivery.
constexpr const char* kStCriadoSymbol = "_ZN8ate0130010boStCriadoE";
// Each name is preceded by its length: 8 for ate01300, 14 for frmEspDelivery. Renaming either
// breaks the lookup at run time, not at compile time.
constexpr const char* kScreenRefSymbol = "_ZN8ate0130014frmEspDeliveryE";

void* Resolve(const char* symbol) {
    // Same path as the loader's, so the same loaded copy.
    QLibrary lib(ModulePath());
    // The address stays valid after lib is destroyed, because QLibrary's destructor does not
    // unload the library.
    void* p = reinterpret_cast<void*>(lib.resolve(symbol));
    if (!p) ADD_FAILURE() << "module symbol " << symbol << ": " << lib.errorString().toStdString();
    return p;
}
}  // namespace

void SetLoader(host::TModuleLoader* loader) {
    g_loader = loader;
}
host::TModuleLoader& Loader() {
    return *g_loader;
}

QString ModulePath() {
    return QStringLiteral(DELIVERY_LIB_DIR "/Pkg_Ate01300.so");
}

bool ModuleStCriado() {
    auto* p = static_cast<bool*>(Resolve(kStCriadoSymbol));
    return p && *p;
}

// The symbol is the address of a pointer variable, hence the extra dereference. Null means an
// empty variable or a failed lookup, which Resolve has already reported.
void* ModuleScreenRef() {
    auto* p = static_cast<void**>(Resolve(kScreenRefSymbol));
    return p ? *p : nullptr;
}

// The condition is tested before the deadline, so one that already holds succeeds without running
// events.
bool SpinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void WriteSettings(const QString& path, const SettingsText& s) {
    std::string text = "[user]\nbranch=0001\nlocked=false\n\n[server]\nhost=127.0.0.1\n";
    if (!s.port.empty()) text += "port=" + s.port + "\n";
    text += "timeout=10\n\n[database]\nurl=" + s.database +
            "\n\n[reports]\ndir=" DELIVERY_SOURCE_DIR "/reports\n\n[modules]\ndir=" +
            (s.modulesDir.empty() ? std::string(DELIVERY_LIB_DIR) : s.modulesDir) + "\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.data(), static_cast<qint64>(text.size()));
}

void MakeBranchDatabase(const QString& path) {
    const QString name = QStringLiteral("module-tests-fixture");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY, "
                   "NMFILIAL VARCHAR(30))"));
        ASSERT_TRUE(q.exec("INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')"));
    }
    // The inner block has ended, so db and q are gone; Qt warns when a connection is removed while
    // still in use.
    QSqlDatabase::removeDatabase(name);
}

int OwnedForms() {
    int n = 0;
    for (host::TComponent* c : host::Application->Components())
        if (dynamic_cast<host::TForm*>(c)) ++n;
    return n;
}

host::TForm* OpenScreen() {
    // Searched from the end, so of two screens with this name the later one in the list is
    // returned.
    const auto& all = host::Application->Components();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->Name() == "frmEspDelivery")
            if (auto* f = dynamic_cast<host::TForm*>(*it)) return f;
    return nullptr;
}

// Passing the trace's earlier size as from leaves out the lines of previous steps. rfind(prefix,
// 0) only matches at the start of a line.
std::vector<std::string> LifecycleLines(const std::vector<std::string>& trace, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < trace.size(); ++i) {
        const std::string& l = trace[i];
        if (l.rfind("cursor ", 0) == 0 || l.rfind("busy ", 0) == 0 || l.rfind("connect ", 0) == 0 ||
            l == "disconnect")
            out.push_back(l);
    }
    return out;
}

}  // namespace moduletest
