// The server's replies to a fixed set of calls on the fixture, byte for byte against the files in
// replies/ (one per database kind): rows, texts, types, number forms and error texts included.
// DELIVERY_RECORD_REPLIES=1 writes the files anew instead of comparing (review the diff!).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "harness.h"

using harness::Backend;

namespace {

// Plays a table of JSON-RPC calls, in order and over one connection, against a server started on a
// fresh fixture database and a temporary folder of report definitions. Each request and its reply,
// passed through normalised, are appended to one transcript, which is then compared with the
// recorded file of the database kind or written in its place. The calls share the database and
// their ids count up from 1, so the table's order is part of what is recorded.
struct Call {
    const char* method;
    const char* params;  // the JSON array, as sent
};

// 46327 is 2026-11-01, 46356 2026-11-30.
const Call kCalls[] = {
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","0001",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["AB","0001",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","0002",46300,46400])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","0001",46356,46327])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","0001",46327.75,46327.25])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["","0001","",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["VS","0001","",46326,46357])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["","0001","1000002",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["AB","0001","1000001",46327,46327])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["","0002","",46300,46400])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["","0001","nenhum",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["ação ✈","0001","",46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["","0001","",46327])"},
    {"Ate01300.rdmEspDelivery.GetDelivery", R"(["","0001",7,46327,46356])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","0001","46327",46356])"},
    {"Ate01300.rdmEspDelivery.GetCompanhia", R"(["","0001",46327,99999999])"},
    {"Ate01300.rdmEspDelivery.GetNada", R"([])"},
    {"Report.GetRows",
     R"(["Ate013","DATAINI",46327,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","T","DELIVERY","T"])"},
    {"Report.GetRows",
     R"(["Ate013","DATAINI",46300,"DATAFIN",46400,"CDFILIAL","0001","CDCIA","0002","DELIVERY","T"])"},
    {"Report.GetRows",
     R"(["Ate013","dataini",46327,"DATAFIN",46356,"CDFILIAL","0002","CDCIA","T","DELIVERY","3000001"])"},
    {"Report.GetLookup",
     R"(["Ate013","Filial","DATAINI",46327,"DATAFIN",46356,"CDFILIAL","0002","CDCIA","T","DELIVERY","T"])"},
    {"Report.GetLookup",
     R"(["Ate013","Companhia","DATAINI",46327,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","0002","DELIVERY","T"])"},
    {"Report.GetLookup",
     R"(["Ate013","Companhia","DATAINI",46327,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","9999","DELIVERY","T"])"},
    {"Report.GetLookup", R"(["Ate013","Delivery","CDFILIAL","0001"])"},
    {"Report.GetRows", R"(["Cias"])"},
    {"Report.GetRows", R"(["Numeros"])"},
    {"Report.GetRows", R"(["Nulos","CDFILIAL","0001"])"},
    {"Report.GetRows", R"(["Grava","CDFILIAL","0001"])"},
    {"Report.GetRows", R"(["Sumiu"])"},
    {"Report.GetRows", R"(["Ate013","DATAINI","x"])"},
    {"Report.GetRows", R"(["Ate013","NADA","x"])"},
    {"Report.GetRows", R"(["Ate013","CDFILIAL","0001","CDFILIAL","0001"])"},
    {"Report.GetRows", R"(["Ate013","CDFILIAL","0001"])"},
    {"Report.GetRows", R"(["SemTabela"])"},
    {"Report.GetRows", R"(["Ate013","DATAINI",46327])"},
};

