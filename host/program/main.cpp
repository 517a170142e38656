// delivery-host: the host application. Opens its main window, loads screen modules from its menu,
// or runs an automation script against them.
#include <QFile>
#include <iostream>

#include "CommandLine.h"
#include "SettingsLocation.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/ModuleLoader.h"
#include "host/app/SignIn.h"
#include "host/automation/ScriptRunner.h"
#include "host/lib/UserContext.h"
#include "host/net/NetConnection.h"
#include "host/report/ReportDesignerDialog.h"
#include "host/report/StatementProducer.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/FileErrors.h"
#include "host/runtime/Settings.h"

namespace {
// The screen this host opens: the module that holds it and the name the screen's form takes.
constexpr const char* kScreenModule = "Pkg_Ate01300";
// Scripts get this name through hooks.screenName; it has to match the form that kScreenModule
// opens.
constexpr const char* kScreenForm = "frmEspDelivery";

void OpenScreen(host::TModuleLoader& modules) {
    modules.Call(kScreenModule, "IniProc");
}

// Whether Qt's platform will find a display: without one Qt ends the process itself, in English.
bool DisplayReachable(int argc, char** argv) {
    // Starts from the environment and lets -platform override it; if the option is repeated, the
    // last one counts.
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0) platform = QString::fromLocal8Bit(argv[i + 1]);
    // Only the xcb and wayland families, "wayland-egl" included, need a display variable; a
    // platform such as offscreen passes at once. With no platform named, the variables decide.
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland")))
        return true;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}
}  // namespace

int main(int argc, char** argv) {
    host::THostOptions options;
    // Runs before TApplication exists, so help, version and usage errors need no display.
    if (const auto exit = host::ParseCommandLine(argc, argv, &options)) return *exit;
    const std::string& script = options.Script;
    const std::string& reportOut = options.ReportOut;

    // Has to come before TApplication is constructed, since that is where Qt would end the
    // process.
    if (!DisplayReachable(argc, argv)) {
        std::cerr
            << "delivery-host: não há tela disponível (DISPLAY não está definido). Abra-o "
               "numa sessão gráfica; um roteiro roda sem tela com QT_QPA_PLATFORM=offscreen.\n";
        return 2;
    }
    host::TModuleLoader modules;  // outlives the application: forms go before their code
    host::TApplication app(argc, argv);
    host::THostFacts facts;
    facts.Version = DELIVERY_VERSION;
    try {
        host::TSettings::SetFile(options.Settings.empty() ? host::FindSettingsFile()
                                                          : options.Settings);
        host::TSettings::Check();
        // The setting is in seconds and the connection takes milliseconds: 45 becomes 45000. This
        // and the CA file are set before the sign-in below opens a connection.
        host::TSocketConnection::SetDefaultTimeoutMs(
            1000 * host::TSettings::Integer("server", "timeout", 1, 3600, 30));
        const std::string caFile = host::WebCaFile();
        host::TSocketConnection::SetDefaultCaFile(caFile);
        facts.Tls = !caFile.empty();
    } catch (const host::Exception& e) {
        std::cerr << e.what() << "\n";
        // The dialog waits for somebody to close it, so it is left out for a script and when
        // QT_QPA_PLATFORM is offscreen; the message on standard error is written either way.
        if (script.empty() && qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen")
            host::Dialogs().MessageDlg(e.Message(), host::TMsgDlgType::mtError, {host::mbOK}, 0);
        return 2;
    }

    host::SetReportProducer(host::ProduceStatement);

    // A person signs in before the window is created, and a nonzero code ends the host. A script
    // skips this and signs in through hooks.signIn.
    if (const int code = script.empty() ? host::SignInAtStart() : 0) return code;
    host::MainWindow window([&modules] { OpenScreen(modules); }, facts);
    window.show();
    // --open has no effect together with --script, where the script opens the screen through
    // hooks.open.
    if (options.Open && script.empty()) window.OpenScreenWhenShown();

    // From here on there is a script, and its result becomes the exit code instead of the
    // application loop's.
    if (script.empty()) return app.Run();

    QFile f(QString::fromStdString(script));
    if (!f.open(QIODevice::ReadOnly)) {
        std::cerr << "Não foi possível ler o roteiro " << script << ": " << host::FileErrorText(f)
                  << ".\n";
        return 2;
    }
    host::TScriptRunner::Hooks hooks;
    hooks.open = [&modules] { OpenScreen(modules); };
    hooks.screenName = kScreenForm;
    // The window is refreshed whatever the outcome, before the code goes back to the runner.
    hooks.signIn = [&window](bool scriptSignsIn) {
        const int code = host::SignInForScript(scriptSignsIn);
        window.ShowWhoIsSignedIn();
        return code;
    };
    // Without --report-out the hook stays empty. The capture by reference holds because reportOut
    // refers to options, which live until main returns.
    if (!reportOut.empty())
        hooks.produce = [&reportOut](const host::TReportDefinition& r, const host::TParams& p,
                                     const host::TReportRun& run) {
            host::TStatementFiles files = host::WriteStatementFiles(r, p, reportOut, run);
            const std::string title = host::QuoteScriptText(r.Title);
            return std::vector<std::string>{
                "report " + title + " pdf " + host::QuoteScriptText(files.Pdf),
                "report " + title + " csv " + host::QuoteScriptText(files.Csv),
                "report " + title + " print " + host::QuoteScriptText(files.Printed)};
        };
    int code;
    {
        // The block destroys the runner before main starts tearing down the hooks, the window and
        // the modules that the hooks refer to.
        host::TScriptRunner runner(std::cout, hooks);
        if (options.Trace) runner.EnableTrace();
        code = runner.Run(f.readAll().toStdString());
    }
    return code;
}
