// Where the statement's rows come from: through the application server (Report.OpenRows and its
// pages, Report.GetLookup, for a signed-in desk) they are the same rows, filter and pages as from
// the shared database; a definition whose query writes is refused on the desk with nothing changed,
// and the desk's own connection cannot write either.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "Fixture.h"
#include "LineServer.h"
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

// A signed-in desk's report connection to the server on PORT, and the report hook giving it,
// for one test.
struct SignedIn {
    explicit SignedIn(int port) {
        connection.SetHost("127.0.0.1");
        connection.SetPort(port);
        host::SetReportServer([this] { return &connection; });
    }
    ~SignedIn() { host::SetReportServer(nullptr); }
    SignedIn(const SignedIn&) = delete;
    SignedIn& operator=(const SignedIn&) = delete;
    host::TSocketConnection connection{nullptr};
};

struct Filter {
    const char* name;
    const char *from, *to, *branch, *airline, *delivery;
    int extraRowsOfBranch3 = 0;  // more than a page of rows (4,096) makes the server page them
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
    Database db(GetParam().extraRowsOfBranch3);
    Server server(db.Path());
    ASSERT_NE(server.Port(), 0) << server.Log();
    const host::TReportDefinition report =
        host::LoadReportDefinition(Source("reports/espelho-delivery.report.json"));
    const host::TStatement direct = RunFilter(report, GetParam());

    host::TStatement served;
    {
        SignedIn signedIn(server.Port());
        served = RunFilter(report, GetParam());
    }
    EXPECT_EQ(Lines(served), Lines(direct));
    EXPECT_TRUE(server.LogHas("call Report.OpenRows")) << server.Log();
    if (GetParam().extraRowsOfBranch3 > 4096) {
        EXPECT_GT(served.RowCount(), 4096u);
        EXPECT_TRUE(server.LogHas("call Report.NextRows")) << server.Log();
    }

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
                    Filter{"UnknownBranch", "01/11/2026", "30/11/2026", "0099", "T", "T"},
                    Filter{"SeveralPages", "01/11/2026", "30/11/2026", "0003", "T", "T", 5000}),
    [](const testing::TestParamInfo<Filter>& i) { return std::string(i.param.name); });

TEST(ThroughTheServerRefusal, IsShownWithTheServersMessage) {
    Database db;
    Server server(db.Path());
    ASSERT_NE(server.Port(), 0) << server.Log();
    host::TReportDefinition report =
        host::LoadReportDefinition(Source("reports/espelho-delivery.report.json"));
    report.Code = "Outro";  // a report the server does not have
    SignedIn signedIn(server.Port());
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

// "Cancelar" between two pages: the statement stops, and the result the server keeps for it
// is closed rather than left until the connection ends.
TEST(ThroughTheServerCancel, ClosesTheResultTheServerKeeps) {
    Database db(5000);
    Server server(db.Path());
    ASSERT_NE(server.Port(), 0) << server.Log();
    const host::TReportDefinition report =
        host::LoadReportDefinition(Source("reports/espelho-delivery.report.json"));
    SignedIn signedIn(server.Port());
    host::TParams p = report.CreateParams();
    reporttest::Fill(p, "01/11/2026", "30/11/2026", "0003", "T", "T");
    host::TStatement s;
    int read = 0;
    const host::TProgressFn cancel = [&read](const std::string&, int rows, int) {
        read = rows;
        return rows == 0;
    };
    EXPECT_FALSE(host::RunStatement(report, p, nullptr, cancel, s));
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 4096);
    EXPECT_TRUE(server.LogHas("call Report.CloseRows args=1 ms=")) << server.Log();
    EXPECT_EQ(server.Log().find("call Report.NextRows"), std::string::npos) << server.Log();
}

// "Cancelar" while the server still runs the query (no page has come): the wait is given up at
// once, not at the call's time-out, and the connection is closed, so that the server forgets
// what it was making for it.
TEST(ThroughTheServerCancel, GivesUpTheWaitForTheFirstPage) {
    testsupport::LineServer server([](QTcpSocket*, const QJsonObject&) {});  // never answers
    host::TReportDefinition report;
    report.Code = "Paginas";
    report.Title = "Páginas";
    host::TSocketConnection connection(nullptr);
    connection.SetHost("127.0.0.1");
    connection.SetPort(server.Port());
    connection.SetTimeoutMs(600000);
    host::TReportRun run;
    run.Rows = [&connection](const host::TReportDefinition& r, const host::TParams& p) {
        return host::ServerRows(connection, r, p);
    };
    int looks = 0;
    const host::TProgressFn cancel = [&looks](const std::string& text, int, int) {
        EXPECT_EQ(text, "Lendo as linhas do relatório.");
        return ++looks < 3;
    };
    host::TStatement s;
    EXPECT_FALSE(host::RunStatement(report, host::TParams(), run, cancel, s));
    EXPECT_EQ(looks, 3);
    EXPECT_FALSE(connection.Connected());
    EXPECT_FALSE(static_cast<bool>(connection.WaitLook()));
    ASSERT_EQ(server.lines.size(), 1u);
    EXPECT_NE(server.lines.front().indexOf("Report.OpenRows"), -1) << server.lines.front().data();
}

