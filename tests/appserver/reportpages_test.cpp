// Report.OpenRows, Report.NextRows and Report.CloseRows: a report's rows in pages, the rest kept
// by the server for the connection that opened it, against the real process.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <string>

#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::statementParams;

namespace {

const QString kGetRows = QStringLiteral("Report.GetRows");
const QString kOpenRows = QStringLiteral("Report.OpenRows");
const QString kNextRows = QStringLiteral("Report.NextRows");
const QString kCloseRows = QStringLiteral("Report.CloseRows");

// The project's statement and two results of 10,000 rows, both databases' SQL: narrow rows
// (pages end at 4,096 rows) and wide ones (pages end past 1 MiB). The last row is the widest
// number, so that the fields' sizes show they were taken over every row.
class PagesFolder : public harness::ReportsFolder {
  public:
    PagesFolder() {
        const QString numbers = QStringLiteral(
            "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 10000) ");
        write(QStringLiteral("numerada.report.json"),
              QStringLiteral(R"({"title": "Numerada", "code": "Numerada", "query": ["%1",
                  "SELECT I, 'n' || I AS T FROM N ORDER BY I"]})")
                  .arg(numbers));
        write(QStringLiteral("larga.report.json"),
              QStringLiteral(R"({"title": "Larga", "code": "Larga", "query": ["%1",
                  "SELECT I, '%2' AS T FROM N ORDER BY I"]})")
                  .arg(numbers, QString(400, u'x')));
    }
};

QJsonObject resultOf(const QJsonObject& reply) {
    return reply.value(QStringLiteral("result")).toObject();
}

// Every page of a result opened by OPENED, read to its end: the rows in order, each page's size.
struct Pages {
    QJsonArray rows;
    std::vector<int> sizes;
    bool sameFields = true;  // every page carries the first page's fields
    bool sameNumber = true;  // every "more" names the same result
    double number = 0;       // the "more" of the first page
};

Pages readAll(Client& client, const QJsonObject& opened) {
    Pages pages;
    QJsonObject page = resultOf(opened);
    const QJsonValue fields = page.value(QStringLiteral("fields"));
    pages.number = page.value(QStringLiteral("more")).toDouble();
    for (;;) {
        const QJsonArray rows = page.value(QStringLiteral("rows")).toArray();
        pages.sizes.push_back(static_cast<int>(rows.size()));
        for (const QJsonValue& r : rows) pages.rows.append(r);
        pages.sameFields = pages.sameFields && page.value(QStringLiteral("fields")) == fields;
        if (!page.contains(QStringLiteral("more")) || pages.sizes.size() > 20) break;
        pages.sameNumber =
            pages.sameNumber && page.value(QStringLiteral("more")).toDouble() == pages.number;
        page = resultOf(client.call(kNextRows, QJsonArray{page.value(QStringLiteral("more"))}));
    }
    return pages;
}

struct PagedCase {
    const char* name;
    const char* code;
    std::vector<int> sizes;  // empty: each page but the last ends by its bytes, under 4,096 rows
};

