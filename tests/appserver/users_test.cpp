// Making users with --set-user, and serving without users (--auth none).

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "appserver/db/database.h"
#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::errorCode;

namespace {

// The loopback test below expects exactly two rows for these four positional arguments, so they
// and the fixture data have to change together.
const QJsonArray kCompanhia0001{QString(), QStringLiteral("0001"), 46327, 46356};

// Each TEST_P of this fixture runs once per backend named in the instantiation below. A test
// writes users with harness::setUser, then starts a server on the same db_ URL to see what a
// client gets from them.
class SetUserTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        // The skip comes before the database is built. GTEST_SKIP returns from SetUp with db_
        // still null, and googletest then leaves out the test body, so nothing dereferences it.
        if (GetParam() == Backend::Postgres && harness::postgresUrl().isEmpty()) {
            GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped";
        }
        db_ = std::make_unique<harness::FixtureDatabase>(GetParam());
    }
    // Destroyed with the fixture object, after the servers and clients that are locals of the test
    // body.
    std::unique_ptr<harness::FixtureDatabase> db_;
};

// One input that has to be refused. The name only labels failures, and the text in says is
// searched for as a substring, so the rest of the message may change freely.
struct RefusedCase {
    const char* name;
    const char* login;
    const char* branch;  // null: no --branch
    const char* password;
    const char* says;  // part of the message
};
// Each row spoils one thing and keeps the others acceptable, so the expected text belongs to that
// fault. The long login, for example, has 38 characters against the limit of 30, and the last
// login carries a newline.
const RefusedCase kRefusedCases[] = {
    {"NoBranch", "davi", nullptr, "segredo", "--branch"},
    {"UnknownBranch", "davi", "9999", "segredo", "a filial 9999 não existe"},
    {"EmptyPassword", "davi", "0001", "", "a senha está vazia"},
    {"LoginTooLong", "um-login-com-mais-de-trinta-caracteres", "0001", "segredo", "30 caracteres"},
    {"EmptyLogin", "", "0001", "segredo", "o login deve ter"},
    {"ControlCharacterInLogin", "evil\ncall x user=root", "0001", "segredo",
     "caracteres de controle"},
};

// All the rows run against one database, and only then is a server started on it, so a user left
// behind by a refused row would show up in the sign-in at the end.
TEST_P(SetUserTest, WhatTheOperatorMustCorrectExitsTwoWithAMessageAndWritesNothing) {
    for (const RefusedCase& c : kRefusedCases) {
        // A null branch becomes a null QString. The literals are decoded as UTF-8 because the
        // expected messages contain accented letters.
        const harness::SetUserOutcome outcome = harness::setUser(
            db_->url(), QString::fromUtf8(c.login),
            c.branch ? QString::fromUtf8(c.branch) : QString(), QString::fromUtf8(c.password));
        EXPECT_EQ(outcome.status, 2) << c.name;
        EXPECT_TRUE(outcome.message.contains(QString::fromUtf8(c.says)))
            << c.name << ": " << outcome.message.toStdString();
        // The password must not be echoed in the message, whatever the reason for the refusal.
        EXPECT_FALSE(outcome.message.contains(QStringLiteral("segredo"))) << c.name;
    }
    harness::ServerProcess server(db_->url(), 1,
                                  {QStringLiteral("--auth"), QStringLiteral("password")});
    Client client(server.port());
    // These are the credentials of the NoBranch and UnknownBranch rows. Had either been written in
    // spite of its exit status, this sign-in would succeed.
    EXPECT_FALSE(client.signIn(QStringLiteral("davi"), QStringLiteral("segredo")));
}

// Builds an SQLite file that has the branch table but no user table. Branch 0001 is inserted so
// that the missing table is the only thing left to complain about.
TEST(SetUser, ADatabaseWithoutTheUsersTableIsToldHowToAddIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("antigo.sqlite"));
    {
        // The inner scope destroys the query and its database handle before the connection is
        // removed. Qt warns when a connection is removed while still in use, and its queries stop
        // working.
        QString error;
        const auto target = appserver::parseDatabaseUrl(path, &error);
        ASSERT_TRUE(harness::openDatabase(*target, QStringLiteral("old"), false, &error));
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("old")));
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE FILIAL (CDFILIAL VARCHAR(4))")));
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO FILIAL VALUES ('0001')")));
    }
    // Drops this process's connection to the file before setUser is given the same path.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    const harness::SetUserOutcome outcome =
        harness::setUser(path, QStringLiteral("davi"), QStringLiteral("0001"), QStringLiteral("x"));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("CREATE TABLE USUARIO")))
        << outcome.message.toStdString();
}

// SQLite normally creates a file that is missing when it is opened, so a mistyped path could leave
// an empty database behind. The file is therefore looked for again after the refusal.
TEST(SetUser, AMissingSqliteFileIsNamedAndNotCreated) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nao-existe.sqlite"));
    const harness::SetUserOutcome outcome =
        harness::setUser(path, QStringLiteral("davi"), QStringLiteral("0001"), QStringLiteral("x"));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("não existe")))
        << outcome.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Runs setUser three times for one login: the first creates it, the second replaces its values,