// The desk against a scripted server: which calls it makes for each way a statement goes, and
// what it reads.
enum class Script { Pages, OnePage, OlderServer, ResultLost };

struct DeskCase {
    const char* name;
    Script script;
    int readRows;         // rows read before the statement ends; -1 to the end
    const char* rows;     // what was read
    const char* calls;    // the calls the server saw, in order
    const char* failure;  // words of the error the reading ends with; empty for none
};

void PrintTo(const DeskCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerRowsDesk : public testing::TestWithParam<DeskCase> {};

TEST_P(ServerRowsDesk, AsksForPagesAndClosesWhatItLeaves) {
    const DeskCase& c = GetParam();
    testsupport::LineServer server([&c](QTcpSocket* peer, const QJsonObject& request) {
        using testsupport::LineServer;
        const QString method = request.value(QStringLiteral("method")).toString();
        const QByteArray head = R"({"fields":[{"name":"NR","type":"string","size":1}],"rows":)";
        QByteArray reply;
        if (method == QLatin1String("Report.OpenRows") && c.script == Script::OlderServer)
            reply = LineServer::Error(request, -32601, "Método desconhecido em Report.");
        else if (method == QLatin1String("Report.OpenRows") && c.script == Script::OnePage)
            reply = LineServer::Result(request, head + R"([["a"],["b"],["c"]]})");
        else if (method == QLatin1String("Report.OpenRows"))
            reply = LineServer::Result(request, head + R"([["a"],["b"]],"more":7})");
        else if (method == QLatin1String("Report.GetRows"))
            reply = LineServer::Result(request, head + R"([["a"],["b"],["c"]]})");
        else if (method == QLatin1String("Report.NextRows") && c.script == Script::ResultLost)
            reply = LineServer::Error(request, -32602, "O resultado 7 não está aberto.");
        else if (method == QLatin1String("Report.NextRows"))
            reply = LineServer::Result(request, head + R"([["c"]]})");
        else if (method == QLatin1String("Report.CloseRows"))
            reply = LineServer::Result(request, "true");
        LineServer::Send(peer, reply);
    });
    host::TReportDefinition report;
    report.Code = "Paginas";
    report.Title = "Páginas";
    host::TParams params;
    host::TSocketConnection connection(nullptr);
    connection.SetHost("127.0.0.1");
    connection.SetPort(server.Port());
    std::string rows, failure;
    {
        std::unique_ptr<host::IStatementRows> source = host::ServerRows(connection, report, params);
        EXPECT_EQ(source->Open(), std::vector<std::string>{"NR"});
        std::vector<std::optional<std::string>> row;
        try {
            for (int n = 0; c.readRows < 0 || n < c.readRows; ++n) {
                if (!source->Next(row)) break;
                rows += row.at(0).value_or("-");
            }
        } catch (const host::ESocketError& e) {
            failure = e.Message();
        }
    }
    EXPECT_EQ(rows, c.rows);
    std::string calls;
    for (const QByteArray& line : server.lines) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        calls += (calls.empty() ? "" : " ") +
                 request.value(QStringLiteral("method")).toString().toStdString() +
                 QJsonDocument(request.value(QStringLiteral("params")).toArray())
                     .toJson(QJsonDocument::Compact)
                     .toStdString();
    }
    EXPECT_EQ(calls, c.calls);
    if (*c.failure) {
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    } else {
        EXPECT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerRowsDesk,
    testing::Values(
        DeskCase{"PagesReadToTheEnd", Script::Pages, -1, "abc",
                 "Report.OpenRows[\"Paginas\"] Report.NextRows[7]", ""},
        DeskCase{"OnePageAsksNothingMore", Script::OnePage, -1, "abc",
                 "Report.OpenRows[\"Paginas\"]", ""},
        DeskCase{"OlderServerGivesThemInOneReply", Script::OlderServer, -1, "abc",
                 "Report.OpenRows[\"Paginas\"] Report.GetRows[\"Paginas\"]", ""},
        DeskCase{"EndedInTheFirstPageClosesIt", Script::Pages, 1, "a",
                 "Report.OpenRows[\"Paginas\"] Report.CloseRows[7]", ""},
        DeskCase{"EndedAfterTheLastPageClosesNothing", Script::Pages, 3, "abc",
                 "Report.OpenRows[\"Paginas\"] Report.NextRows[7]", ""},
        DeskCase{"AResultLostWithItsConnectionFailsTheRun", Script::ResultLost, -1, "ab",
                 "Report.OpenRows[\"Paginas\"] Report.NextRows[7]",
                 "caiu no meio da leitura do relatório \"Páginas\". Execute o relatório de novo."}),
    [](const testing::TestParamInfo<DeskCase>& i) { return std::string(i.param.name); });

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