void PrintTo(const PagedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportPages : public ::testing::TestWithParam<std::tuple<Backend, PagedCase>> {};

TEST_P(ReportPages, GiveTheRowsOfGetRowsInOrderWithTheFieldsOfEveryRow) {
    const auto& [backend, c] = GetParam();
    SKIP_UNLESS_AVAILABLE(backend);
    PagesFolder reports;
    harness::FixtureDatabase db(backend);
    harness::ServerProcess server(db.url(), 1, {QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    const QJsonArray params{QString::fromUtf8(c.code)};

    const QJsonObject whole = resultOf(client.call(kGetRows, params));
    ASSERT_EQ(whole.value(QStringLiteral("rows")).toArray().size(), 10000);
    const QJsonObject opened = client.call(kOpenRows, params);
    ASSERT_TRUE(resultOf(opened).contains(QStringLiteral("more")))
        << QJsonDocument(opened).toJson().toStdString().substr(0, 300);
    const Pages pages = readAll(client, opened);
    EXPECT_GE(pages.number, 1);
    EXPECT_TRUE(pages.sameNumber);
    EXPECT_TRUE(pages.sameFields);
    EXPECT_EQ(resultOf(opened).value(QStringLiteral("fields")),
              whole.value(QStringLiteral("fields")));
    EXPECT_TRUE(pages.rows == whole.value(QStringLiteral("rows")).toArray());
    if (!c.sizes.empty()) {
        EXPECT_EQ(pages.sizes, c.sizes);
    } else {
        ASSERT_GE(pages.sizes.size(), 3u);
        for (std::size_t i = 0; i + 1 < pages.sizes.size(); ++i) {
            EXPECT_LT(pages.sizes[i], 4096);
            // Past 1 MiB with its last row, not without it.
            const qsizetype rowBytes = 400 + 16;
            EXPECT_GT(pages.sizes[i] * rowBytes, 1024 * 1024 - 2 * rowBytes);
        }
    }
    // A result read to its end is gone.
    EXPECT_EQ(harness::errorCode(client.call(kNextRows, QJsonArray{pages.number})), -32602);
    EXPECT_TRUE(server.waitForLog(QStringLiteral("call Report.OpenRows args=1 rows=10000")))
        << server.errorOutput().toStdString();
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPages,
    ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres),
                       ::testing::Values(PagedCase{"ByRows", "Numerada", {4096, 4096, 1808}},
                                         PagedCase{"ByBytes", "Larga", {}})),
    [](const ::testing::TestParamInfo<ReportPages::ParamType>& info) {
        return std::string(harness::backendName(std::get<0>(info.param))) +
               std::get<1>(info.param).name;
    });

class ReportPagesSmall : public ::testing::TestWithParam<Backend> {};

// What fits in one page is the packet of GetRows itself, and nothing is kept.
TEST_P(ReportPagesSmall, AreOnePageWithoutMore) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    PagesFolder reports;
    harness::FixtureDatabase db(GetParam());
    harness::ServerProcess server(db.url(), 1, {QStringLiteral("--reports"), reports.path()});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    const QJsonObject opened = resultOf(client.call(kOpenRows, statementParams("0001")));
    EXPECT_FALSE(opened.contains(QStringLiteral("more")));
    EXPECT_EQ(opened, resultOf(client.call(kGetRows, statementParams("0001"))));
    EXPECT_EQ(opened.value(QStringLiteral("rows")).toArray().size(), 4);
    EXPECT_EQ(harness::errorCode(client.call(kNextRows, QJsonArray{1})), -32602);
    EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportPagesSmall,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return std::string(harness::backendName(info.param));
                         });

std::map<std::string, double> metrics(quint16 port) {
    return harness::parseMetrics(harness::httpGet(port, "/metrics").body);
}

// One server for the table of calls on open results.
class OpenResults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        reports_ = new PagesFolder;
        db_ = new harness::FixtureDatabase(Backend::Sqlite);
        server_ = new harness::ServerProcess(db_->url(), 1,
                                             {QStringLiteral("--reports"), reports_->path(),
                                              QStringLiteral("--http"), QStringLiteral("0")});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete db_;
        delete reports_;
    }
    // The number of a result opened on CLIENT, with pages still to come.
    static double open(Client& client) {
        const QJsonObject reply = client.call(kOpenRows, QJsonArray{QStringLiteral("Numerada")});
        return resultOf(reply).value(QStringLiteral("more")).toDouble();
    }
    static double held() {
        return metrics(server_->httpPort())["delivery_appserver_report_results_open"];
    }
    static PagesFolder* reports_;
    static harness::FixtureDatabase* db_;
    static harness::ServerProcess* server_;
};
PagesFolder* OpenResults::reports_ = nullptr;
harness::FixtureDatabase* OpenResults::db_ = nullptr;
harness::ServerProcess* OpenResults::server_ = nullptr;

