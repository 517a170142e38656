#pragma once
// PostgreSQL URLs, read the way libpq reads them, for the desk's report database and the
// server's database alike.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wire {

// True for postgresql://... and postgres://...; anything else is a SQLite file.
bool isPostgresUrl(std::string_view url);

// A PostgreSQL URL taken apart:
// postgresql://[user[:password]@][host][:port][/dbname][?keyword=value&...], percent-escapes
// decoded (a host may so be a socket folder, %2Frun%2Fpostgresql), an IPv6 host in brackets.
// The query may give host, port, user, password and dbname, and the libpq options of
// kPostgresOptions with plain values; any other keyword is refused, so that a URL cannot slip
// other settings in.
struct PostgresUrl {
    std::string host;  // empty: libpq's default (PGHOST, then its socket folder)
    int port = -1;     // -1: libpq's default
    // A multi-host URL's ports (postgresql://h1:p1,h2:p2/...), one for each host, as libpq takes
    // them ("p1,p2"); empty with one port or none (then PORT says it).
    std::string ports;
    std::string user, password, dbname;
    std::vector<std::pair<std::string, std::string>> options;  // in libpq's order
    // The URL rebuilt without its password: the only form of it that is ever shown. Filled
    // also when the URL is refused, with what could be read safely.
    std::string printable;

    // "key=value;key=value", as Qt's PostgreSQL driver takes connection options.
    std::string driverOptions() const;
    bool hasOption(std::string_view keyword) const;
};

// The libpq keywords that a URL may set besides host, port, user, password and dbname.
extern const std::vector<std::string_view> kPostgresOptions;

// False, with PROBLEM in Portuguese, when URL is not such a URL. Neither PROBLEM nor printable
// ever holds a part of the URL that could be its password, also when the password was written
// without its escapes (a raw @, / or % in it).
bool parsePostgresUrl(const std::string& url, PostgresUrl& out, std::string& problem);

}  // namespace wire
