#pragma once

#include <QString>
#include <optional>

class QSqlDatabase;

namespace appserver {

// Where the data lives: a SQLite file, or a PostgreSQL server given as
// postgresql://user@host:port/dbname[?option=value&...] (read by wire::parsePostgresUrl).
// Parts left out (user, password, host, port) come from libpq's environment (PGUSER,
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

// ERROR, when given, says what is wrong, naming the URL only by its printable form.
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

// The password of --database-password-file: the file's first line, without its line end.
// False, with PROBLEM naming the file, when it cannot be read or its first line is empty.
bool readPasswordFile(const QString& path, QString* password, QString* problem);

bool openDatabase(const DatabaseTarget& target, const QString& name, bool readOnly, QString* error);

// A driver's reason as a client may read it: without the database's host, address, port and
// user, which libpq writes in quotes or after "port".
QString withoutConnectionDetails(const QString& reason, const DatabaseTarget& target);

// What a client reads when no connection could be opened. The reason names the database's
// host, port and user: it goes to the log only, and once while it stays the same (LASTLOGGED
// is the caller's memory of it; clear it once connected).
QString databaseUnavailableText(const DatabaseTarget& target, const QString& reason,
                                QString* lastLogged);

}  // namespace appserver
