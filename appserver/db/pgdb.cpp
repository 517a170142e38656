#include <libpq-fe.h>

#include <cstdlib>
#include <map>

#include "pgsession.h"
#include "sqldb.h"
#include "statements.h"

namespace appserver {

namespace {

// Type codes of pg_type, fixed since PostgreSQL's first releases.
constexpr Oid kBoolOid = 16;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;
constexpr Oid kDateOid = 1082;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

QString resultError(const PGresult* result, PGconn* connection) {
    const char* message = result ? PQresultErrorMessage(result) : "";
    QString text = QString::fromUtf8(*message ? message : PQerrorMessage(connection));
    if (const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr)
        text += QStringLiteral("(%1)").arg(QLatin1String(state));
    return text;
}

// SQLSTATEs after which the same read may run again on a new connection: class 08 (connection
// exception; pgbouncer's own refusals are 08P01), an administrator's or the server's shutdown
// (57P01-57P03), and a standby's recovery conflict (40001).
bool transientState(std::string_view state) {
    return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03" ||
           state == "40001";
}

bool transientResult(const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state && transientState(state);
}

class PgRow final : public ResultRow {
  public:
    explicit PgRow(const PGresult* result)
        : result_(result), count_(PQnfields(result)), scratch_(count_) {}
    void at(int row) { row_ = row; }
    int columns() const override { return count_; }
    std::string_view name(int column) const override { return PQfname(result_, column); }
    bool dateType(int column) const override {
        const Oid type = PQftype(result_, column);
        return type == kDateOid || type == kTimestampOid || type == kTimestampTzOid;
    }
    bool isNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
    std::string_view text(int column) override {
        const std::string_view value(PQgetvalue(result_, row_, column),
                                     static_cast<std::size_t>(PQgetlength(result_, row_, column)));
        switch (PQftype(result_, column)) {
            case kBoolOid:
                return value == "t" ? "true" : "false";
            // As doubles, which is how the server has always read them.
            case kFloat4Oid:
            case kFloat8Oid:
            case kNumericOid: {
                std::string& s = scratch_[static_cast<std::size_t>(column)];
                s = floatText(std::strtod(std::string(value).c_str(), nullptr));
                return s;
            }
            default:
                return value;
        }
    }

  private:
    const PGresult* result_;
    int row_ = 0;
    int count_;
    std::vector<std::string> scratch_;
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Bytes of statements and values sent in one pipeline at most: the results are read only
// after everything is sent, so what is sent must fit in the sockets' buffers while the server
// is blocked writing the first results.
constexpr std::size_t kMaxPipelineBytes = 32 * 1024;

// Sent after a text that is not one of the server's own (a report's query), in its transaction:
// whatever the text set for the session (set_config(..., false): search_path, a role, any
// setting) goes back to the session's start-up values before the connection serves another call.
// Prepared statements and the rest of the session stay, which DISCARD ALL would drop.
constexpr const char* kResetSession = "RESET ALL";

class PgConnection final : public SqlConnection {
  public:
    PgConnection(PGconn* connection, bool readOnly, const DatabaseTarget& target)
        : connection_(connection), readOnly_(readOnly) {
        // Everything a pooled server connection must not keep: set for each transaction only.
        settings_ =
            "SELECT set_config('transaction_read_only', 'on', true),"
            " set_config('statement_timeout', '" +
            std::to_string(kCallStatementTimeoutMs) +
            "', true),"
            " set_config('lock_timeout', '" +
            std::to_string(target.lockTimeoutMs) + "', true), set_config('DateStyle', 'ISO', true)";
    }
    ~PgConnection() override { PQfinish(connection_); }

