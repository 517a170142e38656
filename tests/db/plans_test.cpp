// The plans the databases make for every statement the server runs on DELIVERY, made before
// the values are known: SQLite plans a statement when it is prepared, and
// PostgreSQL's generic plan (a statement prepared once) is the same for every value. Each must
// reach its rows through the index of db/schema.sql that fits it, never by reading the whole
// table. (The look-ups of one branch, airline or user by its primary key are left out: on
// tables that small, reading the table is the right plan.) The data is large enough that the
// planners would rather scan when no index fits.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "appserver/db/statements.h"

namespace {

std::string readFile(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The schema without its comment lines.
std::string schemaText() {
    std::string out;
    for (const QString& line : QString::fromStdString(readFile(DELIVERY_SCHEMA_SQL)).split(u'\n'))
        if (!line.trimmed().startsWith(QLatin1String("--"))) out += line.toStdString() + "\n";
    return out;
}

// The statement report's query with its :NAME parameters; names in order of first appearance.
struct NamedQuery {
    std::string sql;
    std::vector<std::string> names;
};
NamedQuery reportQuery() {
    const QJsonObject definition =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(DELIVERY_STATEMENT_REPORT)))
            .object();
    QStringList lines;
    for (const QJsonValue& line : definition.value(QStringLiteral("query")).toArray())
        lines << line.toString();
    NamedQuery q{lines.join(u' ').toStdString(), {}};
    static const QRegularExpression name(QStringLiteral(":([A-Z_]+)"));
    for (const auto& m : name.globalMatch(QString::fromStdString(q.sql))) {
        const std::string n = m.captured(1).toStdString();
        if (std::find(q.names.begin(), q.names.end(), n) == q.names.end()) q.names.push_back(n);
    }
    return q;
}

// :NAME as $n, n its place among the names.
std::string numbered(const NamedQuery& q) {
    QString sql = QString::fromStdString(q.sql);
    for (std::size_t i = 0; i < q.names.size(); ++i)
        sql.replace(QRegularExpression(QStringLiteral(":%1\\b").arg(q.names[i].c_str())),
                    QStringLiteral("$%1").arg(i + 1));
    return sql.toStdString();
}

// 40,000 deliveries: 8 branches, 12 airlines, an hour apart over some four years, in multi-row
// INSERTs that both databases take.
std::vector<std::string> fixtureInserts() {
    std::vector<std::string> out;
    std::string sql = "INSERT INTO FILIAL VALUES ";
    for (int b = 1; b <= 8; ++b)
        sql += (b > 1 ? "," : "") + std::string("('000") + std::to_string(b) + "', 'Filial')";
    out.push_back(sql);
    sql = "INSERT INTO COMPANHIA VALUES ";
    for (int c = 1; c <= 12; ++c) {
        char row[64];
        std::snprintf(row, sizeof row, "%s('%04d', 'C%d', 'Companhia %d')", c > 1 ? "," : "", c, c,
                      c);
        sql += row;
    }
    out.push_back(sql);
    sql.clear();
    for (int i = 0; i < 40000; ++i) {
        // Months of 28 days: every text is a valid timestamp, in emission order.
        const int day = i / 24;
        char row[160];
        std::snprintf(
            row, sizeof row,
            "%s('000%d', '%04d', '%d', '%d', 'GRU-BSB', '%04d-%02d-%02d %02d:00:00', '%d')",
            sql.empty() ? "INSERT INTO DELIVERY VALUES " : ",", i % 8 + 1, i % 12 + 1, 1000000 + i,
            100 + i % 900, 2022 + day / 336, day % 336 / 28 + 1, day % 28 + 1, i % 24, i % 3 + 1);
        sql += row;
        if (i % 2000 == 1999) {
            out.push_back(sql);
            sql.clear();
        }
    }
    return out;
}

// A statement, example values in its parameters' order, and the index each database must use.
struct Case {
    const char* name;
    std::string sql;  // '?' markers, or the report's :NAME ones
    std::vector<std::string> values;
    const char* postgresIndex;
    const char* sqliteIndex;
    NamedQuery named = {};  // the report's query, when it is the statement
};

const std::string kStart = "2022-01-01 00:00:00", kEnd = "2026-12-31 23:59:59.999999";

std::vector<Case> cases() {
    using appserver::companhiaSql;
    using appserver::deliverySql;
    std::vector<Case> out = {
        {"validation: airline and number",
         deliverySql(true, true),
         {"0001", kStart, kEnd, "C2", "1000001"},
         "ix_delivery_filial_numero",
         "IX_DELIVERY_FILIAL_NUMERO"},
        {"delivery list narrowed to a number",
         deliverySql(false, true),
         {"0001", kStart, kEnd, "1000001"},
         "ix_delivery_filial_numero",
         "IX_DELIVERY_FILIAL_NUMERO"},
        {"delivery list narrowed to an airline",
         deliverySql(true, false),
         {"0001", kStart, kEnd, "C2"},
         "ix_delivery_filial_cia_emissao",
         "IX_DELIVERY_FILIAL_CIA_EMISSAO"},
        {"delivery list of the branch",
         deliverySql(false, false),
         {"0001", kStart, kEnd},
         "ix_delivery_filial_emissao",
         "IX_DELIVERY_FILIAL_EMISSAO"},
        {"airline list",
         companhiaSql(false),
         {"0001", kStart, kEnd},
         "ix_delivery_filial_emissao",
         "IX_DELIVERY_FILIAL_CIA_EMISSAO"},
        {"airline list narrowed to one airline",
         companhiaSql(true),
         {"0001", kStart, kEnd, "C2"},
         "ix_delivery_filial_cia_emissao",
         "IX_DELIVERY_FILIAL_CIA_EMISSAO"},
    };
    // The statement report, with every airline and every delivery.
    Case report{"statement report",           "",           {}, "ix_delivery_filial_emissao",
                "IX_DELIVERY_FILIAL_EMISSAO", reportQuery()};
    report.sql = report.named.sql;
    const std::map<std::string, std::string> values = {{"DATAINI", "2022-01-01 00:00:00"},
                                                       {"DATAFIN", "2027-01-01 00:00:00"},
                                                       {"CDFILIAL", "0001"},
                                                       {"CDCIA", "T"},
                                                       {"DELIVERY", "T"}};
    for (const std::string& n : report.named.names) report.values.push_back(values.at(n));
    out.push_back(report);
    return out;
}

