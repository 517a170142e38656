// delivery-appserver: serves the remote module "Ate01300.rdmEspDelivery" over
// JSON-RPC 2.0, one JSON object per line, on TCP.

#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QThread>
#include <csignal>
#include <cstdio>

#include "database.h"
#include "log.h"
#include "server.h"
#include "workers.h"

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool parseListen(const QString& text, QHostAddress* address, quint16* port) {
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon >= 0 ? text.left(colon) : QStringLiteral("127.0.0.1");
    const QString portText = colon >= 0 ? text.mid(colon + 1) : text;
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    if (host.isEmpty() || host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    if (!ok || value > 65535 || !address->setAddress(host)) return false;
    *port = static_cast<quint16>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("delivery-appserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves Ate01300.rdmEspDelivery (GetCompanhia, GetDelivery) over JSON-RPC "
                       "2.0, one JSON object per line."));
    parser.addHelpOption();
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("SQLite file, or postgresql://user:password@host:port/dbname."),
        QStringLiteral("URL"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on; port 0 picks a free one."),
        QStringLiteral("ADDRESS:PORT"), QStringLiteral("127.0.0.1:21300"));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"), QStringLiteral("Worker threads (default: one per core)."),
        QStringLiteral("N"), QString::number(QThread::idealThreadCount()));
    parser.addOptions({databaseOption, listenOption, threadsOption});
    parser.process(app);

    if (!parser.isSet(databaseOption)) {
        std::fprintf(stderr, "delivery-appserver: --database URL is required\n");
        return 2;
    }
    QString error;
    const auto target = appserver::parseDatabaseUrl(parser.value(databaseOption), &error);
    if (!target) {
        std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(error));
        return 2;
    }
    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(listenOption), &address, &port)) {
        std::fprintf(stderr, "delivery-appserver: bad --listen value: %s\n",
                     qPrintable(parser.value(listenOption)));
        return 2;
    }
    bool threadsOk = false;
    const int threads = parser.value(threadsOption).toInt(&threadsOk);
    if (!threadsOk || threads < 1 || threads > 256) {
        std::fprintf(stderr, "delivery-appserver: bad --threads value\n");
        return 2;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("delivery-appserver: socketpair");
        return 1;
    }
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] {
        appserver::logLine(QStringLiteral("stopping"));
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (target->kind == appserver::DatabaseTarget::Kind::Sqlite) {
        appserver::prepareSqliteForThreads();
    }
    appserver::logLine(
        QStringLiteral("database %1, %2 worker threads").arg(target->printable).arg(threads));
    {
        // One trial connection, for the operator's sake: the server starts
        // either way and every call connects again if needed.
        const QString probe = QStringLiteral("appserver-probe");
        QString probeError;
        if (!appserver::openDatabase(*target, probe, true, &probeError)) {
            appserver::logLine(
                QStringLiteral("warning: database not reachable now: %1").arg(probeError));
        }
        QSqlDatabase::removeDatabase(probe);
    }

    appserver::WorkerPool pool(*target, threads);
    int status = 0;
    {
        appserver::Server server(pool);
        if (!server.listen(address, port, &error)) {
            std::fprintf(stderr, "delivery-appserver: cannot listen on %s: %s\n",
                         qPrintable(parser.value(listenOption)), qPrintable(error));
            pool.stop();
            return 1;
        }
        const QString where = server.address().protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2")
                                  : QStringLiteral("%1:%2");
        std::printf("listening %s\n",
                    qPrintable(where.arg(server.address().toString()).arg(server.port())));
        std::fflush(stdout);
        status = app.exec();
        server.shutdown();
        // Workers stop before the server goes: they post their replies to it.
        pool.stop();
    }
    appserver::logLine(QStringLiteral("stopped"));
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
