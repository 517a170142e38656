// Report.GetRows and Report.GetLookup: the statement's rows as the server runs its own copy of
// the definition, over the wire against the real process and, for the branch rule, through the
// module with a signed-in user's session.

#include "appserver/methods/reportrows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <optional>

#include "appserver/db/database.h"
#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::statementParams;

namespace {

const QString kGetRows = QStringLiteral("Report.GetRows");
const QString kGetLookup = QStringLiteral("Report.GetLookup");

// A --reports folder: the project's statement, one whose query writes, one that names no branch.
class ReportsFolder : public harness::ReportsFolder {
  public:
    ReportsFolder() {
        write(QStringLiteral("grava.report.json"), R"({"title": "Grava", "code": "Grava",
            "params": [{"name": "CDFILIAL", "type": "text"}],
            "query": ["UPDATE DELIVERY SET IDSITDEL = '3' WHERE CDFILIAL = :CDFILIAL"]})");
        write(QStringLiteral("grava-cte.report.json"), R"({"title": "Grava CTE", "code": "GravaCte",
            "params": [{"name": "CDFILIAL", "type": "text"}],
            "query": ["WITH X AS (UPDATE DELIVERY SET IDSITDEL = '3' WHERE CDFILIAL = :CDFILIAL",
                      "RETURNING 1) SELECT COUNT(*) FROM X"]})");
        // 60,000 rows of 1,000 characters: more than a reply may hold (SQLite's printf).
        write(QStringLiteral("grande.report.json"), R"({"title": "Grande", "code": "Grande",
            "query": ["WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N",
                      "WHERE I < 60000) SELECT I, printf('%.1000c', 'x') AS T FROM N"]})");
        write(QStringLiteral("companhias.report.json"), R"({"title": "Companhias",
            "code": "Cias", "query": ["SELECT SGCIA FROM COMPANHIA ORDER BY SGCIA"]})");
    }
};