TEST_F(OpenResults, NotOpenOnThisConnectionIsRefusedWithItsReason) {
    ASSERT_TRUE(server_->started()) << server_->errorOutput().toStdString();
    Client client(server_->port());
    Client other(server_->port());
    const double closed = open(client);
    ASSERT_GE(closed, 1);
    EXPECT_EQ(client.call(kCloseRows, QJsonArray{closed}).value(QStringLiteral("result")),
              QJsonValue(true));
    const double theirs = open(other);
    ASSERT_GE(theirs, 1);
    struct Case {
        const char* name;
        QString method;
        QJsonArray params;
        int code;
        const char* words;
    };
    const Case cases[] = {
        {"NeverOpened", kNextRows, {999}, -32602, "não está aberto nesta conexão"},
        {"Closed", kNextRows, {closed}, -32602, "não está aberto nesta conexão"},
        {"ClosedTwice", kCloseRows, {closed}, -32602, "não está aberto nesta conexão"},
        {"AnotherConnections", kNextRows, {theirs}, -32602, "pertence a outra conexão"},
        {"AnotherConnectionsClose", kCloseRows, {theirs}, -32602, "não está aberto"},
        {"NoNumber", kNextRows, {}, -32602, "espera 1 parâmetro"},
        {"Text", kCloseRows, {QStringLiteral("1")}, -32602, "espera 1 parâmetro"},
        {"Zero", kNextRows, {0}, -32602, "espera 1 parâmetro"},
        {"Fraction", kNextRows, {1.5}, -32602, "espera 1 parâmetro"},
    };
    for (const Case& c : cases) {
        const QJsonObject reply = client.call(c.method, c.params);
        EXPECT_EQ(harness::errorCode(reply), c.code) << c.name;
        EXPECT_TRUE(harness::errorMessage(reply).contains(QString::fromUtf8(c.words)))
            << c.name << ": " << harness::errorMessage(reply).toStdString();
    }
    // The other connection's result is still whole.
    const QJsonObject second = resultOf(other.call(kNextRows, QJsonArray{theirs}));
    EXPECT_EQ(second.value(QStringLiteral("rows")).toArray().first().toArray().first(),
              QJsonValue(QStringLiteral("4097")));
}

TEST_F(OpenResults, AFifthIsRefusedUntilOneIsClosed) {
    ASSERT_TRUE(server_->started()) << server_->errorOutput().toStdString();
    Client client(server_->port());
    std::vector<double> numbers;
    for (int i = 0; i < 4; ++i) numbers.push_back(open(client));
    for (double n : numbers) EXPECT_GE(n, 1);
    const QJsonObject fifth = client.call(kOpenRows, QJsonArray{QStringLiteral("Numerada")});
    EXPECT_EQ(harness::errorCode(fifth), -32003);
    EXPECT_TRUE(harness::errorMessage(fifth).contains(QStringLiteral("Feche um deles")))
        << harness::errorMessage(fifth).toStdString();
    EXPECT_EQ(harness::errorCode(client.call(kOpenRows, statementParams("0001"))), -32003);
    EXPECT_EQ(client.call(kCloseRows, QJsonArray{numbers[2]}).value(QStringLiteral("result")),
              QJsonValue(true));
    EXPECT_GE(open(client), 1);
}

TEST_F(OpenResults, AreFreedWhenTheirConnectionCloses) {
    ASSERT_TRUE(server_->started()) << server_->errorOutput().toStdString();
    const auto heldBecomes = [](double n) {
        QElapsedTimer waited;
        waited.start();
        while (held() != n && waited.elapsed() < 20000) QThread::msleep(20);
        return held() == n;
    };
    ASSERT_TRUE(heldBecomes(0)) << held();
    {
        Client client(server_->port());
        EXPECT_GE(open(client), 1);
        EXPECT_GE(open(client), 1);
        EXPECT_TRUE(heldBecomes(2)) << held();
    }
    EXPECT_TRUE(heldBecomes(0)) << held();
}

