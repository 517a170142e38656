#pragma once

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    QString ports;  // a multi-host URL's, "p1,p2" (then PORT is -1)
    QString user;
    QString password;
    QString dbname;
    QString options;  // the URL's libpq options, "key=value;..."
    std::vector<std::pair<std::string, std::string>> pgOptions;  // the same, keyword and value
    QString printable;  // the URL with its password masked: the only form ever printed
    // How long a query waits for another session's lock before it fails.
    int lockTimeoutMs = 5000;
    // Connections open at once, over all the server's threads (--db-connections), and how long
    // a call waits for one to come free (--db-wait).
    int connections = 1;
    int connectionWaitMs = 5000;
};

// ERROR, when given, says what is wrong, naming the URL only by its printable form.
std::optional<DatabaseTarget> parseDatabaseUrl(const QString& url, QString* error);

// The password of --database-password-file: the file's first line, without its line end.
// False, with PROBLEM naming the file, when it cannot be read or its first line is empty.
bool readPasswordFile(const QString& path, QString* password, QString* problem);

// A driver's reason as a client may read it: without the database's host, address, port and
// user, which libpq writes in quotes or after "port".
QString withoutConnectionDetails(const QString& reason, const DatabaseTarget& target);

// What a client reads when no connection could be opened. The reason names the database's
// host, port and user: it goes to the log only, and once while it stays the same (LASTLOGGED
// is the caller's memory of it; clear it once connected).
QString databaseUnavailableText(const DatabaseTarget& target, const QString& reason,
                                QString* lastLogged);

}  // namespace appserver