QString idsitdelOfBranch(const QString& url, const char* branch) {
    QString error;
    const auto target = appserver::parseDatabaseUrl(url, &error);
    const QString name = QStringLiteral("reportrows-check");
    QString situations;
    {
        EXPECT_TRUE(target && harness::openDatabase(*target, name, true, &error))
            << error.toStdString();
        QSqlQuery q(QSqlDatabase::database(name, false));
        q.prepare(QStringLiteral(
            "SELECT IDSITDEL FROM DELIVERY WHERE CDFILIAL = ? ORDER BY NRDELIVERY, DTEMISDEL"));
        q.bindValue(0, QString::fromUtf8(branch));
        EXPECT_TRUE(q.exec());
        while (q.next()) situations += q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(name);
    return situations;
}

class ReportRows : public ::testing::TestWithParam<Backend> {};

TEST_P(ReportRows, TheStatementsRowsAndItsBranchNameComeAsDataPackets) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    ReportsFolder reports;
    harness::FixtureDatabase db(GetParam());
    harness::ServerProcess server(db.url(), 2, {QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());

    const QJsonObject reply = client.call(kGetRows, statementParams("0001"));
    ASSERT_FALSE(reply.contains(QStringLiteral("error")))
        << QJsonDocument(reply).toJson().toStdString();
    const QJsonObject packet = reply.value(QStringLiteral("result")).toObject();
    QStringList fields;
    for (const QJsonValue& f : packet.value(QStringLiteral("fields")).toArray())
        fields << f.toObject().value(QStringLiteral("name")).toString() + u':' +
                      f.toObject().value(QStringLiteral("type")).toString();
    EXPECT_EQ(fields.join(u' ').toStdString(),
              "NRDELIVERY:string SGCIA:string NRVOO:string SGTRECHO:string DTEMISDEL:datetime "
              "IDSITDEL:string");
    // The whole of November, from its first instant to its last second, in the index's order.
    QStringList rows;
    for (const QJsonValue& r : packet.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray row = r.toArray();
        rows << row.at(0).toString() + u'@' + QString::number(row.at(4).toDouble(), 'f', 5);
    }
    EXPECT_EQ(rows.join(u' ').toStdString(),
              "1000001@46327.00000 2000001@46341.58333 EXT-0001-2000002@46341.58333 "
              "1000002@46356.99999");

    const QJsonObject one = client.call(kGetRows, statementParams("0001", "0002"));
    EXPECT_EQ(one.value(QStringLiteral("result"))
                  .toObject()
                  .value(QStringLiteral("rows"))
                  .toArray()
                  .size(),
              2);

    QJsonArray lookup = statementParams("0002");
    lookup.insert(1, QStringLiteral("Filial"));
    const QJsonObject name = client.call(kGetLookup, lookup);
    EXPECT_EQ(QJsonDocument(name.value(QStringLiteral("result")).toObject())
                  .toJson(QJsonDocument::Compact),
              R"({"fields":[{"name":"NMFILIAL","size":9,"type":"string"}],"rows":[["Congonhas"]]})")
        << QJsonDocument(name).toJson().toStdString();
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

TEST_P(ReportRows, AQueryThatWritesIsRefusedAndChangesNothing) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    ReportsFolder reports;
    harness::FixtureDatabase db(GetParam());
    const QString before = idsitdelOfBranch(db.url(), "0001");
    ASSERT_EQ(before.toStdString(), "121131");
    harness::ServerProcess server(db.url(), 2, {QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    for (const char* code : {"Grava", "GravaCte"}) {
        const QJsonObject reply =
            client.call(kGetRows, QJsonArray{QString::fromUtf8(code), QStringLiteral("CDFILIAL"),
                                             QStringLiteral("0001")});
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), -32005) << code;
        EXPECT_TRUE(error.value(QStringLiteral("message"))
                        .toString()
                        .contains(QStringLiteral("não é um único SELECT")))
            << error.value(QStringLiteral("message")).toString().toStdString();
    }
    EXPECT_EQ(idsitdelOfBranch(db.url(), "0001"), before);
    EXPECT_EQ(server.stop(), 0);
    // Said when the server starts, for whoever keeps its definitions.
    EXPECT_TRUE(server.errorOutput().contains(QStringLiteral("O relatório Grava ")))
        << server.errorOutput().toStdString();
}

TEST_P(ReportRows, ASignedInLockedUserIsServedForTheirBranchOnly) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    ReportsFolder reports;
    harness::FixtureDatabase db(GetParam());
    ASSERT_EQ(harness::setUser(db.url(), QStringLiteral("ana"), QStringLiteral("0001"),
                               QStringLiteral("senha-da-ana"), {QStringLiteral("--locked")})
                  .status,
              0);
    ASSERT_EQ(harness::setUser(db.url(), QStringLiteral("bia"), QStringLiteral("0002"),
                               QStringLiteral("senha-da-bia"))
                  .status,
              0);
    harness::ServerProcess server(db.url(), 2,
                                  {QStringLiteral("--auth"), QStringLiteral("password"),
                                   QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    const auto code = [](const QJsonObject& reply) {
        return reply.contains(QStringLiteral("error"))
                   ? reply.value(QStringLiteral("error"))
                         .toObject()
                         .value(QStringLiteral("code"))
                         .toInt()
                   : static_cast<int>(reply.value(QStringLiteral("result"))
                                          .toObject()
                                          .value(QStringLiteral("rows"))
                                          .toArray()
                                          .size());
    };
    {
        Client anonymous(server.port());
        EXPECT_EQ(code(anonymous.call(kGetRows, statementParams("0001"))), -32011);
    }
    Client ana(server.port());
    ASSERT_TRUE(ana.signIn(QStringLiteral("ana"), QStringLiteral("senha-da-ana")));
    EXPECT_EQ(code(ana.call(kGetRows, statementParams("0001"))), 4);
    const QJsonObject refused = ana.call(kGetRows, statementParams("0002"));
    EXPECT_EQ(code(refused), -32012);
    EXPECT_FALSE(refused.contains(QStringLiteral("result")));
    EXPECT_EQ(code(ana.call(kGetRows, QJsonArray{QStringLiteral("Cias")})), -32012);
    // The pages' method keeps the same rule.
    const QString openRows = QStringLiteral("Report.OpenRows");
    EXPECT_EQ(code(ana.call(openRows, statementParams("0001"))), 4);
    EXPECT_EQ(code(ana.call(openRows, statementParams("0002"))), -32012);
    EXPECT_EQ(code(ana.call(openRows, QJsonArray{QStringLiteral("Cias")})), -32012);
    Client bia(server.port());
    ASSERT_TRUE(bia.signIn(QStringLiteral("bia"), QStringLiteral("senha-da-bia")));
    EXPECT_EQ(code(bia.call(kGetRows, statementParams("0001"))), 4);
    EXPECT_EQ(code(bia.call(kGetRows, QJsonArray{QStringLiteral("Cias")})), 4);
    EXPECT_EQ(server.stop(), 0);
}

// A folder the server cannot use stops it at start, naming what is wrong.
TEST(ReportRowsStart, ABadDefinitionOrFolderStopsTheServer) {
    harness::FixtureDatabase db(Backend::Sqlite);
    QTemporaryDir dir;
    {
        QFile bad(dir.filePath(QStringLiteral("quebrado.report.json")));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("{\"title\": \"Quebrado\",");
    }
    const QString missing = dir.filePath(QStringLiteral("nada"));
    for (const QString& folder : {dir.path(), missing}) {
        QProcess server;
        server.start(QStringLiteral(DELIVERY_APPSERVER_BIN),
                     {QStringLiteral("--database"), db.url(), QStringLiteral("--listen"),
                      QStringLiteral("127.0.0.1:0"), QStringLiteral("--auth"),
                      QStringLiteral("none"), QStringLiteral("--reports"), folder});
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 2);
        const QString said = QString::fromUtf8(server.readAllStandardError());
        EXPECT_TRUE(said.contains(
            folder == missing ? missing : dir.filePath(QStringLiteral("quebrado.report.json"))))
            << said.toStdString();
        EXPECT_TRUE(server.readAllStandardOutput().isEmpty());
    }
}

TEST(ReportRowsSize, AReplyOverTheCapIsRefusedAndTheServerGoesOn) {
    ReportsFolder reports;
    harness::FixtureDatabase db(Backend::Sqlite);
    harness::ServerProcess server(db.url(), 1, {QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    // Making 48 MiB of rows takes seconds in the sanitizer build, more on a busy machine: the
    // reply is waited for past the client's usual bound.
    ASSERT_TRUE(client.send(harness::request(kGetRows, QJsonArray{QStringLiteral("Grande")}, 1)));
    std::optional<std::string> line;
    QElapsedTimer waited;
    waited.start();
    while (!line && waited.elapsed() < 100000) line = client.readLine();
    ASSERT_TRUE(line) << server.errorOutput().toStdString();
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), -32004)
        << QJsonDocument(reply).toJson().toStdString().substr(0, 300);
    EXPECT_TRUE(error.value(QStringLiteral("message"))
                    .toString()
                    .contains(QStringLiteral("Escolha um período menor")))
        << error.value(QStringLiteral("message")).toString().toStdString();
    const QJsonObject next = client.call(kGetRows, statementParams("0001"));
    EXPECT_EQ(next.value(QStringLiteral("result"))
                  .toObject()
                  .value(QStringLiteral("rows"))
                  .toArray()
                  .size(),
              4);
    EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportRows,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return std::string(harness::backendName(info.param));
                         });