// the third makes it inactive. The server starts after the second run and stays up during the
// third, so the last refusal also shows that it notices changes made while it runs.
TEST_P(SetUserTest, CreatesThenChangesAUser) {
    ASSERT_EQ(harness::setUser(db_->url(), QStringLiteral("davi"), QStringLiteral("0002"),
                               QStringLiteral("primeira"))
                  .status,
              0);
    // Changed: a new password, locked, a name; what the server hands out says so.
    ASSERT_EQ(harness::setUser(db_->url(), QStringLiteral("davi"), QStringLiteral("0001"),
                               QStringLiteral("segunda senha"),
                               {QStringLiteral("--locked"), QStringLiteral("--name"),
                                QStringLiteral("Davi Prado")})
                  .status,
              0);
    harness::ServerProcess server(db_->url(), 1,
                                  {QStringLiteral("--auth"), QStringLiteral("password")});
    Client client(server.port());
    // The first password must stop working, which shows that the second run replaced it.
    EXPECT_FALSE(client.signIn(QStringLiteral("davi"), QStringLiteral("primeira")));
    // A locked user still signs in, and the lock is reported in the reply. The raw call is used
    // instead of signIn because the whole result is compared.
    const QJsonObject reply =
        client.call(QStringLiteral("Session.Login"),
                    QJsonArray{QStringLiteral("davi"), QStringLiteral("segunda senha")});
    // Whole objects are compared, so an extra field fails as well as a missing one. The branch
    // went from 0002 to 0001 with the second run.
    EXPECT_EQ(reply.value(QStringLiteral("result")).toObject(),
              (QJsonObject{{QStringLiteral("login"), QStringLiteral("davi")},
                           {QStringLiteral("name"), QStringLiteral("Davi Prado")},
                           {QStringLiteral("branch"), QStringLiteral("0001")},
                           {QStringLiteral("locked"), true}}))
        << QJsonDocument(reply).toJson().toStdString();
    // Made inactive: refused like a wrong password, the name kept.
    ASSERT_EQ(harness::setUser(db_->url(), QStringLiteral("davi"), QStringLiteral("0001"),
                               QStringLiteral("segunda senha"), {QStringLiteral("--inactive")})
                  .status,
              0);
    // A separate client, since the first one has already signed in.
    Client again(server.port());
    // The same password was accepted above, so the refusal can only come from the inactive mark.
    EXPECT_FALSE(again.signIn(QStringLiteral("davi"), QStringLiteral("segunda senha")));
}

// The lambda supplies the last part of the test name, as in
// Backends/SetUserTest.CreatesThenChangesAUser/SQLite. Googletest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, SetUserTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return std::string(info.param == Backend::Sqlite ? "SQLite"
                                                                              : "PostgreSQL");
                         });

TEST(AuthNone, ServesWithoutSignInAndSaysSoFirst) {
    harness::FixtureDatabase db(Backend::Sqlite);
    // With report definitions too, which the server also speaks of at start: the warning first.
    harness::ServerProcess server(
        db.url(), 1,
        {QStringLiteral("--auth"), QStringLiteral("none"), QStringLiteral("--reports"),
         QStringLiteral(DELIVERY_SOURCE_DIR "/reports")});
    ASSERT_TRUE(server.started());
    Client client(server.port());
    EXPECT_EQ(
        client.call(QStringLiteral("Session.Info"), {}).value(QStringLiteral("result")).toObject(),
        (QJsonObject{{QStringLiteral("auth"), QStringLiteral("none")}}));
    // In JSON-RPC, -32601 means that the method is not found: without users, Session.Login is
    // absent rather than refusing the credentials.
    EXPECT_EQ(errorCode(client.call(QStringLiteral("Session.Login"),
                                    QJsonArray{QStringLiteral("ana"), QStringLiteral("x")})),
              -32601);
    // No sign-in has succeeded on this client, yet the data call must be answered.
    const QJsonObject reply = client.call(harness::kGetCompanhia, kCompanhia0001);
    EXPECT_EQ(reply.value(QStringLiteral("result"))
                  .toObject()
                  .value(QStringLiteral("rows"))
                  .toArray()
                  .size(),
              2);
    // The server is stopped before its error output is read, and it must end with status 0.
    EXPECT_EQ(server.stop(), 0);
    // The first line, after its time and level.
    EXPECT_TRUE(
        server.errorOutput()
            .section(u'\n', 0, 0)
            .contains(QRegularExpression(QStringLiteral("^\\S+Z warning aviso: --auth none:"))))
        << server.errorOutput().toStdString();
}

struct BadStart {
    const char* name;
    QStringList arguments;
    const char* says;
};

// Starts the program directly, because every case must end by itself with status 2. The two
// wildcard addresses, IPv4 and IPv6, would accept connections from other machines.
TEST(AuthNone, RefusedOnAnAddressThatIsNotLoopbackAndAnUnknownModeIsRefused) {
    harness::FixtureDatabase db(Backend::Sqlite);
    const BadStart cases[] = {
        {"AnyAddress",
         {QStringLiteral("--auth"), QStringLiteral("none"), QStringLiteral("--listen"),
          QStringLiteral("0.0.0.0:0")},
         "loopback"},
        {"Ipv6Any",
         {QStringLiteral("--auth"), QStringLiteral("none"), QStringLiteral("--listen"),
          QStringLiteral("[::]:0")},
         "loopback"},
        {"UnknownMode", {QStringLiteral("--auth"), QStringLiteral("nenhum")}, "password ou none"},
    };
    for (const BadStart& c : cases) {
        QProcess process;
        process.start(QStringLiteral(DELIVERY_APPSERVER_BIN),
                      QStringList{QStringLiteral("--database"), db.url()} + c.arguments);
        // A server that wrongly began to serve would not exit, so it fails here after 20 seconds.
        // The QProcess destructor then kills it.
        ASSERT_TRUE(process.waitForFinished(20000)) << c.name;
        EXPECT_EQ(process.exitCode(), 2) << c.name;
        // Anything on standard output counts as a sign that the server got as far as listening.
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << c.name << ": it listened";
        const QString message = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says)))
            << c.name << ": " << message.toStdString();
    }
}

}  // namespace