    // Each call is the transaction that the protocol makes of what comes before a sync point:
    // its settings, then its statement. A statement that fails aborts its own transaction only;
    // the server skips to the next sync point, and the next call starts afresh.
    bool runAll(const std::vector<SqlCall*>& calls, const Finished& finished) override {
        if (!readOnly_) return SqlConnection::runAll(calls, finished);
        std::size_t sent = 0;
        while (sent < calls.size()) {
            std::size_t end = sent;
            std::size_t bytes = 0;
            while (end < calls.size() && (end == sent || bytes < kMaxPipelineBytes)) {
                bytes += textOf(*calls[end]).size();
                for (const std::string& p : calls[end]->params) bytes += p.size();
                ++end;
            }
            if (!pipeline(calls, sent, end, finished)) {
                for (std::size_t i = end; i < calls.size(); ++i) {
                    calls[i]->ok = false;
                    calls[i]->transient = true;
                    calls[i]->error = QString::fromUtf8(PQerrorMessage(connection_));
                    if (finished) finished(i);
                }
                return false;
            }
            sent = end;
        }
        return true;
    }

    long long changes() const override { return changes_; }
    long long statementsSent() const override { return statementsSent_; }
    QString callsRun() const override { return callsRun_; }
    QString reached() const override {
        // Reported by PostgreSQL 14 and later at start-up, and again when a standby is promoted.
        const char* standby = PQparameterStatus(connection_, "in_hot_standby");
        return QStringLiteral("%1:%2%3").arg(
            QString::fromUtf8(PQhost(connection_)), QString::fromUtf8(PQport(connection_)),
            !standby                               ? QString()
            : *standby == 'o' && standby[1] == 'n' ? QStringLiteral(" (standby)")
                                                   : QStringLiteral(" (primary)"));
    }

    // Reads what the session starts with, once; when that covers every call (the role is set
    // up as db/roles-postgresql.sql sets it), calls go without their settings statement.
    // False when the connection broke.
    bool readDefaults(long long lockTimeoutMs) {
        Result result(PQexec(connection_,
                             "SELECT name, setting, unit FROM pg_settings WHERE name IN"
                             " ('default_transaction_read_only', 'statement_timeout',"
                             " 'lock_timeout', 'DateStyle')"));
        ++statementsSent_;
        std::string why;
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            if (PQstatus(connection_) != CONNECTION_OK) return false;
            why = "its settings could not be read: " +
                  QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed().toStdString();
        } else {
            PgSessionDefaults defaults;
            for (int r = 0; r < PQntuples(result.get()); ++r) {
                const std::string_view name = PQgetvalue(result.get(), r, 0);
                const std::string_view value = PQgetvalue(result.get(), r, 1);
                const std::string_view unit = PQgetvalue(result.get(), r, 2);
                if (name == "default_transaction_read_only")
                    defaults.readOnly = value == "on";
                else if (name == "statement_timeout")
                    defaults.statementTimeoutMs = pgMilliseconds(value, unit);
                else if (name == "lock_timeout")
                    defaults.lockTimeoutMs = pgMilliseconds(value, unit);
                else
                    defaults.dateStyle = value;
            }
            withSettings_ = !pgDefaultsCoverCalls(defaults, lockTimeoutMs, &why);
            if (!withSettings_)
                why = "statement_timeout " + std::to_string(defaults.statementTimeoutMs) +
                      " ms, lock_timeout " + std::to_string(defaults.lockTimeoutMs) +
                      " ms, DateStyle " + defaults.dateStyle;
        }
        callsRun_ = withSettings_
                        ? QStringLiteral(
                              "PostgreSQL calls send their settings first (read-only, "
                              "statement_timeout, lock_timeout, DateStyle), as the session "
                              "does not cover them: %1; db/roles-postgresql.sql sets the "
                              "server's role so that it does (with another --lock-timeout, "
                              "ALTER ROLE ... SET lock_timeout to the same)")
                              .arg(QString::fromStdString(why))
                        : QStringLiteral(
                              "PostgreSQL calls run on the session's own defaults, one "
                              "statement each (read-only, %1)")
                              .arg(QString::fromStdString(why));
        return true;
    }

    bool enterPipeline() { return PQenterPipelineMode(connection_) == 1; }

  protected:
    bool run(const PreparedSql* kept, const std::string& sql, const SqlParams& params,
             const ColumnSink& onColumns, const RowSink& onRow, QString* error) override {
        SqlCall call;
        call.statement = kept;
        if (!kept) call.text = sql;
        call.params.assign(params.begin(), params.end());
        call.onColumns = onColumns;
        call.onRow = onRow;
        if (!readOnly_) {
            Values values(call.params);
            Result result(PQexecParams(connection_, textOf(call).c_str(), values.count(), nullptr,
                                       values.data(), nullptr, nullptr, 0));
            return finish(result.get(), call, error);
        }
        runAll({&call}, {});
        if (!call.ok) *error = call.error;
        return call.ok;
    }

