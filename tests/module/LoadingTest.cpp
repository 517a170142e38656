// A module that cannot be loaded: the host's menu entry shows a message that names the module's
// path and the loader's reason, opens nothing, and tries again the next time.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <functional>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/ModuleLoader.h"
#include "host/runtime/Settings.h"

using namespace moduletest;

namespace {

// One way for the module to be unloadable; prepare gets the path where the loader will look and
// may put something there.
struct LoadCase {
    const char* name;
    std::function<void(const QString& modulePath)> prepare;
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class ModuleThatFailsToLoad : public ::testing::TestWithParam<LoadCase> {};

// Uses its own loader and window, not the shared ones, because the shared loader may already hold
// the real module.
TEST_P(ModuleThatFailsToLoad, ShowsThePathAndTheLoadersReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString modules = dir.filePath("modules");
    ASSERT_TRUE(QDir().mkpath(modules));
    // Has to be the path the loader forms from the folder in the settings, since the message is
    // searched for exactly this text.
    const QString path = QDir(modules).filePath("Pkg_Ate01300.so");
    GetParam().prepare(path);
    const QString settings = dir.filePath("settings.ini");
    WriteSettings(settings,
                  {"21300", modules.toStdString(), dir.filePath("none.db").toStdString()});
    host::TSettings::SetFile(settings.toStdString());

    // Loads the same path directly to learn the reason on this platform, so the expected text is
    // not fixed in the test. It also proves that the case really cannot be loaded.
    QLibrary probe(path);
    ASSERT_FALSE(probe.load());
    // A missing file is said in the host's words; any other failure in the loader's.
    const std::string reason = QFileInfo::exists(path) ? probe.errorString().toStdString()
                                                       : std::string("o arquivo não existe");

    auto dialogs = std::make_shared<RecordingDialogs>();
    auto previous = host::SetDialogService(dialogs);
    host::TModuleLoader loader;
    {
        // The action refers to the loader, so the window lives in an inner block and is gone
        // before the loader. It is also gone before the earlier dialog service is put back.
        host::MainWindow window([&loader] { loader.Call(kModule, kEntry); });
        window.show();
        auto* open = window.findChild<QAction*>(QStringLiteral("actEspelhoDelivery"));
        ASSERT_NE(open, nullptr);
        const int forms = OwnedForms();
        // Two rounds, each adding exactly one dialog: a loader that remembered the first failure
        // and kept quiet would stop at one.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            open->trigger();
            ASSERT_EQ(dialogs->shown.size(), static_cast<std::size_t>(attempt));
            const Shown& s = dialogs->shown.back();
            EXPECT_EQ(s.kind, "exception");
            EXPECT_NE(s.text.find(path.toStdString()), std::string::npos) << s.text;
            EXPECT_NE(s.text.find(reason), std::string::npos) << s.text << "\nreason: " << reason;
            EXPECT_EQ(s.cursor, host::crDefault);
            // The failure must not be recorded as a loaded module, or the second round would not
            // try again.
            EXPECT_FALSE(loader.Loaded(kModule));
            EXPECT_EQ(OwnedForms(), forms);
        }
    }
    host::SetDialogService(previous);
}

INSTANTIATE_TEST_SUITE_P(Causes, ModuleThatFailsToLoad,
                         ::testing::Values(LoadCase{"NoModuleInTheFolder", [](const QString&) {}},
                                           LoadCase{"FileIsNotALibrary",
                                                    [](const QString& path) {
                                                        // The file is closed when this local object goes out
                                                        // of scope, so its text is on disk before the probe
                                                        // and the loader open it. Because the file exists,
                                                        // the expected reason is the library loader's.
                                                        QFile f(path);
                                                        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                                                        f.write("not a shared library\n");
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
