#include "health.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QStringList>
#include <algorithm>
#include <vector>

#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"

namespace appserver {

struct DatabaseCheck::Postgres {
    PGconn* connection = nullptr;
    ~Postgres() { close(); }
    void close() {
        if (connection) PQfinish(connection);
        connection = nullptr;
    }
};

DatabaseCheck::DatabaseCheck(const DatabaseTarget& target)
    : target_(target), postgres_(std::make_unique<Postgres>()) {}

DatabaseCheck::~DatabaseCheck() = default;

bool DatabaseCheck::query(std::string* detail) {
    if (target_.kind == DatabaseTarget::Kind::Sqlite) {
        sqlite3* db = nullptr;
        const QByteArray path = target_.path.toUtf8();
        int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement,
                                    nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR;
        if (rc != SQLITE_OK) *detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rc == SQLITE_OK;
    }
    PGconn*& connection = postgres_->connection;
    if (!connection) {
        std::vector<std::string> keys{"host", "port", "user", "password", "dbname"};
        std::vector<std::string> values{target_.host.toStdString(),
                                        target_.port > 0 ? std::to_string(target_.port) : "",
                                        target_.user.toStdString(), target_.password.toStdString(),
                                        target_.dbname.toStdString()};
        for (const QString& option : target_.options.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype equals = option.indexOf(u'=');
            keys.push_back(option.left(equals).toStdString());
            values.push_back(option.mid(equals + 1).toStdString());
        }
        keys.emplace_back("application_name");
        values.emplace_back("delivery-appserver-health");
        std::vector<const char*> k;
        std::vector<const char*> v;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (values[i].empty()) continue;
            k.push_back(keys[i].c_str());
            v.push_back(values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        connection = PQconnectdbParams(k.data(), v.data(), 0);
        std::fill(values[3].begin(), values[3].end(), '\0');
    }
    bool ok = PQstatus(connection) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(connection, "SELECT 1");
        ok = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
    }
    if (!ok) {
        *detail = PQerrorMessage(connection);
        while (!detail->empty() && (detail->back() == '\n' || detail->back() == ' '))
            detail->pop_back();
        postgres_->close();
    }
    return ok;
}

bool DatabaseCheck::reachable(std::string* reason) {
    const std::int64_t now = metrics::nowMs();
    if (checkedAt_ < 0 || now - checkedAt_ >= kIntervalMs) {
        std::string detail;
        const bool ok = query(&detail);
        if (ok != ok_ || checkedAt_ < 0) {
            // Said once per change: the reason may name the database's host and user.
            if (ok) {
                logLine(QStringLiteral("health: database %1 reachable").arg(target_.printable));
            } else {
                logLine(LogLevel::Warning,
                        QStringLiteral("health: database %1 unreachable: %2")
                            .arg(target_.printable, QString::fromStdString(detail)));
            }
        }
        ok_ = ok;
        checkedAt_ = now;
        reason_ = ok ? std::string() : "banco de dados inacessível";
    }
    if (!ok_) {
        *reason = reason_;
        return false;
    }
    if (metrics::lastDatabaseFailureMs() > checkedAt_) {
        *reason = "a última chamada não alcançou o banco de dados";
        return false;
    }
    return true;
}

}  // namespace appserver
