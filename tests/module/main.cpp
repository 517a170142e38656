// The application object comes before any test, as in the host; the loader outlives it, so that
// forms go before their module's code.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/ModuleLoader.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    host::TModuleLoader modules;
    moduletest::SetLoader(&modules);
    host::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