  private:
    // The values of a statement as libpq takes them.
    class Values {
      public:
        explicit Values(const std::vector<std::string>& params) {
            for (const std::string& p : params) pointers_.push_back(p.c_str());
        }
        int count() const { return static_cast<int>(pointers_.size()); }
        const char* const* data() const { return pointers_.data(); }

      private:
        std::vector<const char*> pointers_;
    };

    // The text with numbered markers: a fixed statement's made once per connection.
    const std::string& textOf(SqlCall& call) {
        if (!call.statement) {
            if (call.text.find('?') != std::string::npos) call.text = numberedMarkers(call.text);
            return call.text;
        }
        auto it = texts_.find(call.statement);
        if (it == texts_.end())
            it = texts_.emplace(call.statement, postgresForm(call.statement->text())).first;
        return it->second;
    }

    // Sends calls [FROM, TO) in one pipeline, then reads their results in order. False when the
    // connection broke; every call of the range then has its outcome.
    bool pipeline(const std::vector<SqlCall*>& calls, std::size_t from, std::size_t to,
                  const Finished& finished) {
        bool sent = true;
        for (std::size_t i = from; i < to && sent; ++i) {
            SqlCall& call = *calls[i];
            const Values values(call.params);
            sent = (!withSettings_ || PQsendQueryParams(connection_, settings_.c_str(), 0, nullptr,
                                                        nullptr, nullptr, nullptr, 0)) &&
                   PQsendQueryParams(connection_, textOf(call).c_str(), values.count(), nullptr,
                                     values.data(), nullptr, nullptr, 0) &&
                   (call.statement || PQsendQueryParams(connection_, kResetSession, 0, nullptr,
                                                        nullptr, nullptr, nullptr, 0)) &&
                   PQpipelineSync(connection_);
            statementsSent_ += (withSettings_ ? 2 : 1) + (call.statement ? 0 : 1);
        }
        if (!sent || PQflush(connection_) != 0) {
            const QString reason = QString::fromUtf8(PQerrorMessage(connection_));
            for (std::size_t i = from; i < to; ++i) {
                calls[i]->ok = false;
                calls[i]->transient = true;
                calls[i]->error = reason;
                if (finished) finished(i);
            }
            return false;
        }
        bool healthy = true;
        for (std::size_t i = from; i < to; ++i) {
            SqlCall& call = *calls[i];
            call.error.clear();
            lastTransient_ = false;
            call.ok = healthy && readCall(call);
            if (!call.ok && call.error.isEmpty())
                call.error = QString::fromUtf8(PQerrorMessage(connection_));
            healthy = healthy && PQstatus(connection_) == CONNECTION_OK;
            call.transient = !call.ok && (lastTransient_ || !healthy);
            if (finished) finished(i);
        }
        return healthy;
    }

    // The results of one call, up to its sync point.
    bool readCall(SqlCall& call) {
        bool ok = true;
        for (int step = withSettings_ ? 0 : 1; step < 2; ++step) {
            if (step == 1 && call.manyRows) {
                ok = ok && readRowByRow(call);
                continue;
            }
            Result result(PQgetResult(connection_));
            if (!result) return false;
            if (ok)
                ok = step == 1 ? finish(result.get(), call, &call.error)
                               : succeeded(result.get(), &call.error);
            // The end of this statement's results.
            while (PGresult* more = PQgetResult(connection_)) PQclear(more);
        }
        if (!call.statement) {
            // The session reset's result: skipped (aborted) when the text failed, which undid
            // whatever the text set.
            Result reset(PQgetResult(connection_));
            if (!reset) return false;
            while (PGresult* more = PQgetResult(connection_)) PQclear(more);
        }
        Result sync(PQgetResult(connection_));
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
            if (ok) call.error = QString::fromUtf8(PQerrorMessage(connection_));
            return false;
        }
        return ok;
    }

