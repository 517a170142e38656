// The host's application object exists once for the whole run, before any widget, as in
// delivery-host; offscreen unless a platform is given.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "host/app/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    host::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