struct BadCall {
    const char* name;
    const char* params;  // JSON
    int code;
    const char* words;
};

void PrintTo(const BadCall& c, std::ostream* os) {
    *os << c.name;
}

// One server for the whole table.
class ReportRowsRefuses : public ::testing::TestWithParam<BadCall> {
  protected:
    static void SetUpTestSuite() {
        reports_ = new ReportsFolder;
        db_ = new harness::FixtureDatabase(Backend::Sqlite);
        server_ = new harness::ServerProcess(db_->url(), 1,
                                             {QStringLiteral("--reports"), reports_->path()});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete db_;
        delete reports_;
    }
    static ReportsFolder* reports_;
    static harness::FixtureDatabase* db_;
    static harness::ServerProcess* server_;
};
ReportsFolder* ReportRowsRefuses::reports_ = nullptr;
harness::FixtureDatabase* ReportRowsRefuses::db_ = nullptr;
harness::ServerProcess* ReportRowsRefuses::server_ = nullptr;

TEST_P(ReportRowsRefuses, ABadCallWithItsReason) {
    ASSERT_TRUE(server_->started()) << server_->errorOutput().toStdString();
    Client client(server_->port());
    const QJsonObject reply =
        client.call(kGetRows, QJsonDocument::fromJson(QByteArray(GetParam().params)).array());
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), GetParam().code)
        << QJsonDocument(reply).toJson().toStdString();
    EXPECT_TRUE(error.value(QStringLiteral("message"))
                    .toString()
                    .contains(QString::fromUtf8(GetParam().words)))
        << error.value(QStringLiteral("message")).toString().toStdString();
}

