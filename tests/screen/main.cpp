// The loader outlives the application (forms go before their module's code), and the
// application comes before any window, as in the host.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/ModuleLoader.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    host::TModuleLoader modules;
    host::TApplication app(argc, argv);
    screentest::SetLoader(&modules);
    host::MainWindow window([&modules] { modules.Call("Pkg_Ate01300", "IniProc"); });
    window.show();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
