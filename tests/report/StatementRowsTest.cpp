// Where the statement's rows come from: through the application server (Report.GetRows and
// Report.GetLookup, for a signed-in desk) they are the same rows, filter and pages as from the
// shared database; a definition whose query writes is refused on the desk with nothing changed,
// and the desk's own connection cannot write either.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "Fixture.h"
#include "ServerProcess.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/DBGeral.h"
#include "host/net/NetConnection.h"
#include "host/report/ReportDefinition.h"
#include "host/report/Statement.h"
#include "host/report/StatementRenderer.h"
#include "host/report/StatementRows.h"
#include "host/runtime/Exceptions.h"

namespace {

using reporttest::Database;
using reporttest::Source;

// The real server over the fixture, with the project's report definitions; the desk's sign-in
// is not these tests' (the hook stands for it), so it serves without one.
class Server : public testsupport::ServerProcess {
  public:
    explicit Server(const std::string& database)
        : ServerProcess(QString::fromStdString(database), 1,
                        {QStringLiteral("--reports"), QString::fromStdString(Source("reports"))}) {}
    int Port() const { return port(); }
    std::string Log() const { return errorOutput().toStdString(); }
    bool LogHas(const std::string& text) const { return waitForLog(QString::fromStdString(text)); }
};

// The report hook of a signed-in desk, for one test.
struct SignedIn {
    explicit SignedIn(host::TSocketConnection* c) {
        host::SetReportServer([c] { return c; });
    }
    ~SignedIn() { host::SetReportServer(nullptr); }
};

struct Filter {
    const char* name;
    const char *from, *to, *branch, *airline, *delivery;
};

void PrintTo(const Filter& f, std::ostream* os) {
    *os << f.name;
}

host::TStatement RunFilter(const host::TReportDefinition& report, const Filter& f) {
    host::TParams p = report.CreateParams();
    reporttest::Fill(p, f.from, f.to, f.branch, f.airline, f.delivery);
    host::TStatement s;
    EXPECT_TRUE(host::RunStatement(report, p, nullptr, nullptr, s));
    s.ProducedAt = "18/12/2026 às 10:15";
    return s;
}

// Every line of the statement as the CSV and the pages have it.
std::vector<std::string> Lines(const host::TStatement& s) {
    std::vector<std::string> lines;
    for (const auto& [label, text] : s.Filter) lines.push_back(label + ": " + text);
    for (std::size_t r = 0; r < s.RowCount(); ++r) {
        std::string line;
        for (std::size_t c = 0; c < s.Columns.size(); ++c)
            line += s.Text(r, c) + "|" + s.DataText(r, c) + ";";
        lines.push_back(line);
    }
    for (const auto& [value, n] : s.Totals) lines.push_back(value + "=" + std::to_string(n));
    return lines;
}

class ThroughTheServer : public testing::TestWithParam<Filter> {};

TEST_P(ThroughTheServer, GivesTheStatementOfTheDatabase) {
    Database db;
    Server server(db.Path());
    ASSERT_NE(server.Port(), 0) << server.Log();
    const host::TReportDefinition report =
        host::LoadReportDefinition(Source("reports/espelho-delivery.report.json"));
    const host::TStatement direct = RunFilter(report, GetParam());

    host::TSocketConnection connection(nullptr);
    connection.SetHost("127.0.0.1");
    connection.SetPort(server.Port());
    host::TStatement served;
    {
        SignedIn signedIn(&connection);
        served = RunFilter(report, GetParam());
    }
    EXPECT_EQ(Lines(served), Lines(direct));
    EXPECT_TRUE(server.LogHas("call Report.GetRows")) << server.Log();

    QTemporaryDir out;
    const QString a = out.filePath(QStringLiteral("db.pdf")),
                  b = out.filePath(QStringLiteral("srv.pdf"));
    ASSERT_TRUE(host::WriteStatementPdf(direct, a.toStdString(), nullptr));
    ASSERT_TRUE(host::WriteStatementPdf(served, b.toStdString(), nullptr));
    EXPECT_EQ(reporttest::PdfText(b), reporttest::PdfText(a));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ThroughTheServer,
    testing::Values(Filter{"WholeMonth", "01/11/2026", "30/11/2026", "0001", "T", "T"},
                    Filter{"OneAirline", "01/11/2026", "30/11/2026", "0001", "0020", "T"},
                    Filter{"OneDelivery", "01/11/2026", "30/11/2026", "0001", "T", "1002"},
                    Filter{"UnknownBranch", "01/11/2026", "30/11/2026", "0099", "T", "T"}),
    [](const testing::TestParamInfo<Filter>& i) { return std::string(i.param.name); });

TEST(ThroughTheServerRefusal, IsShownWithTheServersMessage) {
    Database db;
    Server server(db.Path());
    ASSERT_NE(server.Port(), 0) << server.Log();
    host::TReportDefinition report =
        host::LoadReportDefinition(Source("reports/espelho-delivery.report.json"));
    report.Code = "Outro";  // a report the server does not have
    host::TSocketConnection connection(nullptr);
    connection.SetHost("127.0.0.1");
    connection.SetPort(server.Port());
    SignedIn signedIn(&connection);
    host::TParams p = report.CreateParams();
    reporttest::Fill(p, "01/11/2026", "30/11/2026", "0001", "T", "T");
    host::TStatement s;
    try {
        host::RunStatement(report, p, nullptr, nullptr, s);
        ADD_FAILURE() << "the server's refusal went unnoticed";
    } catch (const host::EDatabaseError& e) {
        EXPECT_NE(e.Message().find("O servidor não tem o relatório \"Outro\"."), std::string::npos)
            << e.Message();
    }
}

std::string SituationsOfBranch1(const std::string& path) {
    QString result;
    {
        QSqlDatabase check =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(QString::fromStdString(path));
        EXPECT_TRUE(check.open());
        QSqlQuery q(check);
        EXPECT_TRUE(q.exec(QStringLiteral(
            "SELECT IDSITDEL FROM DELIVERY WHERE CDFILIAL = '0001' ORDER BY NRDELIVERY")));
        while (q.next()) result += q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result.toStdString();
}

TEST(WritingDefinition, IsRefusedOnTheDeskBeforeAnythingRuns) {
    Database db;
    const std::string before = SituationsOfBranch1(db.Path());
    ASSERT_EQ(before, "123911");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("grava.report.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"title": "Grava", "code": "Grava",
            "params": [{"name": "CDFILIAL", "type": "text"}],
            "filter": [{"label": "Filial", "text": "{NMFILIAL}",
                        "lookup": "SELECT NMFILIAL FROM FILIAL WHERE CDFILIAL = :CDFILIAL"}],
            "query": ["UPDATE DELIVERY SET IDSITDEL = '3' WHERE CDFILIAL = :CDFILIAL"]})");
    }
    const host::TReportDefinition report = host::LoadReportDefinition(file.toStdString());
    host::TParams p = report.CreateParams();
    p.ParamByName("CDFILIAL")->SetAsString("0001");
    host::TStatement s;
    try {
        host::RunStatement(report, p, nullptr, nullptr, s);
        ADD_FAILURE() << "the UPDATE was not refused";
    } catch (const host::EDatabaseError& e) {
        EXPECT_NE(e.Message().find("não foi executada: um relatório só pode ler, com um único "
                                   "SELECT, e ela não começa por SELECT"),
                  std::string::npos)
            << e.Message();
        EXPECT_NE(e.Message().find(file.toStdString()), std::string::npos) << e.Message();
    }
    EXPECT_EQ(SituationsOfBranch1(db.Path()), before);