// TMPDIR that cannot be written: a result of several pages fails with its reason, one of a
// single page is still served (it is never written), and the server goes on.
TEST(ReportPagesTemporaryFolder, UnusableFailsTheCallAndTheServerGoesOn) {
    PagesFolder reports;
    harness::FixtureDatabase db(Backend::Sqlite);
    const QByteArray was = qgetenv("TMPDIR");
    QTemporaryDir parent;
    const QString missing = parent.filePath(QStringLiteral("nao-existe"));
    qputenv("TMPDIR", missing.toUtf8());
    harness::ServerProcess server(db.url(), 1, {QStringLiteral("--reports"), reports.path()});
    if (was.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", was);
    }
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    const QJsonObject failed = client.call(kOpenRows, QJsonArray{QStringLiteral("Numerada")});
    EXPECT_EQ(harness::errorCode(failed), -32603);
    EXPECT_TRUE(harness::errorMessage(failed).contains(
        QStringLiteral("pasta temporária (a pasta não existe)")))
        << harness::errorMessage(failed).toStdString();
    EXPECT_EQ(harness::rowCount(client.call(kOpenRows, statementParams("0001"))), 4);
    EXPECT_EQ(harness::rowCount(client.call(kGetRows, QJsonArray{QStringLiteral("Numerada")})),
              10000);
    EXPECT_EQ(server.stop(), 0);
    // The folder is named as TMPDIR gives it, also when it does not exist, and the line
    // stays in a log kept at warning level.
    EXPECT_TRUE(server.errorOutput().contains(
        QStringLiteral("warning report rows: cannot make a temporary file in %1: ").arg(missing)))
        << server.errorOutput().toStdString();
}

// A sign-in on a connection, whoever signs in and whether or not it is accepted, closes the
// results the connection held: the next user never reads the rows of the one before.
struct SignInAgainCase {
    const char* name;
    const char* login;
    const char* password;
};