const BadCall kBadCalls[] = {
    {"NoCode", "[]", -32602, "código do relatório"},
    {"CodeNotText", "[13]", -32602, "deve ser texto"},
    {"UnknownReport", R"(["Nada"])", -32602, "não tem o relatório \"Nada\""},
    {"NameWithoutValue", R"(["Ate013", "DATAINI"])", -32602, "pares de nome e valor"},
    {"UnknownParameter",
     R"(["Ate013","DATAINI",46327,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","T","DELIVERY","T","X","1"])",
     -32602, "não tem o parâmetro X"},
    {"DateAsText",
     R"(["Ate013","DATAINI","2026-11-01","DATAFIN",46356,"CDFILIAL","0001","CDCIA","T","DELIVERY","T"])",
     -32602, "deve ser uma data"},
    {"DateOutOfRange",
     R"(["Ate013","DATAINI",1e12,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","T","DELIVERY","T"])",
     -32602, "fora do intervalo"},
    {"TextAsNumber",
     R"(["Ate013","DATAINI",46327,"DATAFIN",46356,"CDFILIAL",1,"CDCIA","T","DELIVERY","T"])",
     -32602, "deve ser texto"},
    {"Twice",
     R"(["Ate013","DATAINI",46327,"dataini",46327,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","T","DELIVERY","T"])",
     -32602, "mais de uma vez"},
    {"Missing", R"(["Ate013","DATAINI",46327,"DATAFIN",46356,"CDFILIAL","0001","CDCIA","T"])",
     -32602, "Falta o parâmetro DELIVERY"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReportRowsRefuses, ::testing::ValuesIn(kBadCalls),
                         [](const ::testing::TestParamInfo<BadCall>& info) {
                             return std::string(info.param.name);
                         });

// The branch rule, through the module as the dispatcher calls it with the connection's session:
// the refusal's text and what it leaves out, and the look-up.
TEST(ReportRowsBranchRule, ALockedUserGetsOnlyTheirOwnBranch) {
    ReportsFolder reports;
    harness::FixtureDatabase db(Backend::Sqlite);
    auto catalog = std::make_shared<appserver::ReportCatalog>();
    QString error;
    QStringList refused;
    ASSERT_TRUE(catalog->load(reports.path(), &error, &refused)) << error.toStdString();
    appserver::installReportCatalog(catalog);
    const auto target = appserver::parseDatabaseUrl(db.url(), &error);
    ASSERT_TRUE(target);
    {
        appserver::ReportRowsModule module(*target, QStringLiteral("branch-rule"));
        const auto params = [](const QJsonArray& json) {
            std::vector<appserver::Param> out;
            for (const QJsonValue& v : json) {
                appserver::Param p;
                p.kind =
                    v.isString() ? appserver::Param::Kind::Text : appserver::Param::Kind::Number;
                p.text = v.toString();
                p.number = v.toDouble();
                out.push_back(p);
            }
            return out;
        };
        appserver::Session locked;
        locked.signedIn = true;
        locked.login = QStringLiteral("ana");
        locked.branch = QStringLiteral("0001");
        locked.locked = true;
        appserver::Session free = locked;
        free.locked = false;

        const auto rows = [&](const appserver::Session& s, const QJsonArray& p) {
            const auto outcome = module.call(s, QStringLiteral("GetRows"), params(p));
            return outcome.ok ? outcome.rows : outcome.error.code;
        };
        EXPECT_EQ(rows(locked, statementParams("0001")), 4);
        EXPECT_EQ(rows(locked, statementParams("0002")), -32012);
        EXPECT_EQ(rows(free, statementParams("0002")), 2);
        // A report that names no branch shows every branch: not for a locked user.
        EXPECT_EQ(rows(locked, QJsonArray{QStringLiteral("Cias")}), -32012);
        EXPECT_EQ(rows(free, QJsonArray{QStringLiteral("Cias")}), 4);
        QJsonArray lookup = statementParams("0002");
        lookup.insert(1, QStringLiteral("Filial"));
        EXPECT_EQ(module.call(locked, QStringLiteral("GetLookup"), params(lookup)).error.code,
                  -32012);
        const auto refusal =
            module.call(locked, QStringLiteral("GetRows"), params(statementParams("0002")));
        EXPECT_EQ(refusal.error.message.toStdString(), "Filial não permitida para o usuário.");
        EXPECT_TRUE(refusal.result.empty());
    }
    appserver::installReportCatalog(nullptr);
}

}  // namespace