// ---- SQLite ------------------------------------------------------------------------------------

class SqlitePlans : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        exec(schemaText());
        exec("BEGIN");
        for (const std::string& insert : fixtureInserts()) exec(insert);
        exec("COMMIT");
        exec("ANALYZE");
    }
    void TearDown() override { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "?") << " in " << sql.substr(0, 120);
    }
    // EXPLAIN QUERY PLAN's lines: SQLite plans when preparing, before any value is bound.
    std::string plan(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db_);
        std::string out;
        while (s && sqlite3_step(s) == SQLITE_ROW)
            out += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
        sqlite3_finalize(s);
        return out;
    }
    sqlite3* db_ = nullptr;
};

TEST_F(SqlitePlans, EveryStatementReadsThroughItsIndex) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string p = plan(c.sql);
        EXPECT_NE(p.find(std::string("INDEX ") + c.sqliteIndex), std::string::npos) << p;
        // A SCAN reads every row of a table, or of an index, in turn.
        EXPECT_EQ(p.find("SCAN D"), std::string::npos) << p;
    }
}

// ---- PostgreSQL --------------------------------------------------------------------------------

class PostgresPlans : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string url = qEnvironmentVariable("DELIVERY_TEST_PG_URL").toStdString();
        if (url.empty())
            GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped "
                            "(tools/pg-cluster start DIR prints a URL to use)";
        name_ = "plans_test_" + std::to_string(::getpid());
        admin_ = connect(url, "");
        ASSERT_EQ(PQstatus(admin_), CONNECTION_OK) << PQerrorMessage(admin_);
        run(admin_, "SET client_min_messages = warning");
        run(admin_, "DROP DATABASE IF EXISTS " + name_);
        run(admin_, "CREATE DATABASE " + name_);
        db_ = connect(url, name_);
        ASSERT_EQ(PQstatus(db_), CONNECTION_OK) << PQerrorMessage(db_);
        run(db_, "SET client_min_messages = warning");
        run(db_, schemaText());
        for (const std::string& insert : fixtureInserts()) run(db_, insert);
        run(db_, "VACUUM ANALYZE");
        run(db_, "SET plan_cache_mode = force_generic_plan");
    }
    void TearDown() override {
        if (db_) PQfinish(db_);
        if (admin_) {
            run(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            PQfinish(admin_);
        }
    }
    // The URL's server, on database NAME when given (the URL's own otherwise).
    static PGconn* connect(const std::string& url, const std::string& name) {
        const char* keys[] = {"dbname", name.empty() ? nullptr : "dbname", nullptr};
        const char* values[] = {url.c_str(), name.c_str(), nullptr};
        return PQconnectdbParams(keys, values, 1);
    }
    std::string run(PGconn* conn, const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(r);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << PQresultErrorMessage(r) << " in " << sql.substr(0, 120);
        std::string out;
        for (int i = 0; i < PQntuples(r); ++i) out += PQgetvalue(r, i, 0) + std::string("\n");
        PQclear(r);
        return out;
    }
    PGconn *admin_ = nullptr, *db_ = nullptr;
    std::string name_;
};

TEST_F(PostgresPlans, EveryGenericPlanReadsThroughItsIndex) {
    int serial = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string sql =
            c.named.names.empty() ? appserver::postgresForm(c.sql) : numbered(c.named);
        const std::string statement = "s" + std::to_string(++serial);
        // Named and prepared once, its parameters' types left to the server to infer.
        PGresult* prepared = PQprepare(db_, statement.c_str(), sql.c_str(), 0, nullptr);
        ASSERT_EQ(PQresultStatus(prepared), PGRES_COMMAND_OK) << PQresultErrorMessage(prepared);
        PQclear(prepared);
        // The test's own values, none holding a quote.
        std::string execute = "EXPLAIN EXECUTE " + statement + "(";
        for (std::size_t i = 0; i < c.values.size(); ++i)
            execute += (i ? ", '" : "'") + c.values[i] + "'";
        const std::string plan = run(db_, execute + ")");
        // "Index Scan using NAME on", "Bitmap Index Scan on NAME  (cost".
        EXPECT_NE(plan.find(std::string(" ") + c.postgresIndex + " "), std::string::npos) << plan;
        EXPECT_EQ(lower(plan).find("seq scan on delivery"), std::string::npos) << plan;
    }
}

}  // namespace
