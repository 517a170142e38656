// Where the statement's rows come from: through the application server (Report.GetRows and
// Report.GetLookup, for a signed-in desk) they are the same rows, filter and pages as from the
// shared database; a definition whose query writes is refused on the desk with nothing changed,
// and the desk's own connection cannot write either.
#include <gtest/gtest.h>

#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "Fixture.h"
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

// The real server over the fixture, with the project's report definitions.
class Server {
  public:
    explicit Server(const std::string& database) {
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
        process_.start(QStringLiteral(DELIVERY_APPSERVER_BIN),
                       {QStringLiteral("--database"), QString::fromStdString(database),
                        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--threads"), QStringLiteral("1"),
                        // The desk's sign-in is not this test's: the hook stands for it.
                        QStringLiteral("--auth"), QStringLiteral("none"),
                        QStringLiteral("--reports"), QString::fromStdString(Source("reports"))});
        while (process_.waitForReadyRead(20000) || process_.bytesAvailable()) {
            if (!process_.canReadLine()) continue;
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith(QLatin1String("listening ")))
                port_ = line.section(u':', -1).toInt();
            break;
        }
    }
    ~Server() {
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished(20000);
    }
    int Port() const { return port_; }
    std::string Log() const {
        QFile f(dir_.filePath(QStringLiteral("stderr.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // The server writes its log lines at most a tenth of a second after their call.
    bool LogHas(const std::string& text) const {
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(20))
            if (Log().find(text) != std::string::npos) return true;
        return false;
    }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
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

}  // namespace
