// delivery-appserver: serves the remote modules "Ate01300.rdmEspDelivery" and "Report" over
// JSON-RPC 2.0, one JSON object per line, on TCP.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "appserver/db/database.h"
#include "appserver/db/health.h"
#include "appserver/db/sqldb.h"
#include "appserver/methods/reportrows.h"
#include "appserver/net/server.h"
#include "appserver/net/tls.h"
#include "appserver/net/workers.h"
#include "appserver/ops/httpendpoint.h"
#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"
#include "appserver/users/password.h"
#include "appserver/users/users.h"

namespace {

// The signal handler writes to [1] and the event loop reads from [0]. It is global because a
// handler gets no argument through which main could pass it, and main must fill it before
// installing the handler.
int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Splits at the last colon, so that an IPv6 address keeps its own: "[::1]:8080" gives the host
// "::1" and the port 8080, and "8080" alone gives 127.0.0.1. The host must be a literal address or
// localhost, since no name is looked up. *port is written only on success.
bool parseListen(const QString& text, QHostAddress* address, quint16* port) {
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon >= 0 ? text.left(colon) : QStringLiteral("127.0.0.1");
    const QString portText = colon >= 0 ? text.mid(colon + 1) : text;
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    if (host.isEmpty() || host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    // The port is tested first, so a bad one leaves *address untouched.
    if (!ok || value > 65535 || !address->setAddress(host)) return false;
    *port = static_cast<quint16>(value);
    return true;
}

// The health and metrics port: /healthz says whether the server can serve (its database
// reachable, not draining), /metrics gives the counters.
std::string serveHttp(const appserver::HttpRequest& request, const std::atomic<bool>& draining,
                      appserver::DatabaseCheck& database) {
    // HEAD goes through the same branches as GET and so gets the same status; the flag only tells
    // httpResponse which of the two it answers.
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head)
        return appserver::httpResponse("405 Method Not Allowed", "use GET\n", false);
    if (request.path == "/healthz") {
        // Draining is tested before the database: a server on its way out reports itself
        // unavailable even when its database can be reached, so that a balancer polling this path
        // sends its clients elsewhere.
        if (draining)
            return appserver::httpResponse("503 Service Unavailable", "servidor encerrando\n",
                                           head);
        std::string reason;
        if (!database.reachable(&reason))
            return appserver::httpResponse("503 Service Unavailable", reason + "\n", head);
        return appserver::httpResponse("200 OK", "ok\n", head);
    }
    if (request.path == "/metrics") {
        return appserver::httpResponse("200 OK", appserver::metrics::text(draining), head,
                                       "text/plain; version=0.0.4; charset=utf-8");
    }
    return appserver::httpResponse("404 Not Found", "not found\n", head);
}

// Each client is a descriptor: the soft limit (often 1024) would refuse clients below the
// connection limit with "too many open files".
void raiseFileLimit(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(wanted))
        return;
    // The soft limit may go no higher than the hard one: 5000 wanted under a hard limit of 4096
    // gives 4096. A soft limit that is already high enough has returned above and is never
    // lowered.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// One line of standard input, without its line end; typed without echo at a terminal.
QString readPasswordLine(const QString& login) {
    termios saved{};
    // When input comes from a file or a pipe there is no prompt and no change of terminal mode, so
    // a script can feed the password.
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "Senha de %s: ", qPrintable(login));
        std::fflush(stderr);
        termios quiet = saved;
        // Only the echo goes off. The terminal still works line by line, so backspace corrects the
        // password as usual.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // c is an int so that EOF stays distinct from the byte 0xFF. The end of input ends the line
    // too, so a file without a final newline works.
    for (int c; (c = std::getchar()) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the password was not echoed either, so without this the next
        // message would follow the prompt on the same line.
        std::fputc('\n', stderr);
    }
    // A file with CRLF line ends would otherwise make the carriage return part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const QString password = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

}  // namespace

