#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"

namespace appserver {

// One row of a result, read in place: its texts stay valid until the next row.
class ResultRow {
  public:
    virtual ~ResultRow() = default;
    virtual int columns() const = 0;
    virtual std::string_view name(int column) const = 0;
    // The database gives the column as a date or a timestamp (PostgreSQL; SQLite has no such
    // type).
    virtual bool dateType(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    // The value as UTF-8 text: numbers in their shortest form, booleans as true or false.
    virtual std::string_view text(int column) = 0;
};

// A statement's values: texts, bound as such (the database infers their type from where they
// stand).
using SqlParams = std::vector<std::string_view>;
// Called for each row; false stops reading.
using RowSink = std::function<bool(ResultRow&)>;
// Called once before the rows, rows or none, with the result's columns (names and types only).
using ColumnSink = std::function<void(const ResultRow&)>;

// A fixed statement of the server, kept prepared on each connection that has run it: the
// object itself is its key, so each must live as long as the process (a static).
class PreparedSql {
  public:
    explicit PreparedSql(std::string text) : text_(std::move(text)) {}
    PreparedSql(const PreparedSql&) = delete;
    PreparedSql& operator=(const PreparedSql&) = delete;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// One statement of a batch (SqlConnection::runAll), with its values owned, so that it can be
// run on a thread other than the one that made it.
struct SqlCall {
    const PreparedSql* statement = nullptr;  // kept prepared; when null, TEXT is run once
    std::string text;
    std::vector<std::string> params;
    ColumnSink onColumns;
    RowSink onRow;
    // Rows of any number (a report's): PostgreSQL hands them over one at a time instead of
    // holding the whole result in memory first.
    bool manyRows = false;
    // Set by the run: false with ERROR (the driver's reason) when it failed.
    bool ok = false;
    QString error;
    // Set by the run: the failure was the connection's or the moment's, not the statement's
    // (the connection lost or shut down by an administrator, a pooler whose server went away, a
    // standby's recovery conflict), so the same read may run again on another connection.
    bool transient = false;
    // Set by the run: the sinks were called (columns or rows handed over), so running the call
    // again would hand them over twice.
    bool delivered = false;
};

// One connection to the database, used by one thread at a time (the pool hands it over).
// Read-only connections run each statement in a transaction of its own, read-only with the
// server's time limits (SQLite: opened read-only with a busy time-out). A read-write one runs
// what it is given, transactions included. SQL's markers are '?'.
class SqlConnection {
  public:
    virtual ~SqlConnection() = default;

    // Runs STATEMENT with PARAMS, kept prepared on this connection (SQLite; PostgreSQL keeps its
    // text with numbered markers). False with ERROR (the driver's reason) on failure; the caller
    // then drops the connection.
    bool query(const PreparedSql& statement, const SqlParams& params, const RowSink& onRow,
               QString* error) {
        return run(&statement, statement.text(), params, nullptr, onRow, error);
    }
    // The same for a text prepared just this once.
    bool query(const std::string& sql, const SqlParams& params, const RowSink& onRow,
               QString* error) {
        return run(nullptr, sql, params, nullptr, onRow, error);
    }
    // Runs every call, each as query() would and in its own transaction: one that fails fails
    // none of the others. FINISHED, when given, is told the index of each call once its outcome
    // is in it, before the next call's rows are read. False when the connection itself broke
    // (drop it). PostgreSQL sends them all at once (one pipeline, a sync point after each call);
    // SQLite runs them one after another.
    using Finished = std::function<void(std::size_t)>;
    virtual bool runAll(const std::vector<SqlCall*>& calls, const Finished& finished = {});
    // Rows changed by the last statement.
    virtual long long changes() const = 0;
    // Statements sent to a database server so far (PostgreSQL; SQLite runs them in the process).
    virtual long long statementsSent() const { return 0; }
    // How its calls run, said once in the log: empty when there is nothing to choose (SQLite).
    virtual QString callsRun() const { return {}; }
    // The database server it reached, "HOST:PORT (primary|standby)": of a multi-host URL, the
    // one libpq chose. Empty when there is one file (SQLite).
    virtual QString reached() const { return {}; }
    // False when it should not be used again: the served SQLite file was replaced since it was
    // opened. Costs a stat of the path, at most once per kFileCheckMs.
    virtual bool current() { return true; }

  protected:
    // KEPT names a fixed statement whose text is SQL; null for a text run once.
    virtual bool run(const PreparedSql* kept, const std::string& sql, const SqlParams& params,
                     const ColumnSink& onColumns, const RowSink& onRow, QString* error) = 0;
};

// How often a SQLite connection checks that its path still names the file it has open.
constexpr int kFileCheckMs = 1000;

// Opens a connection. Null with ERROR (naming the database's host, port and user: for the log)
// on failure.
std::unique_ptr<SqlConnection> openSqlConnection(const DatabaseTarget& target, bool readOnly,
                                                 QString* error);

std::unique_ptr<SqlConnection> openSqliteConnection(const DatabaseTarget& target, bool readOnly,
                                                    QString* error);
std::unique_ptr<SqlConnection> openPostgresConnection(const DatabaseTarget& target, bool readOnly,
                                                      QString* error);

// Turns off SQLite's global memory statistics, whose one process-wide mutex otherwise
// serialises every allocation of every connection. Call before the first SQLite connection.
void prepareSqliteForThreads();

// Makes every PostgreSQL session of the process write dates as ISO text from its start-up on
// (libpq sends PGDATESTYLE in the start-up packet; a pooler such as pgbouncer keeps it per
// client and sets it on each server connection it lends). Call before any thread starts.
void preparePostgresSessions();

// A double as the server has always written a floating-point column: shortest form that reads
// back the same ("0.5", "1e+20").
std::string floatText(double value);

}  // namespace appserver
