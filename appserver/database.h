#pragma once

#include <QString>
#include <optional>

class QSqlDatabase;

namespace appserver {

// Where the data lives: a SQLite file, or a PostgreSQL server given as
// postgresql://user:password@host:port/dbname[?option=value&...]. Parts left
// out (user, password, host, port) come from libpq's environment (PGUSER,
// PGPASSWORD, PGHOST, ~/.pgpass, ...).
struct DatabaseTarget {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path;  // SQLite
    QString host;  // a name, an address, or a socket folder starting with '/'
    int port = -1;
    QString user;
    QString password;
    QString dbname;
    QString options;    // libpq keywords for QPSQL, "key=value;..."
    QString printable;  // the URL with its password masked: the only form ever printed
    // How long a query waits for another session's lock before it fails.
    int lockTimeoutMs = 5000;
};

std::optional<DatabaseTarget> parseDatabaseUrl(const QString& url, QString* error);

// Adds and opens the connection NAME for the calling thread. A read-only
// connection is what the server uses: SQLite opened read-only (readers never
// block a writer in WAL mode, and wait for one otherwise), PostgreSQL sessions
// set read-only with a statement time limit. Fills ERROR on failure; the
// connection stays registered either way, for the caller to remove.
// Turns off SQLite's global memory statistics, whose one process-wide mutex
// otherwise serialises every allocation of every connection: with it the
// workers queue up behind each other. Call before the first SQLite connection.
void prepareSqliteForThreads();

bool openDatabase(const DatabaseTarget& target, const QString& name, bool readOnly, QString* error);

}  // namespace appserver
