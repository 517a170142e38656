// The host's application object exists once for the whole run, before any widget, as in
// delivery-host.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include "host/app/Application.h"

namespace {
QtMessageHandler g_qtDefault = nullptr;

// The offscreen platform says so for every fixed-size MDI child; it tells nothing about the host.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support propagateSizeHints")))
        return;
    g_qtDefault(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    g_qtDefault = qInstallMessageHandler(QuietHandler);
    host::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
