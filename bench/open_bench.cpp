// Opening the delivery statement screen as the host does, against a local server: the module
// loaded once (the library and its registrations), then IniProc until the screen is shown and
// its connection open, the host's own time. Prints two rows of tools/bench's table.
//
//   open_bench --server BIN --database FILE --modules DIR [--rounds N]
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/ModuleLoader.h"
#include "host/controls/Form.h"
#include "host/data/DBGeral.h"
#include "host/net/NetConnection.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Settings.h"

namespace {

using bench::Clock;
using bench::die;
using bench::msSince;

// Anything the screen would show in a box ends the run: opening it must raise nothing.
class FailingDialogs : public host::IDialogService {
  public:
    host::TModalResult MessageDlg(const std::string& text, host::TMsgDlgType,
                                  const host::TMsgDlgButtons&, int) override {
        die("the screen showed: " + text);
    }
    int Lookup(const host::TLookupRequest&) override { return -1; }
    std::string SaveFileName(const host::TSaveRequest&) override { return {}; }
    void ShowException(const std::string& message) override {
        die("the screen raised: " + message);
    }
};

host::TForm* openScreen() {
    const auto& all = host::Application->Components();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->Name() == "frmEspDelivery")
            if (auto* f = dynamic_cast<host::TForm*>(*it)) return f;
    return nullptr;
}

int ownedForms() {
    int n = 0;
    for (host::TComponent* c : host::Application->Components())
        if (dynamic_cast<host::TForm*>(c)) ++n;
    return n;
}

void spinUntil(const std::function<bool()>& done, const char* what) {
    const QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) die(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

bool shownAndConnected() {
    host::TForm* f = openScreen();
    if (!f || !f->Visible()) return false;
    auto* net = dynamic_cast<host::TNetConnection*>(f->FindComponent("netEspDelivery"));
    return net && net->Connected();
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const bench::Arguments args(argc, argv);
    const QString binary = args.text("--server"), database = args.text("--database"),
                  modules = args.text("--modules");
    const int rounds = std::max(3, args.whole("--rounds", 30));
    if (binary.isEmpty() || database.isEmpty() || modules.isEmpty())
        die("usage: open_bench --server BIN --database FILE --modules DIR");

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    const QString port = QString::number(bench::startServer(
        server, binary, database, {QStringLiteral("--auth"), QStringLiteral("none")}));

    {
        host::TModuleLoader loader;  // outlives the application: forms go before their code
        host::TApplication app(argc, argv);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        {
            QFile f(settings);
            if (!f.open(QIODevice::WriteOnly)) die("cannot write the settings");
            f.write(QStringLiteral("[user]\nbranch=0001\nlocked=false\n\n[server]\nhost=127.0."
                                   "0.1\nport=%1\ntimeout=10\n\n[database]\nurl=%2\n\n[modules]\n"
                                   "dir=%3\n")
                        .arg(port, database, modules)
                        .toUtf8());
        }
        host::TSettings::SetFile(settings.toStdString());
        host::SetDatabaseUrlProvider([] { return host::TSettings::Text("database", "url"); });
        host::SetDialogService(std::make_shared<FailingDialogs>());
        host::MainWindow window([&loader] { loader.Call("Pkg_Ate01300", "IniProc"); });
        window.show();
        spinUntil([&] { return window.isActiveWindow(); }, "the main window");

        // The library itself, as the loader's first call loads it (the loader then finds it
        // loaded, by the same path).
        const QString path = QDir(modules).filePath(QStringLiteral("Pkg_Ate01300.so"));
        auto start = Clock::now();
        QLibrary library(path);
        if (!library.load()) die("cannot load " + path.toStdString());
        const double load = msSince(start);

        std::vector<double> opens;
        for (int r = 0; r < rounds; ++r) {
            start = Clock::now();
            loader.Call("Pkg_Ate01300", "IniProc");
            spinUntil(shownAndConnected, "the screen");
            opens.push_back(msSince(start));
            host::TForm* f = openScreen();
            const int before = ownedForms();
            f->Close();
            spinUntil([&] { return ownedForms() < before; }, "the screen to close");
        }
        // The first opening also builds what Qt makes once (fonts, styles); it is shown apart.
        const double first = opens.front();
        opens.erase(opens.begin());
        const double open = bench::median(opens);
        std::printf(
            "| 5 opening the screen (IniProc to shown and connected) | %.3f ms | first "
            "opening %.3f ms; median of %d | | < 50 ms | %s |\n",
            open, first, rounds - 1, open < 50 && first < 50 ? "yes" : "**no**");
        std::printf("| 5 loading the module once | %.3f ms | | | < 20 ms | %s |\n", load,
                    load < 20 ? "yes" : "**no**");
    }
    server.terminate();
    server.waitForFinished(20000);
    return 0;
}