// What may differ between runs: the reports' folder, which refusals name; and on PostgreSQL a
// failed query's reason past its first line, which quotes the statement as the driver sent it.
std::string normalised(std::string reply, const std::string& reportsPath, Backend backend) {
    // The search starts over after each replacement, so every occurrence goes. It ends only
    // because REPORTS does not itself contain the path; reportsPath must not be empty, since an
    // empty text is found at 0 each time.
    for (std::size_t at; (at = reply.find(reportsPath)) != std::string::npos;)
        reply.replace(at, reportsPath.size(), "REPORTS");
    // The code is looked for in the raw text, so rows and other errors keep their full length and
    // are compared whole.
    if (backend == Backend::Postgres && reply.find(R"("code":-32001)") != std::string::npos) {
        // This is a backslash followed by the letter n, the JSON escape inside the message, not a
        // real line break.
        const std::size_t lineEnd = reply.find("\\n");
        // The cut takes away the end of the JSON too, so the message, the error object and the
        // reply are closed again by hand: "message":"a\nb"}} becomes "message":"a"}}. Anything
        // that came after the message is dropped with it.
        if (lineEnd != std::string::npos) reply = reply.substr(0, lineEnd) + "\"}}";
    }
    return reply;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: a failed open marks the
// test failed, but its body goes on.
void write(const QTemporaryDir& dir, const char* name, const char* text) {
    QFile f(dir.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

class Replies : public ::testing::TestWithParam<Backend> {};

TEST_P(Replies, AreTheRecordedOnesByteForByte) {
    if (GetParam() == Backend::Postgres && harness::postgresUrl().isEmpty())
        GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped";
    // Declared before the server, so it is destroyed after it and the folder outlasts the process
    // that was given its path.
    QTemporaryDir reports;
    // The project's own definition is used here, so an edit to it can change the recorded replies.
    QFile::copy(QStringLiteral(DELIVERY_SOURCE_DIR "/reports/espelho-delivery.report.json"),
                reports.filePath(QStringLiteral("espelho-delivery.report.json")));
    // ORDER BY matters in these queries: without it a database may return the rows in any order,
    // and a comparison by bytes would not hold.
    write(reports, "cias.report.json",
          R"({"title": "Companhias", "code": "Cias",
              "query": ["SELECT SGCIA, NMCIA, CDCIA FROM COMPANHIA ORDER BY SGCIA"]})");
    // Numbers, booleans and dates as each database gives them.
    write(reports, "numeros.report.json",
          R"({"title": "Números", "code": "Numeros",
              "query": ["SELECT CDFILIAL, COUNT(*) AS QTD, MIN(DTEMISDEL) AS PRIMEIRA,",
                        " SUM(CAST(NRVOO AS INTEGER)) * 0.5 AS METADE,",
                        " CAST(COUNT(*) AS REAL) / 3 AS TERCO, CDFILIAL = '0001' AS PRIMEIRA_FILIAL",
                        " FROM DELIVERY GROUP BY CDFILIAL ORDER BY CDFILIAL"]})");
    write(reports, "nulos.report.json",
          R"({"title": "Nulos", "code": "Nulos",
              "params": [{"name": "CDFILIAL", "type": "text"}],
              "columns": [{"title": "Vazio", "field": "VAZIO", "format": "datetime"}],
              "query": ["SELECT NRDELIVERY, CAST(NULL AS VARCHAR(5)) AS NADA,",
                        " CAST(NULL AS VARCHAR(20)) AS VAZIO, DTEMISDEL AS QUANDO",
                        " FROM DELIVERY WHERE CDFILIAL = :CDFILIAL ORDER BY NRDELIVERY, DTEMISDEL"]})");
    // The one definition whose statement writes. Calls placed after it in the table run on the
    // same database.
    write(reports, "grava.report.json",
          R"({"title": "Grava", "code": "Grava",
              "params": [{"name": "CDFILIAL", "type": "text"}],
              "query": ["UPDATE DELIVERY SET IDSITDEL = '3' WHERE CDFILIAL = :CDFILIAL"]})");
    write(reports, "semtabela.report.json",
          R"({"title": "Sem tabela", "code": "SemTabela",
              "query": ["SELECT X FROM NAO_EXISTE"]})");

    harness::FixtureDatabase db(GetParam());
    harness::ServerProcess server(db.url(), 2, {QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    harness::Client client(server.port());
    std::string got;
    int id = 0;
    for (const Call& call : kCalls) {
        // Joined as text rather than built as a JSON object, so that the parameters go out exactly
        // as the table spells them. A call inserted in the middle renumbers all later ones in both
        // recorded files.
        const std::string line = std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(++id) +
                                 R"(,"method":")" + call.method + R"(","params":)" + call.params +
                                 "}\n";
        ASSERT_TRUE(client.send(line));
        const std::optional<std::string> reply = client.readLine();
        ASSERT_TRUE(reply) << line;
        got += line + normalised(*reply, reports.path().toStdString(), GetParam()) + "\n";
    }
    EXPECT_EQ(server.stop(), 0);

    const QString file = QStringLiteral(DELIVERY_SOURCE_DIR "/tests/appserver/replies/%1.jsonl")
                             .arg(GetParam() == Backend::Sqlite ? QStringLiteral("sqlite")
                                                                : QStringLiteral("postgresql"));
    // Unset or not a number reads as 0 and compares. A call without a reply has already ended the
    // test, so a partial transcript is never recorded.
    if (qEnvironmentVariableIntValue("DELIVERY_RECORD_REPLIES") == 1) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(got.data(), static_cast<qint64>(got.size()));
        return;
    }
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
    const std::string expected = in.readAll().toStdString();
    // Line by line, so that a difference names its call.
    std::size_t a = 0, b = 0;
    // Runs while either side has text left, so an extra call shows too: with "A\n" expected and
    // "A\nB\n" received, the second round compares "B" with an empty line, fails and stops.
    while (a < expected.size() || b < got.size()) {
        const std::size_t ea = expected.find('\n', a), eb = got.find('\n', b);
        const std::string le = expected.substr(a, ea == std::string::npos ? ea : ea - a);
        const std::string lg = got.substr(b, eb == std::string::npos ? eb : eb - b);
        // Not fatal, so one run lists each call that differs.
        EXPECT_EQ(lg, le);
        if (ea == std::string::npos || eb == std::string::npos) break;
        a = ea + 1;
        b = eb + 1;
    }
    // Catches what the loop leaves after its break: further lines on one side, or a missing last
    // newline, as with "A" against "A\n", where the lines agree but the sizes are 1 and 2.
    EXPECT_EQ(got.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Backends, Replies, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names.
                             return std::string(harness::backendName(info.param));
                         });

}  // namespace
