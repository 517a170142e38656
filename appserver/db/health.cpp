/*
 * Keeps a recent verdict on whether the database answers, so that a question costs a look at a few
 * fields rather than a query. The first question starts a thread that loops over check, and the
 * mutex guards the verdict and its times, which pass from that thread to the callers. The lock is
 * let go while a check runs, so a slow database does not hold up the answers. The PostgreSQL
 * connection lives from one check to the next and is dropped on any failure.
 */
#include "health.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"

namespace appserver {

namespace {

// Waits until SOCKET is ready for EVENTS or DEADLINE (metrics::nowMs) passes; false then.
bool waitFor(int socket, short events, std::int64_t deadline) {
    for (;;) {
        // The time left is worked out on each pass, so an interrupted poll does not start the wait
        // over: with 700 ms to go and a signal after 200, the next poll gets 500. A socket error
        // also counts as ready, and the libpq call that follows reports it.
        const std::int64_t left = deadline - metrics::nowMs();
        if (left <= 0) return false;
        pollfd p{socket, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// A null connection means that the next check must connect. A failed attempt may leave a
// connection here, which the caller closes.
struct DatabaseCheck::Postgres {
    PGconn* connection = nullptr;
    ~Postgres() { close(); }
    void close() {
        if (connection) PQfinish(connection);
        connection = nullptr;
    }
    bool connect(const DatabaseTarget& target, std::int64_t deadline, std::string* detail);
    bool selectOne(std::int64_t deadline, std::string* detail);
};

bool DatabaseCheck::Postgres::connect(const DatabaseTarget& target, std::int64_t deadline,
                                      std::string* detail) {
    // Keys and values pair up by index, and the password's place, 3, is used again below.
    std::vector<std::string> keys{"host", "port", "user", "password", "dbname"};
    std::vector<std::string> values{
        target.host.toStdString(),
        target.port > 0 ? std::to_string(target.port) : target.ports.toStdString(),
        target.user.toStdString(), target.password.toStdString(), target.dbname.toStdString()};
    for (const QString& option : target.options.split(u';', Qt::SkipEmptyParts)) {
        // Cut at the first equals sign, so "a=b=c" gives key "a" and value "b=c".
        const qsizetype equals = option.indexOf(u'=');
        keys.push_back(option.left(equals).toStdString());
        values.push_back(option.mid(equals + 1).toStdString());
    }
    // Added after the target's options because libpq takes the last value of a repeated key.
    keys.emplace_back("application_name");
    values.emplace_back("delivery-appserver-health");
    std::vector<const char*> k;
    std::vector<const char*> v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Left out so that libpq applies its own default.
        if (values[i].empty()) continue;
        k.push_back(keys[i].c_str());
        v.push_back(values[i].c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    connection = PQconnectStartParams(k.data(), v.data(), 0);
    // This must come after the call above: v points into these strings, and libpq has made its own
    // copy by now.
    std::fill(values[3].begin(), values[3].end(), '\0');
    if (!connection) {
        *detail = "out of memory";
        return false;
    }
    // libpq asks that a new connection be treated as waiting to write before the first poll.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(connection) != CONNECTION_BAD) {
        if (state == PGRES_POLLING_OK) return PQsetnonblocking(connection, 1) == 0;
        if (state == PGRES_POLLING_FAILED) break;
        // The socket is asked for on each pass because libpq may change it while connecting, for
        // example when it tries another host.
        if (!waitFor(PQsocket(connection), state == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                     deadline)) {
            *detail = "no connection within the health check's time limit";
            return false;
        }
        state = PQconnectPoll(connection);
    }
    *detail = trimmed(PQerrorMessage(connection));
    return false;
}

bool DatabaseCheck::Postgres::selectOne(std::int64_t deadline, std::string* detail) {
    if (!PQsendQuery(connection, "SELECT 1")) {
        *detail = trimmed(PQerrorMessage(connection));
        return false;
    }
    int flushing;
    // 1 means that part of the query is still unsent, 0 that all has gone, and -1 that sending
    // failed.
    while ((flushing = PQflush(connection)) == 1) {
        if (!waitFor(PQsocket(connection), POLLOUT, deadline)) {
            *detail = "no answer within the health check's time limit";
            return false;
        }
    }
    bool ok = flushing == 0;
    while (ok) {
        if (!PQconsumeInput(connection)) {
            ok = false;
            break;
        }
        if (PQisBusy(connection)) {
            if (!waitFor(PQsocket(connection), POLLIN, deadline)) {
                *detail = "no answer within the health check's time limit";
                return false;
            }
            continue;
        }
        PGresult* result;
        bool tuples = false;
        // Results are read until null, or the kept connection could not take the next check's
        // query.
        while ((result = PQgetResult(connection)) != nullptr) {
            tuples = tuples || PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
        }
        ok = tuples;
        break;
    }
    if (!ok) *detail = trimmed(PQerrorMessage(connection));
    return ok;
}

DatabaseCheck::DatabaseCheck(const DatabaseTarget& target)
    : target_(target), postgres_(std::make_unique<Postgres>()) {}

DatabaseCheck::~DatabaseCheck() {
    {
        // Set under the lock so that the thread cannot miss it between testing the flag and going
        // to sleep. A check already running ends before the join returns.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DatabaseCheck::checkSqlite(std::string* detail) {
    sqlite3* db = nullptr;
    const QByteArray path = target_.path.toUtf8();
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    // Opening alone may not touch the file's contents; stepping this query makes SQLite read the
    // schema.
    if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR;
    // The message belongs to the handle, so it is copied before the close. A failed open can still
    // leave a handle to close.
    if (rc != SQLITE_OK) *detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

bool DatabaseCheck::check(std::string* detail) {
    if (target_.kind == DatabaseTarget::Kind::Sqlite) return checkSqlite(detail);
    const std::int64_t deadline = metrics::nowMs() + kDeadlineMs;
    // A connection kept from the last check may have been ended under it (a restart): one more
    // try on a new one, within the same time limit.
    const bool kept = postgres_->connection != nullptr;
    // If a kept connection fails after 50 ms, the new one has the remaining 650 of the 700. A
    // connection made in this check gets no second try.
    for (int attempt = 0; attempt < (kept ? 2 : 1); ++attempt) {
        if (!postgres_->connection && !postgres_->connect(target_, deadline, detail)) break;
        if (postgres_->selectOne(deadline, detail)) return true;
        postgres_->close();
        if (metrics::nowMs() >= deadline) break;
    }
    postgres_->close();
    return false;
}

void DatabaseCheck::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool first = true;
    while (!stopping_) {
        startedAt_ = metrics::nowMs();
        lock.unlock();
        std::string detail;
        const bool ok = check(&detail);
        lock.lock();
        // ok_ starts false, so without first a failure on the very first check would go unlogged.
        if (ok != ok_ || first) {
            // Said once per change: the detail may name the database's host and user.
            if (ok) {
                logLine(QStringLiteral("health: database %1 reachable").arg(target_.printable));
            } else {
                logLine(LogLevel::Warning,
                        QStringLiteral("health: database %1 unreachable: %2")
                            .arg(target_.printable, QString::fromStdString(detail)));
            }
        }
        first = false;
        ok_ = ok;
        checkedAt_ = metrics::nowMs();
        startedAt_ = -1;
        changed_.notify_all();
        // The pause runs from the end of a check: one that takes 200 ms puts about 1200 ms between
        // starts.
        changed_.wait_for(lock, std::chrono::milliseconds(kIntervalMs),
                          [this] { return stopping_; });
    }
}

bool DatabaseCheck::reachable(std::string* reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Started under the lock, so two first questions cannot both create the thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (checkedAt_ < 0)
        changed_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs),
                          [this] { return checkedAt_ >= 0; });
    // A check running for 900 ms overrides an earlier good verdict, which matters for SQLite,
    // whose check has no time limit of its own.
    if (checkedAt_ < 0 || (startedAt_ >= 0 && metrics::nowMs() - startedAt_ > kDeadlineMs)) {
        *reason = "o banco de dados não respondeu a tempo";
        return false;
    }
    if (!ok_) {
        *reason = "banco de dados inacessível";
        return false;
    }
    // A failure at 5300 outweighs a good check that ended at 5000, until a later check ends well
    // and moves checkedAt_ past it.
    if (metrics::lastDatabaseFailureMs() > checkedAt_) {
        *reason = "a última chamada não alcançou o banco de dados";
        return false;
    }
    return true;
}

}  // namespace appserver
