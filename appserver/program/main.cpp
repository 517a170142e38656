// delivery-appserver: serves the server's methods (wire/Methods.h) over JSON-RPC 2.0, one JSON
// object per line, on TCP.

#include <malloc.h>

#include <QCoreApplication>
#include <cstdio>

#include "appserver/ops/log.h"
#include "appserver/users/password.h"
#include "options.h"
#include "run.h"
#include "usercommands.h"

namespace {

int refuse(const QString& message, int status) {
    std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(message));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Replies of a few megabytes would otherwise each get their own mapping, and every unmap
    // stops all threads for a TLB flush: under load that, not the work, was the bottleneck.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("delivery-appserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DELIVERY_VERSION));

    QString error;
    const std::optional<appserver::program::Options> options =
        appserver::program::readOptions(QCoreApplication::arguments().mid(1), &error);
    // A wrong command line is exit 2, as every other refusal to start is.
    if (!options) return refuse(error + QStringLiteral("\nVeja delivery-appserver --help."), 2);
    if (options->help) {
        std::fputs(qPrintable(appserver::program::helpText()), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("delivery-appserver %s\n", DELIVERY_VERSION);
        return 0;
    }
    appserver::LogLevel logLevel = appserver::LogLevel::Info;
    appserver::parseLogLevel(options->logLevel, &logLevel);
    appserver::setLogLevel(logLevel);
    if (!appserver::initPasswords())
        return refuse(QStringLiteral("a libsodium não pôde ser iniciada"), 1);
    std::optional<appserver::DatabaseTarget> target =
        appserver::program::databaseTarget(*options, &error);
    if (!target) return refuse(error, 2);
    if (options->setUser) return appserver::program::setUserCommand(*target, *options->setUser);
    return appserver::program::runServer(app, *options, std::move(*target));
}