    // A statement's rows one at a time (libpq's single-row mode), so that a report of any size
    // never sits whole in memory; the rest of its results are read past when the sink stops.
    bool readRowByRow(SqlCall& call) {
        const bool single = PQsetSingleRowMode(connection_) == 1;
        bool ok = true, columns = false, wanted = true;
        while (PGresult* raw = PQgetResult(connection_)) {
            Result result(raw);
            if (!ok) continue;
            const ExecStatusType status = PQresultStatus(raw);
            if (status != PGRES_SINGLE_TUPLE) {
                // The end (no row left, or every row when the mode could not be set), or a
                // failure.
                if (!single || (status == PGRES_TUPLES_OK && !columns)) {
                    ok = finish(raw, call, &call.error);
                } else {
                    ok = succeeded(raw, &call.error);
                }
                continue;
            }
            PgRow row(raw);
            call.delivered = true;
            if (!columns) {
                columns = true;
                if (call.onColumns) call.onColumns(row);
            }
            if (wanted && call.onRow) wanted = call.onRow(row);
        }
        return ok;
    }

    bool succeeded(const PGresult* result, QString* error) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
        *error = resultError(result, connection_);
        if (transientResult(result)) lastTransient_ = true;
        return false;
    }
    bool finish(const PGresult* result, SqlCall& call, QString* error) {
        if (!succeeded(result, error)) return false;
        const char* changed = PQcmdTuples(const_cast<PGresult*>(result));
        changes_ = changed && *changed ? std::atoll(changed) : 0;
        if (PQresultStatus(result) == PGRES_TUPLES_OK) {
            PgRow row(result);
            call.delivered = true;
            if (call.onColumns) call.onColumns(row);
            if (!call.onRow) return true;
            const int rows = PQntuples(result);
            for (int r = 0; r < rows; ++r) {
                row.at(r);
                if (!call.onRow(row)) break;
            }
        }
        return true;
    }

    PGconn* connection_;
    bool readOnly_;
    std::string settings_;
    bool withSettings_ = true;
    QString callsRun_;
    long long statementsSent_ = 0;
    bool lastTransient_ = false;  // the last failed result's SQLSTATE is a transient one
    std::map<const PreparedSql*, std::string> texts_;  // fixed statements, numbered markers
    long long changes_ = 0;
};

}  // namespace

void preparePostgresSessions() {
    ::setenv("PGDATESTYLE", "ISO", 1);
}

std::unique_ptr<SqlConnection> openPostgresConnection(const DatabaseTarget& target, bool readOnly,
                                                      QString* error) {
    std::vector<std::pair<std::string, std::string>> settings;
    if (!target.host.isEmpty()) settings.emplace_back("host", target.host.toStdString());
    if (target.port > 0) settings.emplace_back("port", std::to_string(target.port));
    if (!target.ports.isEmpty()) settings.emplace_back("port", target.ports.toStdString());
    if (!target.user.isEmpty()) settings.emplace_back("user", target.user.toStdString());
    if (!target.password.isEmpty())
        settings.emplace_back("password", target.password.toStdString());
    if (!target.dbname.isEmpty()) settings.emplace_back("dbname", target.dbname.toStdString());
    for (const auto& option : target.pgOptions) settings.push_back(option);
    // Read by a pooler too (it keeps them per client): no session SET needed.
    settings.emplace_back("client_encoding", "UTF8");
    settings.emplace_back("fallback_application_name", "delivery-appserver");
    std::vector<const char*> keywords, values;
    for (const auto& [k, v] : settings) {
        keywords.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        *error = connection ? QString::fromUtf8(PQerrorMessage(connection)).trimmed()
                            : QStringLiteral("sem memória para conectar ao banco de dados");
        PQfinish(connection);
        return nullptr;
    }
    auto opened = std::make_unique<PgConnection>(connection, readOnly, target);
    if (readOnly && (!opened->readDefaults(target.lockTimeoutMs) || !opened->enterPipeline())) {
        *error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        return nullptr;
    }
    return opened;
}

}  // namespace appserver