// Runs in stages whose order matters: options are parsed and checked, --set-user does its work and
// returns, signals and the database library are prepared, and only then do the pool, the server
// and the HTTP endpoint start. The event loop then runs until a stop signal leads to quit(). A
// refused option returns 2; a failure of libsodium, of the socket pair or of listening returns 1.
int main(int argc, char** argv) {
    // Replies of a few megabytes would otherwise each get their own mapping, and every unmap
    // stops all threads for a TLB flush: under load that, not the work, was the bottleneck.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("delivery-appserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DELIVERY_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves Ate01300.rdmEspDelivery (GetCompanhia, GetDelivery) and Report "
                       "(GetRows, GetLookup) over JSON-RPC 2.0, one JSON object per line."));
    parser.addHelpOption();
    parser.addVersionOption();
    // In the order --help lists them; an option without a value name is a switch.
    const struct {
        const char* name;
        const char* valueName;
        // With null here, value() is empty unless the option is given; the loop over the whole
        // numbers relies on that to keep a default worked out in code.
        const char* defaultValue;
        const char* description;
    } options[] = {
        {"database", "URL", nullptr,
         "SQLite file, or postgresql://user@host:port/dbname (no password in it: see "
         "--database-password-file)."},
        {"listen", "ADDRESS:PORT", "127.0.0.1:21300",
         "Address and port to listen on; port 0 picks a free one."},
        {"threads", "N", nullptr,
         "I/O threads, each with its own clients and database connection (default: one per "
         "core)."},
        {"max-connections", "N", "1024",
         "Clients served at once; more are told so and closed (default 1024)."},
        {"idle-timeout", "MS", "600000",
         "Milliseconds a client may go without a whole request before it is closed (default "
         "600000, ten minutes)."},
        {"lock-timeout", "MS", "5000",
         "Milliseconds a query waits for a lock held by another session before it fails "
         "(default 5000)."},
        {"db-connections", "N", nullptr,
         "Database connections open at once, shared by all threads (default: threads + 2 on "
         "SQLite, the smaller of threads and 8 on PostgreSQL)."},
        {"db-wait", "MS", "5000",
         "Milliseconds a call waits for a database connection to come free before it fails "
         "(default 5000)."},
        {"tls-cert", "FILE", nullptr,
         "Serve only TLS (1.2 or later) with this certificate (PEM, the server's then any "
         "intermediate ones); needs --tls-key."},
        {"tls-key", "FILE", nullptr, "The certificate's private key (PEM, without a password)."},
        // Users and sign-in.
        {"auth", "MODE", "password",
         "password (default): every method needs a signed-in user; none: served without users, "
         "for development and demos on a loopback address only."},
        {"signin-timeout", "MS", "10000",
         "Milliseconds a client may stay connected without signing in (default 10000)."},
        {"max-per-address", "N", "64", "Clients served at once from one address (default 64)."},
        {"set-user", "LOGIN", nullptr,
         "Creates or changes the user LOGIN, with the password read from standard input, and "
         "exits."},
        {"branch", "CODE", nullptr, "With --set-user: the user's branch."},
        {"locked", nullptr, nullptr, "With --set-user: the user may see only their own branch."},
        {"name", "TEXT", nullptr, "With --set-user: the user's full name."},
        {"inactive", nullptr, nullptr, "With --set-user: the user may not sign in."},
        // Report definitions that signed-in desks may run (Report.GetRows, Report.GetLookup).
        {"reports", "DIR", nullptr,
         "Folder of the report definitions (*.report.json) the server runs."},
        // The database's password never on the command line, where every user's ps shows it.
        {"database-password-file", "FILE", nullptr,
         "File whose first line is the PostgreSQL password (otherwise libpq's PGPASSWORD, "
         "PGPASSFILE or ~/.pgpass)."},
        // Operations: stopping, health, the log, a balancer in front.
        {"drain-timeout", "MS", "10000",
         "On SIGTERM, milliseconds the clients get to receive the replies to what they sent "
         "before the server exits (default 10000; 0: at once)."},
        {"http", "ADDRESS:PORT", nullptr,
         "Serves GET /healthz and GET /metrics on this address and port (a port alone: on "
         "127.0.0.1). Off unless given."},
        {"log-level", "LEVEL", "info", "info (default), warning (no per-call lines) or error."},
        {"proxy-protocol", nullptr, nullptr,
         "Every connection starts with a load balancer's PROXY header (v1 or v2), which gives "
         "the client's address."},
    };
    for (const auto& o : options) {
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(o.name), QString::fromUtf8(o.description),
                               o.valueName ? QString::fromLatin1(o.valueName) : QString(),
                               o.defaultValue ? QString::fromLatin1(o.defaultValue) : QString()));
    }
    const auto isSet = [&parser](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&parser](const char* name) { return parser.value(QLatin1String(name)); };
    // A wrong command line is exit 2, as every other refusal to start is.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "delivery-appserver: %s\n%s", qPrintable(parser.errorText()),
                     "Veja delivery-appserver --help.\n");
        return 2;
    }
    // parse() only records these two, where QCommandLineParser::process() would act on them and
    // would also exit with 1 on a wrong option. showHelp and showVersion end the process, so
    // nothing below runs and --database is not asked for.
    if (isSet("help")) parser.showHelp(0);
    if (isSet("version")) parser.showVersion();
    appserver::LogLevel logLevel = appserver::LogLevel::Info;
    if (!appserver::parseLogLevel(value("log-level"), &logLevel)) {
        std::fprintf(stderr, "delivery-appserver: --log-level aceita info, warning ou error\n");
        return 2;
    }
    // Set before the first logLine call, so that the chosen level holds for the lines of the start
    // as well.
    appserver::setLogLevel(logLevel);
    // Comes ahead of --set-user and of the server's sign-in, since both deal with passwords.
    if (!appserver::initPasswords()) {
        std::fprintf(stderr, "delivery-appserver: a libsodium não pôde ser iniciada\n");
        return 1;
    }

    if (!isSet("database")) {
        std::fprintf(stderr, "delivery-appserver: --database URL is required\n");
        return 2;
    }
    QString error;
    auto target = appserver::parseDatabaseUrl(value("database"), &error);
    if (!target) {
        std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(error));
        return 2;
    }
    // Has to come before --database-password-file is read: that fills the same field, and
    // afterwards a password from the URL could not be told from one out of the file.
    if (!target->password.isEmpty()) {
        std::fprintf(stderr,
                     "delivery-appserver: a URL de --database não pode levar a senha, que ficaria "
                     "à vista na lista de processos: tire-a da URL e grave-a num arquivo dado em "
                     "--database-password-file ARQUIVO, ou use PGPASSWORD, PGPASSFILE ou "
                     "~/.pgpass\n");
        return 2;
    }
    if (isSet("database-password-file")) {
        const QString file = value("database-password-file");
        QString problem;
        if (!appserver::readPasswordFile(file, &target->password, &problem)) {
            std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(problem));
            return 2;
        }
        if (target->kind != appserver::DatabaseTarget::Kind::Postgres) {
            std::fprintf(stderr,
                         "delivery-appserver: --database-password-file vale só para um banco "
                         "PostgreSQL\n");
            return 2;
        }
    }
    // A one-off run that ends here, before any port is opened. What setUser returns becomes the
    // exit status, and its message goes to stderr whatever the outcome.
    if (isSet("set-user")) {
        appserver::UserChange change;
        change.login = value("set-user");
        change.branch = value("branch");
        change.locked = isSet("locked");
        // Switches left out are passed on as values too: without --inactive the user is set active
        // and without --locked not locked. The name differs, being filled in only when --name is
        // given.
        change.active = !isSet("inactive");
        if (isSet("name")) change.name = value("name");
        QString message;
        // Standard input is read only when a branch was given; without one nobody is prompted and
        // setUser gets an empty password.
        const int written =
            change.branch.isEmpty()
                ? appserver::setUser(*target, change, QString(), &message)
                : appserver::setUser(*target, change, readPasswordLine(change.login), &message);
        std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(message));
        return written;
    }

    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(value("listen"), &address, &port)) {
        std::fprintf(stderr, "delivery-appserver: bad --listen value: %s\n",
                     qPrintable(value("listen")));
        return 2;
    }
    // The whole-number options: each in its range, or the program refuses to start.
    int threads = QThread::idealThreadCount(), dbConnections = 0, drainTimeoutMs = 0;
    // Filled in pieces: the numbers by the loop below, proxyProtocol and signInRequired on their
    // own. The Server must get it only after all of these are set.
    appserver::Server::Limits limits;
    const struct {
        const char* name;
        // Both ends are allowed: --threads accepts 1 and 256 and refuses 0 and 257.
        int min, max;
        int* value;  // keeps its value when the option has no default and is not given
    } wholes[] = {
        {"threads", 1, 256, &threads},
        {"max-connections", 1, 100000, &limits.maxClients},
        {"idle-timeout", 1, 86400000, &limits.idleTimeoutMs},
        {"lock-timeout", 1, 3600000, &target->lockTimeoutMs},
        {"db-wait", 1, 3600000, &target->connectionWaitMs},
        {"db-connections", 1, 10000, &dbConnections},
        {"signin-timeout", 1, 3600000, &limits.signInTimeoutMs},
        {"max-per-address", 1, 100000, &limits.maxPerAddress},
        {"drain-timeout", 0, 3600000, &drainTimeoutMs},
    };
    for (const auto& w : wholes) {
        const QString text = value(w.name);
        // Not given and without a default: threads keeps the ideal count, and dbConnections stays
        // 0, which below means that the program chooses. On PostgreSQL 16 threads then get 8
        // connections and 4 threads get 4. An option given with an empty value, as in --threads=,
        // does not stop here and is refused, because toInt fails on empty text.
        if (text.isEmpty() && !isSet(w.name)) continue;
        bool ok = false;
        // toInt also reports failure for a number that does not fit an int, so 99999999999 is
        // refused and not wrapped into the range.
        const int number = text.toInt(&ok);
        if (!ok || number < w.min || number > w.max) {
            std::fprintf(stderr, "delivery-appserver: bad --%s value\n", w.name);
            return 2;
        }
        *w.value = number;
    }
    // SQLite's connections cost the database nothing: one per thread and sign-in checker, as
    // many as can be busy at once. PostgreSQL's are counted against max_connections.
    target->connections = dbConnections > 0 ? dbConnections
                          : target->kind == appserver::DatabaseTarget::Kind::Sqlite
                              ? threads + appserver::WorkerPool::kSignInThreads
                              : std::min(threads, 8);
    QHostAddress httpAddress;
    quint16 httpPort = 0;
    if (isSet("http") && !parseListen(value("http"), &httpAddress, &httpPort)) {
        std::fprintf(stderr, "delivery-appserver: bad --http value: %s\n",
                     qPrintable(value("http")));
        return 2;
    }
    limits.proxyProtocol = isSet("proxy-protocol");
    const QString auth = value("auth");
    if (auth != QLatin1String("password") && auth != QLatin1String("none")) {
        std::fprintf(stderr, "delivery-appserver: --auth aceita password ou none, não %s\n",
                     qPrintable(auth));
        return 2;
    }
    // The option defaults to password, so sign-in is switched off only when none is asked for by
    // name.
    limits.signInRequired = auth == QLatin1String("password");
    if (!limits.signInRequired && !address.isLoopback()) {
        std::fprintf(stderr,
                     "delivery-appserver: --auth none só é aceito num endereço local (loopback, "
                     "como 127.0.0.1); %s é alcançável pela rede. Crie usuários com --set-user "
                     "e sirva com entrada de usuário.\n",
                     qPrintable(address.toString()));
        return 2;
    }
    // The first line of the log, before anything else the server says.
    if (!limits.signInRequired) {
        appserver::logLine(
            appserver::LogLevel::Warning,
            QStringLiteral(
                "aviso: --auth none: atendendo sem entrada de usuário, sem senha e sem trava de "
                "filial; só para desenvolvimento e demonstração"));
    }
    // Waits until both numbers are final. The default 1024 clients with 8 threads ask for 1096
    // descriptors.
    raiseFileLimit(limits.maxClients + threads + 64);

    // Stays null without --tls-cert. The pool gets only the bare pointer, so this owner is
    // declared before the pool and is therefore destroyed after it.
    std::unique_ptr<appserver::TlsContext> tls;
    // Unequal means that exactly one of the two was given. Past this test, looking at --tls-cert
    // alone is enough.
    if (isSet("tls-cert") != isSet("tls-key")) {
        std::fprintf(stderr,
                     "delivery-appserver: --tls-cert e --tls-key vão juntos: informe o "
                     "certificado do servidor e a sua chave privada.\n");
        return 2;
    }
    if (isSet("tls-cert")) {
        std::string tlsError;
        tls = appserver::TlsContext::load(value("tls-cert").toStdString(),
                                          value("tls-key").toStdString(), &tlsError);
        if (!tls) {
            std::fprintf(stderr, "delivery-appserver: %s\n", tlsError.c_str());
            return 2;
        }
    }
    if (isSet("reports")) {
        auto catalog = std::make_shared<appserver::ReportCatalog>();
        QStringList refused;
        // Two grades of failure: false ends the program with 2, while the lines collected in
        // refused are only logged as warnings and the start goes on.
        if (!catalog->load(value("reports"), &error, &refused)) {
            std::fprintf(stderr, "delivery-appserver: --reports: %s\n", qPrintable(error));
            return 2;
        }
        for (const QString& line : refused)
            appserver::logLine(appserver::LogLevel::Warning, QStringLiteral("aviso: ") + line);
        appserver::logLine(QStringLiteral("reports %1, %2 definitions")
                               .arg(value("reports"))
                               .arg(catalog->size()));
        // Installed before the pool and the server exist, so the catalog is in place when the
        // first client connects. The move leaves catalog empty, which is why its size is logged
        // before.
        appserver::installReportCatalog(std::move(catalog));
    }

    // Must come before the handlers are installed, or a signal would make them write to descriptor
    // -1. SOCK_CLOEXEC keeps both ends out of any program this process might execute.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("delivery-appserver: socketpair");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // From here on a stop signal no longer kills the process. Its byte waits in the socket until
    // app.exec() runs, so a signal that comes during the start begins the drain as soon as the
    // loop turns.
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a client that has gone then fails with EPIPE, an error of that one connection,
    // where the default action would end the whole server.
    std::signal(SIGPIPE, SIG_IGN);

    // Comes before the trial connection and before the pool is built, so that the preparation is
    // done by the time the first connection is opened.
    if (target->kind == appserver::DatabaseTarget::Kind::Sqlite) {
        appserver::prepareSqliteForThreads();
    } else {
        appserver::preparePostgresSessions();
    }
    appserver::logLine(QStringLiteral("database %1, %2 I/O threads, at most %3 database "
                                      "connections")
                           .arg(target->printable)
                           .arg(threads)
                           .arg(target->connections));
    {
        // One trial connection, for the operator's sake: the server starts
        // either way and every call connects again if needed.
        QString probeError;
        if (!appserver::openSqlConnection(*target, true, &probeError)) {
            appserver::logLine(
                appserver::LogLevel::Warning,
                QStringLiteral(
                    "aviso: o banco de dados não está acessível agora (%1); cada chamada "
                    "tentará de novo")
                    .arg(probeError));
        }
    }

    // Declared outside the server's block, because the server and several lambdas in that block
    // refer to it: it has to be there until the last of them is gone.
    appserver::WorkerPool pool(*target, threads);
    // Set before the server listens, so that no client can connect before the pool knows whether
    // to use TLS.
    pool.setTls(tls.get());
    if (tls) {
        appserver::logLine(
            QStringLiteral("TLS only (1.2 or later), certificate %1").arg(value("tls-cert")));
    }
    int status = 0;
    {
        appserver::Server server(pool, limits);
        if (!server.listen(address, port, &error)) {
            std::fprintf(stderr, "delivery-appserver: cannot listen on %s: %s\n",
                         qPrintable(value("listen")), qPrintable(error));
            // Listening failed, so there is no server to shut down and only the pool is stopped.
            pool.stop();
            return 1;
        }
        // Brackets keep the colons of an IPv6 address apart from the one before the port:
        // [::1]:21300.
        const QString where = server.address().protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2")
                                  : QStringLiteral("%1:%2");
        std::printf("listening %s\n",
                    qPrintable(where.arg(server.address().toString()).arg(server.port())));
        // Standard output is buffered in blocks when it goes to a pipe, so without the flush a
        // program waiting for this line would not get it.
        std::fflush(stdout);

        std::atomic<bool> draining{false};
        // The source keeps a reference to pool, so the metrics text must not be asked for once the
        // pool is gone; for /metrics, http.stop() below sees to that.
        appserver::metrics::setConnectionsSource([&pool] { return pool.clients(); });
        appserver::DatabaseCheck databaseCheck(*target);
        // Declared after draining and databaseCheck, which its handler uses by reference: objects
        // are destroyed in reverse order, so the endpoint goes before them.
        appserver::HttpEndpoint http;
        if (isSet("http")) {
            std::string httpError;
            if (!http.listen(httpAddress.toString().toStdString(), httpPort, &httpError)) {
                std::fprintf(stderr, "delivery-appserver: cannot listen on --http %s: %s\n",
                             qPrintable(value("http")), httpError.c_str());
                // The server is listening by now, so it is shut down before the pool is stopped,
                // in the same order as at the normal end.
                server.shutdown();
                pool.stop();
                return 1;
            }
            http.start([&](const appserver::HttpRequest& request) {
                return serveHttp(request, draining, databaseCheck);
            });
            const QString shown = httpAddress.protocol() == QAbstractSocket::IPv6Protocol
                                      ? QStringLiteral("[%1]:%2")
                                      : QStringLiteral("%1:%2");
            // As in the listening line, the port is the one really bound.
            const QString line = shown.arg(httpAddress.toString()).arg(http.port());
            std::printf("http %s\n", qPrintable(line));
            std::fflush(stdout);
            appserver::logLine(QStringLiteral("http %1: /healthz, /metrics").arg(line));
        }

        // The first SIGTERM drains; a second one, or the drain's time running out, ends it.
        QElapsedTimer drainClock;
        // Started by the first stop signal; it then logs once a second how many clients are left,
        // until the loop ends.
        QTimer drainProgress;
        drainProgress.setInterval(1000);
        QObject::connect(&drainProgress, &QTimer::timeout, &app, [&pool] {
            appserver::logLine(QStringLiteral("draining: %1 clients left").arg(pool.clients()));
        });
        // Turns the handler's byte into an ordinary event of the main loop, where logging,
        // allocating and calling Qt are allowed, which they are not inside a signal handler.
        QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
            char bytes[16];
            // Takes up to 16 bytes at once, so signals that arrived before the loop got here count
            // as one. The bytes have to be read: while some are left, the notifier fires again.
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], bytes, sizeof bytes);
            // Only this handler sets the flag, further down, so finding it set means that an
            // earlier stop signal has already begun the drain.
            if (draining) {
                appserver::logLine(
                    appserver::LogLevel::Warning,
                    QStringLiteral("second stop signal: stopping now, %1 clients left")
                        .arg(pool.clients()));
                QCoreApplication::quit();
                return;
            }
            // Set before the server stops accepting, so /healthz already answers 503 when new
            // clients are no longer taken.
            draining = true;
            appserver::metrics::drainStarted();
            server.stopAccepting();
            // Started before pool.drain(), whose callback reads it. The clock is declared outside
            // this handler because the callback may run long after the handler has returned.
            drainClock.start();
            appserver::logLine(QStringLiteral("stopping: draining %1 clients, at most %2 ms")
                                   .arg(pool.clients())
                                   .arg(drainTimeoutMs));
            drainProgress.start();
            // A time of 0 fires on the loop's next turn, which is how --drain-timeout 0 stops at
            // once.
            QTimer::singleShot(drainTimeoutMs, &app, [&pool] {
                appserver::logLine(appserver::LogLevel::Warning,
                                   QStringLiteral("drain timed out: stopping now, %1 clients left")
                                       .arg(pool.clients()));
                QCoreApplication::quit();
            });
            pool.drain([&app, &drainClock] {
                // Whichever thread the pool calls back on, the queued call moves the work to the
                // thread of app, where the clock is used. It also runs only after the present
                // handler has returned, even if there was no client to wait for and the pool calls
                // back immediately.
                QMetaObject::invokeMethod(
                    &app,
                    [&drainClock] {
                        appserver::logLine(QStringLiteral("drained in %1 ms: no client left")
                                               .arg(drainClock.elapsed()));
                        QCoreApplication::quit();
                    },
                    Qt::QueuedConnection);
            });
        });
        // Blocks until one of the quit() calls above: a second signal, the drain's time running
        // out, or the last client gone. All three give 0, so the exit status does not tell them
        // apart; the log does.
        status = app.exec();
        // The endpoint stops first, since its handler uses the draining flag, the database check
        // and the pool's client count. The server follows, ahead of the pool it was built on.
        http.stop();
        server.shutdown();
        pool.stop();
    }
    appserver::logLine(QStringLiteral("stopped"));
    // Comes after the last logLine, so that the closing line is part of what is flushed.
    appserver::flushLog();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
