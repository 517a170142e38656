// A period takes in every delivery of its days, its first and last accepted days (01/01/0100,
// 31/12/9999) included, 29 February and month ends: the same rows from the desk's database and
// through the server (Report.OpenRows), on SQLite and on PostgreSQL, for the project's statement
// and for one written as older definitions were ("bind": "next-day" with "<"), and the same
// deliveries the server's pre-check (GetDelivery) counts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "Fixture.h"
#include "ServerProcess.h"
#include "host/data/DBGeral.h"
#include "host/net/NetConnection.h"
#include "host/report/ReportDefinition.h"
#include "host/report/Statement.h"
#include "host/report/StatementRows.h"
#include "wire/OleDate.h"
#include "wire/PgUrl.h"

namespace {

using reporttest::Source;

// Deliveries of branch 0001 at the edges of the days the periods below ask for.
const char* const kDeliveries[][2] = {
    {"F1", "0100-01-01 00:00:00"}, {"F2", "0100-01-01 23:59:59"}, {"F3", "0100-01-02 00:00:00"},
    {"B1", "2024-02-28 23:59:59"}, {"B2", "2024-02-29 00:00:00"}, {"B3", "2024-02-29 23:59:59"},
    {"B4", "2024-03-01 00:00:00"}, {"A1", "2026-04-30 23:59:59"}, {"A2", "2026-05-01 00:00:00"},
    {"Y1", "2026-12-31 23:59:59"}, {"Y2", "2027-01-01 00:00:00"}, {"L1", "9999-12-30 23:59:59"},
    {"L2", "9999-12-31 00:00:00"}, {"L3", "9999-12-31 12:00:00"}, {"L4", "9999-12-31 23:59:59"},
};

// One case: both days are inclusive, and the deliveries are those of kDeliveries that fall within
// them.
struct Period {
    const char* name;
    wire::CivilDate from, to;
    std::vector<std::string> deliveries;  // in emission order
};

// The expected lists are compared in order, not as sets. For 29 February 2024, B2 at 00:00:00 and
// B3 at 23:59:59 are in, while B1, a second before, and B4, a second after, are out. YearEnd takes
// Y1 and leaves Y2, the first instant of 2027.
const Period kPeriods[] = {
    {"FirstAcceptedDay", {100, 1, 1}, {100, 1, 1}, {"F1", "F2"}},
    {"LastAcceptedDay", {9999, 12, 31}, {9999, 12, 31}, {"L2", "L3", "L4"}},
    {"LastTwoDays", {9999, 12, 30}, {9999, 12, 31}, {"L1", "L2", "L3", "L4"}},
    {"TwentyNinthOfFebruary", {2024, 2, 29}, {2024, 2, 29}, {"B2", "B3"}},
    {"FebruaryOfALeapYear", {2024, 2, 1}, {2024, 2, 29}, {"B1", "B2", "B3"}},
    {"ThirtyDayMonthEnd", {2026, 4, 30}, {2026, 4, 30}, {"A1"}},
    {"YearEnd", {2026, 12, 1}, {2026, 12, 31}, {"Y1"}},
    {"EveryAcceptedDay",
     {100, 1, 1},
     {9999, 12, 31},
     {"F1", "F2", "F3", "B1", "B2", "B3", "B4", "A1", "A2", "Y1", "Y2", "L1", "L2", "L3", "L4"}},
};

// OLE dates count days from 30/12/1899, so 29/02/2024 is 45351 and days before that start are
// negative. The result is whole, which means midnight: reaching the end of the last day is left to
// the code under test.
double Ole(const wire::CivilDate& day) {
    return static_cast<double>(wire::oleDaysFromCivil(day));
}

// The deliveries' database: a SQLite file, or a PostgreSQL database of its own on
// DELIVERY_TEST_PG_URL's server, dropped at the end.
class PeriodDatabase {
  public:
    // Both branches leave a filled, closed database and its address in url_. The connection used
    // for filling is then removed, so later readers open their own.
    explicit PeriodDatabase(bool postgres) {
        if (!postgres) {
            url_ = dir_.filePath(QStringLiteral("period.db")).toStdString();
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kFill);
            db.setDatabaseName(QString::fromStdString(url_));
            Fill(db);
        } else {
            std::string problem;
            EXPECT_TRUE(wire::parsePostgresUrl(
                qEnvironmentVariable("DELIVERY_TEST_PG_URL").toStdString(), admin_, problem))
                << problem;
            // The process id keeps test processes running at once on the same server from sharing
            // a database.
            name_ = "report_period_" + std::to_string(QCoreApplication::applicationPid());
            // Clears what an interrupted run with the same process id may have left, as CREATE
            // DATABASE fails on an existing name.
            Admin("DROP DATABASE IF EXISTS " + name_);
            Admin("CREATE DATABASE " + name_);
            wire::PostgresUrl own = admin_;
            own.dbname = name_;
            // Url() has to name the new database, not the one in DELIVERY_TEST_PG_URL, because the
            // test gives it to both the desk's provider and the server process.
            url_ = "postgresql://" + own.user + "@" + own.host + ":" + std::to_string(own.port) +
                   "/" + name_;
            // The handle is a temporary passed by value, so no copy of it remains when
            // removeDatabase runs below.
            Fill(Open(kFill, own));
        }
        QSqlDatabase::removeDatabase(kFill);
    }
    // The order matters: the desk's connection closes first, then the provider is cleared so that
    // nothing opens the database again, and only then is it dropped. An empty name_ marks the
    // SQLite case, whose file goes with dir_. FORCE ends sessions still connected, which would
    // otherwise make the drop fail.
    ~PeriodDatabase() {
        host::dtmDBGeral().adcGeral->Close();
        host::SetDatabaseUrlProvider(nullptr);
        if (!name_.empty()) Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    // Not copyable, since two owners would both drop the same database.
    PeriodDatabase(const PeriodDatabase&) = delete;
    PeriodDatabase& operator=(const PeriodDatabase&) = delete;
    const std::string& Url() const { return url_; }

  private:
    static constexpr const char* kFill = "period-fill";

    // Only registers the connection under the given name; the caller opens it and later removes it
    // by that name.
    static QSqlDatabase Open(const char* name, const wire::PostgresUrl& url) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QString::fromStdString(url.host));
        db.setPort(url.port);
        db.setUserName(QString::fromStdString(url.user));
        db.setPassword(QString::fromStdString(url.password));
        db.setDatabaseName(QString::fromStdString(url.dbname));
        return db;
    }
    // Runs one statement while connected to the administrative database, because PostgreSQL cannot
    // drop the database a session is connected to. The connection lasts for this call alone, and
    // the inner block releases the handle and query before it is removed.
    void Admin(const std::string& sql) {
        {
            QSqlDatabase db = Open("period-admin", admin_);
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QString::fromStdString(sql))) << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("period-admin"));
    }
    // Serves both drivers with the same SQL. The parameter is a handle to the registered
    // connection, so closing it here closes that connection for the caller too.
    static void Fill(QSqlDatabase db) {
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        for (const QString& statement : reporttest::SchemaStatements())
            EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
        // The branch and the airline that the deliveries below refer to go in first.
        EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')")));
        EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO COMPANHIA VALUES ('0010', 'AB', 'Aero')")));
        for (const auto& [number, issued] : kDeliveries)
            EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO DELIVERY VALUES ('0001', '0010', '%1', "
                                              "'1', 'GRU-BSB', '%2', '1')")
                                   .arg(QLatin1String(number), QLatin1String(issued))))
                << q.lastError().text().toStdString();
        db.close();
    }

    QTemporaryDir dir_;
    // Kept beyond the constructor because the destructor needs it to drop the database.
    wire::PostgresUrl admin_;
    std::string name_;
    std::string url_;
};

