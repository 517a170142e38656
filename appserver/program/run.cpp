/*
 * Takes parsed options through to the process's exit status. databaseTarget builds the connection
 * target; runServer works out sizes and limits, loads TLS and reports, installs the signal
 * handlers and starts the worker pool; serve then opens the ports and runs the event loop until
 * something quits it. Signals reach that loop as bytes through a socket pair, where Stopper turns
 * them into a drain, and its draining flag is shared with the HTTP health answer. The signal pipe
 * must exist before serve, because Stopper watches it from construction.
 */
#include "run.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "appserver/db/health.h"
#include "appserver/db/sqldb.h"
#include "appserver/methods/reportpages.h"
#include "appserver/methods/reportrows.h"
#include "appserver/net/server.h"
#include "appserver/net/tls.h"
#include "appserver/net/workers.h"
#include "appserver/ops/httpendpoint.h"
#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"
#include "appserver/ops/notify.h"

namespace appserver::program {

namespace {

// Global because a signal handler receives nothing but the signal's number. The handler writes to
// [1] and Stopper reads from [0]; runServer closes both at the end.
int signalPipe[2] = {-1, -1};

// What a byte on the signal pipe asks for.
constexpr char kStopByte = 1;
// Different from kStopByte, so that one read returning several bytes can tell the two requests
// apart.
constexpr char kStallByte = 2;

// SIGTERM and SIGINT send the same byte. The result of the write is dropped, as a handler has no
// way to report it.
void onSignal(int number) {
    const char byte = number == SIGUSR2 ? kStallByte : kStopByte;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// The stop signals (SIGTERM, SIGINT) and the watchdog's trial (SIGUSR2, which stalls one I/O
// loop) arrive as bytes on signalPipe[0]; false when the pipe cannot be made.
bool catchStopSignals() {
    // Made before any handler is installed, so onSignal finds a real descriptor. On failure errno
    // is left for runServer's message.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    // A write to a connection the peer has closed then fails with EPIPE instead of killing the
    // whole process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Goes to stderr; stdout carries only the listening and http lines.
void say(const QString& message) {
    std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(message));
}

// Brackets keep an IPv6 address's colons apart from the port, as in [::1]:21300, the form
// parseAddress reads back.
QString shown(const QHostAddress& address, quint16 port) {
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                : QStringLiteral("%1:%2"))
        .arg(address.toString())
        .arg(port);
}

// The health and metrics port: /healthz says whether the server can serve (its database
// reachable, not draining), /metrics gives the counters.
HttpResponse serveHttp(const HttpRequest& request, const std::atomic<bool>& draining,
                       DatabaseCheck& database) {
    if (request.path == "/healthz") {
        // Asked before the database, so a draining server answers 503 whatever state the database
        // is in.
        if (draining) return {503, "servidor encerrando\n"};
        std::string reason;
        if (!database.reachable(&reason)) return {503, reason + "\n"};
        return {200, "ok\n"};
    }
    // Answered during a drain too, with the flag passed on to the counters' text.
    if (request.path == "/metrics")
        return {200, metrics::text(draining), "text/plain; version=0.0.4; charset=utf-8"};
    return {404, "not found\n"};
}

// Each client is a descriptor: the soft limit (often 1024) would refuse clients below the
// connection limit with "too many open files".
void raiseFileLimit(int wanted) {
    rlimit limit{};
    // A soft limit that is already high enough is left alone, so this never lowers it.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(wanted))
        return;
    // A process without privileges cannot go past the hard limit: wanting 1096 with a hard limit
    // of 1050 gives 1050. The start goes on even if the limit could not be raised.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// False only when the load as a whole fails, which ends the start. Definitions refused one by one
// are logged as warnings and the server goes on with the catalog.
bool loadReports(const QString& dir) {
    auto catalog = std::make_shared<ReportCatalog>();
    QString error;
    QStringList refused;
    if (!catalog->load(dir, &error, &refused)) {
        say(QStringLiteral("--reports: %1").arg(error));
        return false;
    }
    for (const QString& line : refused)
        logLine(LogLevel::Warning, QStringLiteral("aviso: ") + line);
    logLine(QStringLiteral("reports %1, %2 definitions").arg(dir).arg(catalog->size()));
    // The move comes last, since the log line above still reads the catalog's size. It is
    // installed before runServer creates the worker pool.
    installReportCatalog(std::move(catalog));
    return true;
}

// One trial connection, for the operator's sake: the server starts either way and every call
// connects again if needed.
bool probeDatabase(const DatabaseTarget& target) {
    // The connection is dropped as soon as it has been tested; the result only changes the wording
    // of the ready status.
    QString probeError;
    if (!openSqlConnection(target, true, &probeError)) {
        logLine(LogLevel::Warning,
                QStringLiteral("aviso: o banco de dados não está acessível agora (%1); cada "
                               "chamada tentará de novo")
                    .arg(probeError));
        return false;
    }
    return true;
}

// While it serves: systemd's watchdog pinged when every I/O loop and this one are alive, and
// the status line kept current.
class Liveness {
  public:
    Liveness(QCoreApplication& app, const WorkerPool& pool, QString serving)
        : pool_(pool), serving_(std::move(serving)) {
        // Without a watchdog period the timer is never started.
        if (const int ms = notify::watchdogMs(); ms > 0) {
            // Pinging at a quarter of the period leaves room for a late tick: 30000 ms gives a
            // ping every 7500. The minimum of 1 matters for periods under 4 ms, where the division
            // gives 0 and the timer would fire on every pass of the loop.
            watchdog_.setInterval(std::max(1, ms / 4));
            QObject::connect(&watchdog_, &QTimer::timeout, &app, [] { notify::pingWatchdog(); });
            watchdog_.start();
        }
        // Only prepared here; ready starts it, so no serving status goes out before the ports are
        // open.
        status_.setInterval(kStatusMs);
        QObject::connect(&status_, &QTimer::timeout, &app, [this] { update(); });
    }
    // Readiness is announced whether or not the database was reached; only the text differs.
    void ready(bool databaseReached) {
        notify::ready(
            line(databaseReached ? nullptr : "; database not reached yet, each call tries again")
                .toStdString());
        status_.start();
    }
    void stop() { status_.stop(); }

  private:
    // Serves both as the time between updates and as the age below which a database failure counts
    // as recent. The "last 10 s" in update's text has to change with it.
    static constexpr int kStatusMs = 10000;
    QString line(const char* database) const {
        return QStringLiteral("serving on %1, %2 clients%3")
            .arg(serving_)
            .arg(pool_.clients())
            .arg(database ? QString::fromLatin1(database) : QString());
    }
    void update() {
        const std::int64_t failed = metrics::lastDatabaseFailureMs();
        // A negative time stands for no failure so far.
        const bool recentFailure = failed >= 0 && metrics::nowMs() - failed < kStatusMs;
        notify::status(line(recentFailure ? "; a call found no database in the last 10 s" : nullptr)
                           .toStdString());
    }

    const WorkerPool& pool_;
    const QString serving_;
    QTimer watchdog_;
    QTimer status_;
};

// The stop: the first signal drains (no new clients, each served client gets the replies to
// what it sent), a second one or the drain's time running out ends it at once.
class Stopper {
  public:
    // catchStopSignals must have succeeded first, as notifier_ takes its descriptor here. A signal
    // that arrived earlier in the start is not lost: its byte waits in the socket until the event
    // loop runs.
    Stopper(QCoreApplication& app, Server& server, WorkerPool& pool, int drainTimeoutMs)
        : app_(app),
          server_(server),
          pool_(pool),
          drainTimeoutMs_(drainTimeoutMs),
          notifier_(signalPipe[0], QSocketNotifier::Read) {
        progress_.setInterval(1000);
        QObject::connect(&progress_, &QTimer::timeout, &app_, [this] {
            const QString line = QStringLiteral("draining: %1 clients left").arg(pool_.clients());
            logLine(line);
            notify::status(line.toStdString());
        });
        QObject::connect(&notifier_, &QSocketNotifier::activated, &app_, [this] { signalled(); });
    }
    // A reference, so that the HTTP handler sees the flag change after it was handed over.
    const std::atomic<bool>& draining() const { return draining_; }

  private:
    void signalled() {
        // Several signals may have piled up and come in one read. The code looks only for the
        // presence of each byte, so two stop signals read together start a single drain; anything
        // past 16 bytes wakes the notifier again.
        char bytes[16];
        const ssize_t n = ::read(signalPipe[0], bytes, sizeof bytes);
        // A failed read returns -1, which becomes an empty range and matches neither byte.
        char* const end = bytes + std::max<ssize_t>(n, 0);
        // Handled apart from the stop byte, so a read that holds both does both.
        if (std::find(bytes, end, kStallByte) != end) {
            logLine(LogLevel::Warning,
                    QStringLiteral("SIGUSR2: stalling an I/O thread's loop for good, so that the "
                                   "watchdog restarts the server"));
            notify::stallOneLoop();
        }
        if (std::find(bytes, end, kStopByte) == end) return;
        // Already draining, so this is the second request; quit makes app.exec return in serve.
        if (draining_) {
            logLine(LogLevel::Warning, QStringLiteral("second stop signal: stopping now, %1 "
                                                      "clients left")
                                           .arg(pool_.clients()));
            QCoreApplication::quit();
            return;
        }
        // Set before the server stops accepting, so /healthz is already answering 503 by then.
        draining_ = true;
        metrics::drainStarted();
        server_.stopAccepting();
        clock_.start();
        const QString line = QStringLiteral("stopping: draining %1 clients, at most %2 ms")
                                 .arg(pool_.clients())
                                 .arg(drainTimeoutMs_);
        logLine(line);
        notify::stopping(line.toStdString());
        progress_.start();
        // Counted from the first signal. With a timeout of 0 it fires as soon as the loop gets
        // back to its events. It is not cancelled when the drain finishes early, since the loop is
        // ending by then.
        QTimer::singleShot(drainTimeoutMs_, &app_, [this] {
            logLine(LogLevel::Warning,
                    QStringLiteral("drain timed out: stopping now, %1 clients left")
                        .arg(pool_.clients()));
            QCoreApplication::quit();
        });
        // The callback only queues the work on app_'s thread, so logging and quitting happen in
        // the main loop whichever thread the pool calls from. Queuing also puts quit after
        // signalled has returned, should the pool already be empty.
        pool_.drain([this] {
            QMetaObject::invokeMethod(
                &app_,
                [this] {
                    logLine(
                        QStringLiteral("drained in %1 ms: no client left").arg(clock_.elapsed()));
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        });
    }

    QCoreApplication& app_;
    Server& server_;
    WorkerPool& pool_;
    const int drainTimeoutMs_;
    // Written on the event loop and read by the HTTP handler; atomic, so the handler may run on
    // another thread.
    std::atomic<bool> draining_{false};
    QElapsedTimer clock_;
    QTimer progress_;
    QSocketNotifier notifier_;
};

// Listens and serves until stopped; the exit status.
int serve(QCoreApplication& app, const Options& options, const DatabaseTarget& target,
          WorkerPool& pool, const Server::Limits& limits, bool databaseReached) {
    Server server(pool, limits);
    QString error;
    if (!server.listen(options.listen.host, options.listen.port, &error)) {
        say(QStringLiteral("não foi possível atender em %1: %2").arg(options.listen.text, error));
        return 1;
    }
    // Taken from the server and not from the options, because --listen with port 0 leaves the
    // choice to the system. Flushed right after printing, since stdout is buffered when it is a
    // pipe and a parent process waiting for the line would not see it.
    const QString listening = shown(server.address(), server.port());
    std::printf("listening %s\n", qPrintable(listening));
    std::fflush(stdout);
    Liveness liveness(app, pool, listening);

    metrics::setConnectionsSource([&pool] { return pool.clients(); });
    Stopper stopper(app, server, pool, options.drainTimeoutMs);
    DatabaseCheck databaseCheck(target);
    // Declared after stopper and databaseCheck, so it is destroyed before them; its handler holds
    // references to both.
    HttpEndpoint http;
    if (options.http) {
        std::string httpError;
        if (!http.listen(options.http->host.toString().toStdString(), options.http->port,
                         &httpError)) {
            say(QStringLiteral("não foi possível atender em --http %1: %2")
                    .arg(options.http->text, QString::fromStdString(httpError)));
            // The main port is already open at this point, so it is shut down before giving up.
            server.shutdown();
            return 1;
        }
        if (!http.start(
                [&](const HttpRequest& request) {
                    return serveHttp(request, stopper.draining(), databaseCheck);
                },
                &httpError)) {
            say(QStringLiteral("não foi possível atender em --http %1: %2")
                    .arg(options.http->text, QString::fromStdString(httpError)));
            server.shutdown();
            return 1;
        }
        // The host is the one asked for, but the port comes from the endpoint, because port 0 may
        // have been given.
        const QString line = shown(options.http->host, http.port());
        std::printf("http %s\n", qPrintable(line));
        std::fflush(stdout);
        logLine(QStringLiteral("http %1: /healthz, /metrics").arg(line));
    }
    // Ready once both ports listen: a unit ordered after this one finds them open.
    liveness.ready(databaseReached);
    // Blocks until Stopper calls quit, which gives a status of 0.
    const int status = app.exec();
    liveness.stop();
    // Stopped before the server and while the objects its handler uses are still alive.
    http.stop();
    server.shutdown();
    return status;
}

}  // namespace

// Parses the URL, adds the password from its file and copies the two waits. Returns null with the
// error filled in when one of these fails. The number of connections is left to runServer, which
// knows the number of threads.
std::optional<DatabaseTarget> databaseTarget(const Options& options, QString* error) {
    std::optional<DatabaseTarget> target = parseDatabaseUrl(options.database, error);
    if (!target) return std::nullopt;
    if (!target->password.isEmpty()) {
        *error = QStringLiteral(
            "a URL de --database não pode levar a senha, que ficaria à vista na lista de "
            "processos: tire-a da URL e grave-a num arquivo dado em --database-password-file "
            "ARQUIVO, ou use PGPASSWORD, PGPASSFILE ou ~/.pgpass");
        return std::nullopt;
    }
    if (!options.databasePasswordFile.isEmpty()) {
        // The file is read before the database's kind is checked, so an unreadable file is the
        // error reported even for SQLite.
        if (!readPasswordFile(options.databasePasswordFile, &target->password, error))
            return std::nullopt;
        if (target->kind != DatabaseTarget::Kind::Postgres) {
            *error = QStringLiteral("--database-password-file vale só para um banco PostgreSQL");
            return std::nullopt;
        }
    }
    target->lockTimeoutMs = options.lockTimeoutMs;
    target->connectionWaitMs = options.dbWaitMs;
    return target;
}

// Returns 2 when the certificate or the reports cannot be loaded, 1 when the signals or a port
// fail, and otherwise the event loop's status. The target is a copy, because its connection count
// is filled in here.
int runServer(QCoreApplication& app, const Options& options, DatabaseTarget target) {
    // With 16 cores and neither --threads nor --db-connections, this gives 16 threads, then 8
    // connections for PostgreSQL or 16 + kSignInThreads for SQLite.
    const int threads = options.threads > 0 ? options.threads : QThread::idealThreadCount();
    // SQLite's connections cost the database nothing: one per thread and sign-in checker, as
    // many as can be busy at once. PostgreSQL's are counted against max_connections.
    target.connections = options.dbConnections > 0 ? options.dbConnections
                         : target.kind == DatabaseTarget::Kind::Sqlite
                             ? threads + WorkerPool::kSignInThreads
                             : std::min(threads, 8);
    Server::Limits limits;
    limits.maxClients = options.maxConnections;
    limits.idleTimeoutMs = options.idleTimeoutMs;
    limits.signInTimeoutMs = options.signInTimeoutMs;
    limits.maxPerAddress = options.maxPerAddress;
    limits.proxyProtocol = options.proxyProtocol;
    limits.proxyFrom = options.proxyFrom;
    limits.signInRequired = options.signInRequired;
    // The first line of the log, before anything else the server says.
    if (!limits.signInRequired) {
        logLine(LogLevel::Warning,
                QStringLiteral("aviso: --auth none: atendendo sem entrada de usuário, sem senha e "
                               "sem trava de filial; só para desenvolvimento e demonstração"));
    }
    // With the default limit and 8 threads this asks for 1024 + 8 + 64 = 1096 descriptors, plus
    // the HTTP endpoint's own clients when --http is given.
    raiseFileLimit(limits.maxClients + threads + 64 +
                   (options.http ? static_cast<int>(HttpEndpoint::kMaxClients) : 0));
    // From MiB to bytes: 256 becomes 268435456. The cast comes before the shift because the
    // default total, 2048 << 20, is 2 to the 31st and does not fit in an int.
    setSpoolCaps({static_cast<std::size_t>(options.spoolPerUserMiB) << 20,
                  static_cast<std::size_t>(options.spoolTotalMiB) << 20});

    // Declared before the pool, which gets only a raw pointer, so the context is destroyed after
    // it.
    std::unique_ptr<TlsContext> tls;
    // Testing the certificate alone is enough, since readOptions refuses one without its key.
    if (!options.tlsCert.isEmpty()) {
        std::string tlsError;
        tls = TlsContext::load(options.tlsCert.toStdString(), options.tlsKey.toStdString(),
                               &tlsError);
        if (!tls) {
            say(QString::fromStdString(tlsError));
            return 2;
        }
    }
    if (!options.reports.isEmpty() && !loadReports(options.reports)) return 2;
    // From here on a stop signal no longer kills the process: it waits in the pipe until serve
    // runs the event loop, which then drains.
    if (!catchStopSignals()) {
        say(QStringLiteral("não foi possível preparar os sinais de parada: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    // Done before probeDatabase opens the first connection.
    if (target.kind == DatabaseTarget::Kind::Sqlite) {
        prepareSqliteForThreads();
    } else {
        preparePostgresSessions();
    }
    logLine(QStringLiteral("database %1, %2 I/O threads, at most %3 database connections")
                .arg(target.printable)
                .arg(threads)
                .arg(target.connections));
    notify::status("opening the database");
    const bool databaseReached = probeDatabase(target);

    WorkerPool pool(target, threads);
    // Given before serve opens the port, so the first client already finds it; null means
    // connections without TLS.
    pool.setTls(tls.get());
    if (tls)
        logLine(QStringLiteral("TLS only (1.2 or later), certificate %1").arg(options.tlsCert));
    const int status = serve(app, options, target, pool, limits, databaseReached);
    // serve has shut its Server down and destroyed it by now, so nothing there still refers to the
    // pool when it stops.
    pool.stop();
    logLine(QStringLiteral("stopped"));
    // The last log line is written above; the signal pipe is closed only after Stopper and its
    // notifier have gone with serve.
    flushLog();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}

}  // namespace appserver::program