void PrintTo(const SignInAgainCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportPagesSignIn : public ::testing::TestWithParam<SignInAgainCase> {};

TEST_P(ReportPagesSignIn, ANewSignInClosesThePreviousUsersResults) {
    const SignInAgainCase& c = GetParam();
    PagesFolder reports;
    harness::FixtureDatabase db(Backend::Sqlite);
    // carlos is free, ana is kept to her branch.
    for (const auto& [login, branch, password, locked] :
         {std::tuple{"carlos", "0002", "senha-do-carlos", false},
          {"ana", "0001", "senha-da-ana", true}}) {
        const harness::SetUserOutcome outcome =
            harness::setUser(db.url(), QString::fromUtf8(login), QString::fromUtf8(branch),
                             QString::fromUtf8(password),
                             locked ? QStringList{QStringLiteral("--locked")} : QStringList{});
        ASSERT_EQ(outcome.status, 0) << outcome.message.toStdString();
    }
    harness::ServerProcess server(db.url(), 1,
                                  {QStringLiteral("--reports"), reports.path(),
                                   QStringLiteral("--auth"), QStringLiteral("password")});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    ASSERT_TRUE(client.signIn(QStringLiteral("carlos"), QStringLiteral("senha-do-carlos")));
    const QJsonObject opened =
        resultOf(client.call(kOpenRows, QJsonArray{QStringLiteral("Numerada")}));
    ASSERT_TRUE(opened.contains(QStringLiteral("more")));
    const QJsonValue number = opened.value(QStringLiteral("more"));
    client.call(QStringLiteral("Session.Login"),
                QJsonArray{QString::fromUtf8(c.login), QString::fromUtf8(c.password)});
    const QJsonObject next = client.call(kNextRows, QJsonArray{number});
    EXPECT_FALSE(next.contains(QStringLiteral("result")))
        << QJsonDocument(next).toJson().toStdString().substr(0, 300);
    // Signed in as carlos again, the result is still gone: closed, not hidden.
    if (client.signIn(QStringLiteral("carlos"), QStringLiteral("senha-do-carlos"))) {
        EXPECT_EQ(harness::errorCode(client.call(kNextRows, QJsonArray{number})), -32602);
    }
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPagesSignIn,
    ::testing::Values(SignInAgainCase{"AnotherUser", "ana", "senha-da-ana"},
                      SignInAgainCase{"TheSameUserAgain", "carlos", "senha-do-carlos"},
                      SignInAgainCase{"ARefusedSignIn", "ana", "senha-errada"}),
    [](const ::testing::TestParamInfo<SignInAgainCase>& info) { return info.param.name; });

// The spool caps: what open results keep in TMPDIR is counted by user across connections and
// for the whole server; an OpenRows that would pass either is refused, and closing a result
// gives its share back.
struct SpoolCase {
    const char* name;
    const char* perUserMiB;
    const char* totalMiB;
    const char* secondLogin;  // who opens the second result, on a connection of their own
    const char* refusal;      // a part of the second's refusal; null: served
};

void PrintTo(const SpoolCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportPagesSpool : public ::testing::TestWithParam<SpoolCase> {};

TEST_P(ReportPagesSpool, CapsWhatOpenResultsKeepByUserAndInAll) {
    const SpoolCase& c = GetParam();
    PagesFolder reports;
    harness::FixtureDatabase db(Backend::Sqlite);
    for (const char* login : {"carlos", "ana"}) {
        const harness::SetUserOutcome outcome =
            harness::setUser(db.url(), QString::fromUtf8(login), QStringLiteral("0001"),
                             QStringLiteral("senha-") + QString::fromUtf8(login), {});
        ASSERT_EQ(outcome.status, 0) << outcome.message.toStdString();
    }
    harness::ServerProcess server(
        db.url(), 1,
        {QStringLiteral("--reports"), reports.path(), QStringLiteral("--auth"),
         QStringLiteral("password"), QStringLiteral("--spool-per-user"),
         QString::fromUtf8(c.perUserMiB), QStringLiteral("--spool-total"),
         QString::fromUtf8(c.totalMiB)});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    const QJsonArray larga{QStringLiteral("Larga")};  // about 4 MiB of rows
    Client first(server.port());
    ASSERT_TRUE(first.signIn(QStringLiteral("carlos"), QStringLiteral("senha-carlos")));
    const QJsonObject kept = resultOf(first.call(kOpenRows, larga));
    ASSERT_TRUE(kept.contains(QStringLiteral("more")));
    Client second(server.port());
    const QString login = QString::fromUtf8(c.secondLogin);
    ASSERT_TRUE(second.signIn(login, QStringLiteral("senha-") + login));
    const QJsonObject reply = second.call(kOpenRows, larga);
    if (!c.refusal) {
        EXPECT_TRUE(resultOf(reply).contains(QStringLiteral("more")))
            << QJsonDocument(reply).toJson().toStdString().substr(0, 300);
    } else {
        EXPECT_EQ(harness::errorCode(reply), -32004);
        EXPECT_TRUE(harness::errorMessage(reply).contains(QString::fromUtf8(c.refusal)))
            << harness::errorMessage(reply).toStdString();
        // The first result's share comes back when it is closed.
        EXPECT_EQ(first.call(kCloseRows, QJsonArray{kept.value(QStringLiteral("more"))})
                      .value(QStringLiteral("result")),
                  QJsonValue(true));
        EXPECT_TRUE(resultOf(second.call(kOpenRows, larga)).contains(QStringLiteral("more")));
    }
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPagesSpool,
    ::testing::Values(
        SpoolCase{"TheSameUserOnAnotherConnection", "6", "100", "carlos", "do usuário carlos"},
        SpoolCase{"AnotherUserPastTheTotal", "6", "6", "ana", "todos os usuários juntos"},
        SpoolCase{"AnotherUserUnderBothCaps", "6", "12", "ana", nullptr}),
    [](const ::testing::TestParamInfo<SpoolCase>& info) { return info.param.name; });

}  // namespace