// The server's --reports folder: the project's statement, and the same statement as an older
// definition wrote it, under the code Ate013N.
class Reports {
  public:
    // Writes two definitions that must select the same rows: the shipped one with an inclusive
    // end-of-day bound, and a copy with an exclusive next-day bound. For a period ending
    // 29/02/2024 both have to keep B3 and leave out B4.
    Reports() {
        const QString shipped =
            QString::fromStdString(Source("reports/espelho-delivery.report.json"));
        EXPECT_TRUE(
            QFile::copy(shipped, dir_.filePath(QStringLiteral("espelho-delivery.report.json"))));
        QString text = QString::fromStdString(reporttest::ReadFile(shipped));
        const QString before = text;
        // The copy gets its own code so that the server can tell the two definitions in its folder
        // apart.
        text.replace(QStringLiteral("\"code\": \"Ate013\""),
                     QStringLiteral("\"code\": \"Ate013N\""))
            .replace(QStringLiteral("\"bind\": \"end-of-day\""),
                     QStringLiteral("\"bind\": \"next-day\""))
            .replace(QStringLiteral("D.DTEMISDEL <= :DATAFIN"),
                     QStringLiteral("D.DTEMISDEL < :DATAFIN"));
        // A replace that finds nothing does so silently. These counts fail if the shipped
        // definition is reworded or respaced, instead of letting the test run the same definition
        // twice.
        EXPECT_EQ(text.count(QStringLiteral("next-day")), 1);
        EXPECT_EQ(text.count(QStringLiteral("< :DATAFIN")), 1);
        EXPECT_EQ(text.count(QStringLiteral("Ate013N")), 1);
        QFile older(dir_.filePath(QStringLiteral("older.report.json")));
        EXPECT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(text.toUtf8());
    }
    std::string Path(const char* file) const {
        return dir_.filePath(QString::fromLatin1(file)).toStdString();
    }
    QString Dir() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

// Runs the report for one period and returns the first column, the delivery numbers, in row order.
// It does not choose where rows come from: that depends on the SetReportServer call the test made
// just before.
std::vector<std::string> Deliveries(const host::TReportDefinition& report, const Period& period) {
    host::TParams p = report.CreateParams();
    p.ParamByName("DATAINI")->SetAsDate(Ole(period.from));
    p.ParamByName("DATAFIN")->SetAsDate(Ole(period.to));
    p.ParamByName("CDFILIAL")->SetAsString("0001");
    // The expected lists name every delivery within the days, so "T" must not narrow by airline or
    // by delivery number.
    p.ParamByName("CDCIA")->SetAsString("T");
    p.ParamByName("DELIVERY")->SetAsString("T");
    host::TStatement s;
    EXPECT_TRUE(host::RunStatement(report, p, nullptr, nullptr, s));
    std::vector<std::string> numbers;
    for (std::size_t r = 0; r < s.RowCount(); ++r) numbers.push_back(s.Text(r, 0));
    return numbers;
}

struct Backend {
    const char* name;
    bool postgres;
};

// GoogleTest finds this by argument type and prints the case by name in its messages, instead of
// the raw bytes of the struct.
void PrintTo(const Backend& b, std::ostream* os) {
    *os << b.name;
}

class PeriodBounds : public testing::TestWithParam<Backend> {};

// Each period runs four times, with two definitions over two row sources, and then once through
// the pre-check. The objects are declared in the order they depend on each other: destruction runs
// backwards, so the connection and the server are gone before the database is dropped.
TEST_P(PeriodBounds, TakeTheWholeFirstAndLastDayFromBothRowSources) {
    // Comes before PeriodDatabase, whose constructor would try to parse the unset URL.
    if (GetParam().postgres && qEnvironmentVariableIsEmpty("DELIVERY_TEST_PG_URL"))
        GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped";
    PeriodDatabase db(GetParam().postgres);
    const std::string url = db.Url();
    // Captures its own copy of the address; PeriodDatabase's destructor clears the provider.
    host::SetDatabaseUrlProvider([url] { return url; });
    Reports reports;
    testsupport::ServerProcess server(QString::fromStdString(url), 1,
                                      {QStringLiteral("--reports"), reports.Dir()});
    // Stops here if the server did not start, since the port used below comes from it.
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    host::TSocketConnection connection(nullptr);
    connection.SetHost("127.0.0.1");
    connection.SetPort(server.port());
    connection.ServerName = "Ate01300.rdmEspDelivery";

    // Read from the same folder the server was given, so both sides work from identical
    // definitions.
    const host::TReportDefinition definitions[] = {
        host::LoadReportDefinition(reports.Path("espelho-delivery.report.json")),
        host::LoadReportDefinition(reports.Path("older.report.json"))};
    for (const Period& period : kPeriods) {
        SCOPED_TRACE(period.name);
        for (const host::TReportDefinition& report : definitions) {
            SCOPED_TRACE(report.Code);
            // With no report server set, RunStatement reads the desk's database directly.
            host::SetReportServer(nullptr);
            EXPECT_EQ(Deliveries(report, period), period.deliveries) << "from the database";
            // The lambda holds a reference to the local connection, so it must be cleared before
            // this test returns; the reset after the comparison does that.
            host::SetReportServer([&connection] { return &connection; });
            EXPECT_EQ(Deliveries(report, period), period.deliveries) << "through the server";
            host::SetReportServer(nullptr);
        }
        // The pre-check gets the same whole day numbers as the report, so the two must agree on
        // where the last day ends.
        const host::TServerReply checked = connection.AppServer().Call(
            "GetDelivery", {std::string(), std::string("0001"), std::string(),
                            host::TDateValue{Ole(period.from)}, host::TDateValue{Ole(period.to)}});
        ASSERT_TRUE(checked.ok) << checked.errorMessage;
        // Compares only the number of rows, three for LastAcceptedDay for instance; which
        // deliveries they are is checked by the statements above.
        EXPECT_EQ(checked.packet.rows.size(), period.deliveries.size()) << "the pre-check";
    }
}

// Adding a database means adding a Backend here.
INSTANTIATE_TEST_SUITE_P(Databases, PeriodBounds,
                         testing::Values(Backend{"SQLite", false}, Backend{"PostgreSQL", true}),
                         [](const testing::TestParamInfo<Backend>& i) {
                             // Becomes the end of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores, so a Backend name cannot hold
                             // spaces or hyphens.
                             return std::string(i.param.name);
                         });

}  // namespace
