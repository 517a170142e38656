// delivery-appserver: serves the remote module "Ate01300.rdmEspDelivery" over
// JSON-RPC 2.0, one JSON object per line, on TCP.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "database.h"
#include "log.h"
#include "server.h"
#include "tls.h"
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

// Each client is a descriptor: the soft limit (often 1024) would refuse clients below the
// connection limit with "too many open files".
void raiseFileLimit(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(wanted))
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    // Replies of a few megabytes would otherwise each get their own mapping, and every unmap
    // stops all threads for a TLB flush: under load that, not the work, was the bottleneck.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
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
        QStringLiteral("threads"),
        QStringLiteral("I/O threads, each with its own clients and database connection "
                       "(default: one per core)."),
        QStringLiteral("N"), QString::number(QThread::idealThreadCount()));
    const QCommandLineOption maxConnectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Clients served at once; more are told so and closed (default 1024)."),
        QStringLiteral("N"), QStringLiteral("1024"));
    const QCommandLineOption idleTimeoutOption(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Milliseconds a client may go without a whole request before it is closed "
                       "(default 600000, ten minutes)."),
        QStringLiteral("MS"), QStringLiteral("600000"));
    const QCommandLineOption lockTimeoutOption(
        QStringLiteral("lock-timeout"),
        QStringLiteral("Milliseconds a query waits for a lock held by another session before it "
                       "fails (default 5000)."),
        QStringLiteral("MS"), QStringLiteral("5000"));
    const QCommandLineOption tlsCertOption(
        QStringLiteral("tls-cert"),
        QStringLiteral("Serve only TLS (1.2 or later) with this certificate (PEM, the server's "
                       "then any intermediate ones); needs --tls-key."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(
        QStringLiteral("tls-key"),
        QStringLiteral("The certificate's private key (PEM, without a password)."),
        QStringLiteral("FILE"));
    parser.addOptions({databaseOption, listenOption, threadsOption, maxConnectionsOption,
                       idleTimeoutOption, lockTimeoutOption});
    parser.addOptions({tlsCertOption, tlsKeyOption});
    parser.process(app);

    if (!parser.isSet(databaseOption)) {
        std::fprintf(stderr, "delivery-appserver: --database URL is required\n");
        return 2;
    }
    QString error;
    auto target = appserver::parseDatabaseUrl(parser.value(databaseOption), &error);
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

    const auto positive = [&parser](const QCommandLineOption& option, int max, int* value) {
        bool ok = false;
        *value = parser.value(option).toInt(&ok);
        if (ok && *value >= 1 && *value <= max) return true;
        std::fprintf(stderr, "delivery-appserver: bad --%s value\n",
                     qPrintable(option.names().constFirst()));
        return false;
    };
    appserver::Server::Limits limits;
    if (!positive(maxConnectionsOption, 100000, &limits.maxClients) ||
        !positive(idleTimeoutOption, 86400000, &limits.idleTimeoutMs) ||
        !positive(lockTimeoutOption, 3600000, &target->lockTimeoutMs)) {
        return 2;
    }
    raiseFileLimit(limits.maxClients + threads + 64);

    std::unique_ptr<appserver::TlsContext> tls;
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption)) {
        std::fprintf(stderr,
                     "delivery-appserver: --tls-cert e --tls-key vão juntos: informe o "
                     "certificado do servidor e a sua chave privada.\n");
        return 2;
    }
    if (parser.isSet(tlsCertOption)) {
        std::string tlsError;
        tls = appserver::TlsContext::load(parser.value(tlsCertOption).toStdString(),
                                          parser.value(tlsKeyOption).toStdString(), &tlsError);
        if (!tls) {
            std::fprintf(stderr, "delivery-appserver: %s\n", tlsError.c_str());
            return 2;
        }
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
        QStringLiteral("database %1, %2 I/O threads").arg(target->printable).arg(threads));
    {
        // One trial connection, for the operator's sake: the server starts
        // either way and every call connects again if needed.
        const QString probe = QStringLiteral("appserver-probe");
        QString probeError;
        if (!appserver::openDatabase(*target, probe, true, &probeError)) {
            appserver::logLine(
                QStringLiteral(
                    "aviso: o banco de dados não está acessível agora (%1); cada chamada "
                    "tentará de novo")
                    .arg(probeError));
        }
        QSqlDatabase::removeDatabase(probe);
    }

    appserver::WorkerPool pool(*target, threads);
    pool.setTls(tls.get());
    if (tls) {
        appserver::logLine(QStringLiteral("TLS only (1.2 or later), certificate %1")
                               .arg(parser.value(tlsCertOption)));
    }
    int status = 0;
    {
        appserver::Server server(pool, limits);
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
        pool.stop();
    }
    appserver::logLine(QStringLiteral("stopped"));
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