    // The second fence: the desk's connection itself cannot write.
    QSqlQuery write(host::dtmDBGeral().adcGeral->Database());
    EXPECT_FALSE(write.exec(QStringLiteral("UPDATE DELIVERY SET IDSITDEL = '3'")));
    EXPECT_EQ(SituationsOfBranch1(db.Path()), before);
}

// A date column as the driver gives it (PostgreSQL's timestamps and dates, SQLite's texts) is
// kept to the second it is in: a fraction never rounds it into the next second or day.
struct DateColumnCase {
    const char* name;
    QVariant value;
    const char* kept;  // empty: refused
};

void PrintTo(const DateColumnCase& c, std::ostream* os) {
    *os << c.name;
}

class DateColumn : public testing::TestWithParam<DateColumnCase> {};

TEST_P(DateColumn, IsKeptToTheSecondItIsIn) {
    const DateColumnCase& c = GetParam();
    try {
        const std::string kept =
            host::IsoToTheSecond(host::ColumnDateTime(c.value, "DTEMISDEL", "X"));
        EXPECT_EQ(kept, c.kept);
    } catch (const host::EDatabaseError& e) {
        EXPECT_STREQ(c.kept, "") << e.Message();
        EXPECT_NE(e.Message().find("A coluna DTEMISDEL da consulta X traz"), std::string::npos)
            << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DateColumn,
    testing::Values(
        DateColumnCase{"Timestamp", QDateTime(QDate(2026, 11, 30), QTime(14, 5, 9)),
                       "2026-11-30 14:05:09"},
        DateColumnCase{"HalfASecondBeforeMidnight",
                       QDateTime(QDate(2026, 11, 30), QTime(23, 59, 59, 500)),
                       "2026-11-30 23:59:59"},
        DateColumnCase{"AlmostTheNextSecond", QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 999)),
                       "2026-01-01 00:00:00"},
        DateColumnCase{"Date", QDate(2026, 11, 30), "2026-11-30 00:00:00"},
        DateColumnCase{"BeforeTheEpoch", QDateTime(QDate(1850, 6, 1), QTime(6, 30, 15, 700)),
                       "1850-06-01 06:30:15"},
        DateColumnCase{"Text", QStringLiteral("30/11/2026 10:00"), "2026-11-30 10:00:00"},
        DateColumnCase{"NotADate", QStringLiteral("ontem"), ""}),
    [](const testing::TestParamInfo<DateColumnCase>& i) { return std::string(i.param.name); });

}  // namespace
