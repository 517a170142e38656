/*
 * Turns a database URL into a DatabaseTarget, opens named Qt SQL connections from it, and words
 * connection failures for the log and for clients. parseDatabaseUrl picks SQLite or PostgreSQL,
 * and openDatabase follows that choice through driver, options and session setup.
 * prepareSqliteForThreads has to run before the first SQLite use. Failures come back as a false or
 * empty result with a text, not as exceptions thrown here.
 */
#include "database.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "log.h"
#include "wire/PgUrl.h"

namespace appserver {

std::optional<DatabaseTarget> parseDatabaseUrl(const QString& url, QString* error) {
    if (url.isEmpty()) {
        if (error) *error = QStringLiteral("a URL do banco de dados está vazia");
        return std::nullopt;
    }
    if (wire::isPostgresUrl(url.toStdString())) {
        wire::PostgresUrl parsed;
        std::string problem;
        if (!wire::parsePostgresUrl(url.toStdString(), parsed, problem)) {
            // The printable form is used even for a refused URL, so the password stays out of the
            // message.
            if (error) {
                *error = QStringLiteral("a URL do banco de dados %1 não é aceita: %2")
                             .arg(QString::fromStdString(parsed.printable),
                                  QString::fromStdString(problem));
            }
            return std::nullopt;
        }
        DatabaseTarget t;
        t.kind = DatabaseTarget::Kind::Postgres;
        t.host = QString::fromStdString(parsed.host);
        t.port = parsed.port;
        t.user = QString::fromStdString(parsed.user);
        t.password = QString::fromStdString(parsed.password);
        t.dbname = QString::fromStdString(parsed.dbname);
        // An unreachable server must not hold a worker for the system's default time.
        if (!parsed.hasOption("connect_timeout"))
            parsed.options.emplace_back("connect_timeout", "5");
        // Built after the default above is appended, so the five-second timeout reaches the
        // driver; a connect_timeout in the URL takes precedence.
        t.options = QString::fromStdString(parsed.driverOptions());
        t.printable = QString::fromStdString(parsed.printable);
        return t;
    }
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Sqlite;
    t.path = url;
    if (url.startsWith(QLatin1String("sqlite://"))) {
        t.path = url.mid(9);
    } else if (url.contains(QLatin1String("://"))) {
        // Only the scheme is quoted, because the rest of an unknown URL could hold a password.
        if (error)
            *error = QStringLiteral("tipo de banco de dados desconhecido: %1")
                         .arg(url.left(url.indexOf(QLatin1String("://"))));
        return std::nullopt;
    }
    t.printable = t.path;
    return t;
}

bool readPasswordFile(const QString& path, QString* password, QString* problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("não foi possível ler o arquivo de senha %1 (%2)")
                       .arg(path, file.errorString());
        return false;
    }
    // Reads one line of at most 64 KiB; a longer one is cut there.
    QByteArray line = file.readLine(64 * 1024);
    // The line feed goes before the carriage return, so "abc\r\n" becomes "abc". Spaces are kept
    // as part of the password.
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) {
        *problem =
            QStringLiteral("o arquivo de senha %1 não tem a senha na primeira linha").arg(path);
        return false;
    }
    *password = QString::fromUtf8(line);
    return true;
}

void prepareSqliteForThreads() {
    // The same library Qt's driver uses. Without memory statistics SQLite takes no global lock
    // on each allocation; it only takes effect before SQLite is first used.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

// The connection belongs to the thread that calls this, as Qt requires. The local handle is gone
// on return, so the caller can then remove the connection by name.
bool openDatabase(const DatabaseTarget& target, const QString& name, bool readOnly,
                  QString* error) {
    const bool sqlite = target.kind == DatabaseTarget::Kind::Sqlite;
    QSqlDatabase db = QSqlDatabase::addDatabase(
        sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    if (!db.isValid()) {
        *error = QStringLiteral("driver %1 indisponível").arg(db.driverName());
        return false;
    }
    if (sqlite) {
        db.setDatabaseName(target.path);
        const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(target.lockTimeoutMs);
        // With the default wait, a read-only connection gets
        // "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000".
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") + busy : busy);
    } else {
        db.setHostName(target.host);
        // A port of -1 means the URL gave none, and the choice is left to libpq.
        if (target.port > 0) db.setPort(target.port);
        db.setUserName(target.user);
        db.setPassword(target.password);
        db.setDatabaseName(target.dbname);
        db.setConnectOptions(target.options);
    }
    // Tested only for read-only use, since a writable SQLite connection creates a missing file.
    if (sqlite && readOnly && !QFileInfo::exists(target.path)) {
        // SQLite's own words ("unable to open database file") hide the usual cause.
        *error = QStringLiteral("o arquivo %1 não existe; verifique o caminho dado em --database")
                     .arg(target.path);
        return false;
    }
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    if (!sqlite) {
        // Fixes the text form of dates whatever the server's own setting is.
        QStringList settings = {QStringLiteral("SET DateStyle = ISO")};
        if (readOnly) {
            // These hold for the whole session. Times are in milliseconds: a statement may run 60
            // seconds, and by default waits 5 for a lock.
            settings << QStringLiteral("SET default_transaction_read_only = on")
                     << QStringLiteral("SET statement_timeout = 60000")
                     << QStringLiteral("SET lock_timeout = %1").arg(target.lockTimeoutMs);
        }
        for (const QString& sql : settings) {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                *error = query.lastError().text();
                // One refused setting fails the whole opening, so a session without its limits is
                // not reported as ready.
                return false;
            }
        }
    } else {
        // Opening is lazy in SQLite: read the schema now so a missing or
        // unreadable file fails here rather than in the first query.
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

// With host "db1", the text 'server at "db1", port 5432 failed' becomes 'server at "…" failed'.
QString withoutConnectionDetails(const QString& reason, const DatabaseTarget& target) {
    QString text = reason;
    // A socket folder shows with its socket's file name after it.
    if (!target.host.isEmpty()) {
        // The host is escaped because its dots would match any character. An empty host must skip
        // this step, or the pattern would blank out every quoted word.
        text.replace(QRegularExpression(u'"' + QRegularExpression::escape(target.host) +
                                        QStringLiteral("[^\"]*\"")),
                     QStringLiteral("\"…\""));
    }
    if (!target.user.isEmpty()) text.replace(u'"' + target.user + u'"', QStringLiteral("\"…\""));
    // Matches a parenthesised IPv4 or IPv6 address with the space before it; other text in
    // parentheses stays.
    static const QRegularExpression address(
        QStringLiteral("\\s?\\((?:[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|[0-9A-Fa-f]*:[0-9A-Fa-f:.]*)\\)"));
    static const QRegularExpression port(QStringLiteral(",? port [0-9]+"));
    return text.replace(address, QString()).replace(port, QString());
}

QString databaseUnavailableText(const DatabaseTarget& target, const QString& reason,
                                QString* lastLogged) {
    // Compared with the previous reason only: the sequence A, A, B, A is logged three times.
    // lastLogged must not be null.
    if (reason != *lastLogged) {
        logLine(QStringLiteral("database %1 unavailable: %2")
                    .arg(target.printable, reason.simplified()));
        *lastLogged = reason;
    }
    return QStringLiteral(
        "Não foi possível conectar ao banco de dados. Tente de novo em instantes; se continuar, "
        "avise o responsável pelo servidor.");
}

}  // namespace appserver
