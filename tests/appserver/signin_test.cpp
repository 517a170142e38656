// Users, sign-in and the branch lock of the real delivery-appserver, and the limits that keep
// anonymous clients from crowding out signed-in ones.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <map>
#include <memory>
#include <vector>

#include "appserver/net/peers.h"
#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::errorCode;
using harness::errorMessage;
using harness::rowCount;

namespace {

const QString kLogin = QStringLiteral("Session.Login");
const QString kInfo = QStringLiteral("Session.Info");
const QString kRefused = QStringLiteral("Usuário ou senha inválidos.");

// The fixture's users: ana is kept to 0001, bia is free (her own branch 0002), caio is inactive.
struct FixtureUser {
    const char* login;
    const char* branch;
    const char* password;
    QStringList extra;
};
const std::vector<FixtureUser> kUsers = {
    {"ana",
     "0001",
     "senha-da-ana",
     {QStringLiteral("--locked"), QStringLiteral("--name"), QStringLiteral("Ana Souza")}},
    {"bia", "0002", "senha/da?bia@%", {}},
    {"caio", "0001", "senha-do-caio", {QStringLiteral("--inactive")}},
};

// A fixture database with the users above.
std::unique_ptr<harness::FixtureDatabase> databaseWithUsers(Backend backend) {
    auto db = std::make_unique<harness::FixtureDatabase>(backend);
    for (const FixtureUser& user : kUsers) {
        const harness::SetUserOutcome outcome = harness::setUser(
            db->url(), QString::fromUtf8(user.login), QString::fromUtf8(user.branch),
            QString::fromUtf8(user.password), user.extra);
        EXPECT_EQ(outcome.status, 0) << outcome.message.toStdString();
    }
    return db;
}

QJsonArray companhiaParams(const char* branch) {
    return QJsonArray{QString(), QString::fromUtf8(branch), 46327, 46356};
}
QJsonArray deliveryParams(const char* branch) {
    return QJsonArray{QString(), QString::fromUtf8(branch), QString(), 46327, 46356};
}

class SignInTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres && harness::postgresUrl().isEmpty()) {
            GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped";
        }
        db_ = databaseWithUsers(GetParam());
    }
    // A server that requires sign-in, with EXTRA options.
    std::unique_ptr<harness::ServerProcess> start(const QStringList& extra = {}) {
        auto server = std::make_unique<harness::ServerProcess>(
            db_->url(), 2,
            QStringList{QStringLiteral("--auth"), QStringLiteral("password")} + extra);
        EXPECT_TRUE(server->started());
        return server;
    }

    std::unique_ptr<harness::FixtureDatabase> db_;
};

TEST_P(SignInTest, RightPasswordBindsTheUserToTheConnection) {
    auto server = start();
    Client client(server->port());
    EXPECT_EQ(client.call(kInfo, {}).value(QStringLiteral("result")).toObject(),
              (QJsonObject{{QStringLiteral("auth"), QStringLiteral("password")}}));
    const QJsonObject reply =
        client.call(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("senha-da-ana")});
    EXPECT_EQ(reply.value(QStringLiteral("result")).toObject(),
              (QJsonObject{{QStringLiteral("login"), QStringLiteral("ana")},
                           {QStringLiteral("name"), QStringLiteral("Ana Souza")},
                           {QStringLiteral("branch"), QStringLiteral("0001")},
                           {QStringLiteral("locked"), true}}))
        << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams("0001"))), 2);
    // Another connection is not signed in by this one.
    Client other(server->port());
    EXPECT_EQ(errorCode(other.call(harness::kGetCompanhia, companhiaParams("0001"))), -32011);
    EXPECT_EQ(server->stop(), 0) << server->errorOutput().toStdString();
    const QString log = server->errorOutput();
    EXPECT_TRUE(log.contains(QStringLiteral("call Session.Login args=2 ms="))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("user=ana"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("senha-da-ana"))) << log.toStdString();
}

TEST_P(SignInTest, WrongPasswordUnknownLoginAndInactiveUserGetTheSameRefusal) {
    auto server = start();
    const std::pair<const char*, const char*> attempts[] = {
        {"ana", "senha-errada"},      // wrong password
        {"ninguem", "senha-da-ana"},  // unknown login
        {"caio", "senha-do-caio"},    // inactive, right password
        {"", ""},
    };
    for (const auto& [login, password] : attempts) {
        Client client(server->port());
        const QJsonObject reply =
            client.call(kLogin, QJsonArray{QString::fromUtf8(login), QString::fromUtf8(password)});
        EXPECT_EQ(errorCode(reply), -32010) << login;
        EXPECT_EQ(errorMessage(reply), kRefused) << login;
        EXPECT_FALSE(reply.contains(QStringLiteral("result"))) << login;
        // Still signed out.
        EXPECT_EQ(errorCode(client.call(harness::kGetCompanhia, companhiaParams("0001"))), -32011)
            << login;
    }
    // A refused sign-in also ends a session that was there.
    Client client(server->port());
    ASSERT_TRUE(client.signIn(QStringLiteral("bia"), QStringLiteral("senha/da?bia@%")));
    EXPECT_EQ(
        errorCode(client.call(kLogin, QJsonArray{QStringLiteral("bia"), QStringLiteral("x")})),
        -32010);
    EXPECT_EQ(errorCode(client.call(harness::kGetCompanhia, companhiaParams("0002"))), -32011);
}

TEST_P(SignInTest, FailedSignInsOfALoginFromOneAddressAreAnsweredEverMoreSlowly) {
    auto server = start();
    Client client(server->port());
    // The first is held at least 250 ms, and each next one from the address twice as long.
    const qint64 atLeastMs[] = {250, 500, 1000};
    for (const qint64 floor : atLeastMs) {
        QElapsedTimer timer;
        timer.start();
        const QJsonObject reply =
            client.call(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("nao-e-esta")});
        EXPECT_EQ(errorCode(reply), -32010);
        EXPECT_GE(timer.elapsed(), floor);
    }
    // Another connection from the same address is slowed down as much for that login.
    Client next(server->port());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(errorCode(next.call(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("y")})),
              -32010);
    EXPECT_GE(timer.elapsed(), 2000);
    // The right password is still accepted.
    EXPECT_TRUE(next.signIn(QStringLiteral("ana"), QStringLiteral("senha-da-ana")));
}

// More connections from the address try passwords no faster: each refusal is held the login's
// delay, doubled by each failure before it, and none past the cap.
TEST_P(SignInTest, RefusalsOnParallelConnectionsAreHeldEverLongerButNeverPastTheCap) {
    auto server = start();
    Client first(server->port());
    EXPECT_EQ(errorCode(first.call(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("x")})),
              -32010);
    std::vector<std::unique_ptr<Client>> clients;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(server->port()));
        ASSERT_TRUE(clients.back()->send(
            harness::request(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("y")}, i)));
    }
    std::vector<pollfd> fds;
    for (const auto& client : clients) fds.push_back({client->fd(), POLLIN, 0});
    std::vector<qint64> arrivals;
    while (arrivals.size() < clients.size() && timer.elapsed() < 30000) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            arrivals.push_back(timer.elapsed());
            EXPECT_EQ(errorCode(QJsonDocument::fromJson(
                                    QByteArray::fromStdString(clients[i]->readLine().value_or("")))
                                    .object()),
                      -32010);
            fds[i].fd = -1;
        }
    }
    ASSERT_EQ(arrivals.size(), 3u);
    // The second, third and fourth failures of the login: 500, 1000 and 2000, not their sum.
    EXPECT_GE(arrivals[0], 500);
    EXPECT_GE(arrivals[1], 1000);
    EXPECT_GE(arrivals[2], 2000);
    for (const qint64 arrival : arrivals)
        EXPECT_LT(arrival, appserver::PeerTable::kMaxDelayMs + 1500);
}

TEST_P(SignInTest, TheFifthFailureOnAConnectionClosesItAfterItsReply) {
    auto server = start();
    Client client(server->port());
    for (int i = 1; i <= 5; ++i) {
        // Sent before the reply: it must not be answered after the fifth refusal.
        const std::string request = harness::request(
            kLogin, QJsonArray{QStringLiteral("bia"), QStringLiteral("errada")}, i);
        ASSERT_TRUE(client.send(request));
        const std::optional<std::string> line = client.readLine();
        ASSERT_TRUE(line) << "no reply to attempt " << i;
        const QJsonObject reply =
            QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
        EXPECT_EQ(errorCode(reply), -32010);
        EXPECT_EQ(reply.value(QStringLiteral("id")).toInt(), i);
    }
    client.send(harness::request(kInfo, {}, 6));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(server->stop(), 0);
    EXPECT_TRUE(server->waitForLog(QStringLiteral("5 refused sign-ins from")))
        << server->errorOutput().toStdString();
}

// The refusal is held by a timer on its connection: the one I/O thread serves its other clients
// meanwhile.
TEST_P(SignInTest, AHeldRefusalHoldsUpNoOtherClientOfItsThread) {
    auto server = std::make_unique<harness::ServerProcess>(
        db_->url(), 1, QStringList{QStringLiteral("--auth"), QStringLiteral("password")});
    ASSERT_TRUE(server->started());
    Client desk(server->port());
    ASSERT_TRUE(desk.signIn(QStringLiteral("bia"), QStringLiteral("senha/da?bia@%")));
    Client guesser(server->port(), "127.0.0.2");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(
            errorCode(guesser.call(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("x")})),
            -32010);
    }
    // The fifth refusal from that address is held back four seconds.
    ASSERT_TRUE(guesser.send(
        harness::request(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("x")}, 5)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rowCount(desk.call(harness::kGetCompanhia, companhiaParams("0001"))), 2);
    }
    pollfd held{guesser.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&held, 1, 0), 0) << "the refusal was not held back";
    EXPECT_EQ(errorCode(QJsonDocument::fromJson(
                            QByteArray::fromStdString(guesser.readLine().value_or(std::string())))
                            .object()),
              -32010);
}

TEST_P(SignInTest, EveryMethodButTheSessionsIsRefusedBeforeSignIn) {
    auto server = start();
    Client client(server->port());
    const std::pair<QString, QJsonArray> calls[] = {
        {harness::kGetCompanhia, companhiaParams("0001")},
        {harness::kGetDelivery, deliveryParams("0001")},
        {QStringLiteral("Report.GetRows"), QJsonArray{QStringLiteral("R")}},
        {QStringLiteral("Ate01300.rdmEspDelivery.Nada"), QJsonArray{}},
    };
    for (const auto& [method, params] : calls) {
        const QJsonObject reply = client.call(method, params);
        EXPECT_EQ(errorCode(reply), -32011) << method.toStdString();
        EXPECT_EQ(errorMessage(reply), QStringLiteral("Sessão não iniciada."));
    }
    EXPECT_EQ(errorCode(client.call(kLogin, QJsonArray{QStringLiteral("ana")})), -32602);
    EXPECT_TRUE(client.call(kInfo, {}).contains(QStringLiteral("result")));
}

struct BranchCase {
    const char* login;
    const char* password;
    const char* branch;
    bool served;
};
const BranchCase kBranchCases[] = {
    {"ana", "senha-da-ana", "0001", true},   // locked, its own branch
    {"ana", "senha-da-ana", "0002", false},  // locked, another branch
    {"ana", "senha-da-ana", "", false},
    {"bia", "senha/da?bia@%", "0001", true},  // free: any branch
    {"bia", "senha/da?bia@%", "0002", true},
};

TEST_P(SignInTest, ALockedUserIsServedOnlyForItsOwnBranchAFreeUserForAny) {
    auto server = start();
    for (const BranchCase& c : kBranchCases) {
        Client client(server->port());
        ASSERT_TRUE(client.signIn(QString::fromUtf8(c.login), QString::fromUtf8(c.password)));
        for (const auto& [method, params] :
             {std::pair{harness::kGetCompanhia, companhiaParams(c.branch)},
              std::pair{harness::kGetDelivery, deliveryParams(c.branch)}}) {
            const QJsonObject reply = client.call(method, params);
            const std::string label =
                std::string(c.login) + " " + c.branch + " " + method.toStdString();
            if (c.served) {
                EXPECT_GT(rowCount(reply), 0) << label;
            } else {
                EXPECT_EQ(errorCode(reply), -32012) << label;
                EXPECT_EQ(errorMessage(reply),
                          QStringLiteral("Filial não permitida para o usuário."));
                EXPECT_FALSE(reply.contains(QStringLiteral("result"))) << label;
            }
        }
    }
}

TEST_P(SignInTest, AConnectionThatDoesNotSignInIsClosed) {
    auto server = start({QStringLiteral("--signin-timeout"), QStringLiteral("300")});
    Client idle(server->port());
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_EQ(server->stop(), 0);
    EXPECT_TRUE(server->waitForLog(QStringLiteral("no sign-in from")))
        << server->errorOutput().toStdString();
}

// 2,000 connections from one address that never sign in, held open while a desk from another
// address signs in and calls: the server keeps only its per-address share of them and serves
// the desk.
TEST_P(SignInTest, TwoThousandAnonymousConnectionsFromOneAddressDoNotLockOutADesk) {
    constexpr int kAnonymous = 2000;
    constexpr int kPerAddress = 64;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < kAnonymous + 256) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kAnonymous + 256);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < kAnonymous + 256) GTEST_SKIP() << "too few file descriptors allowed";
    // Room over all addresses for every one of them: only the per-address limit holds them off.
    auto server = start({QStringLiteral("--max-connections"), QStringLiteral("4000"),
                         QStringLiteral("--signin-timeout"), QStringLiteral("600000")});
    std::vector<std::unique_ptr<Client>> anonymous;
    for (int i = 0; i < kAnonymous; ++i) {
        anonymous.push_back(std::make_unique<Client>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(anonymous.back()->connected()) << "connection " << i;
    }
    Client desk(server->port());
    ASSERT_TRUE(desk.signIn(QStringLiteral("ana"), QStringLiteral("senha-da-ana")));
    EXPECT_EQ(rowCount(desk.call(harness::kGetDelivery, deliveryParams("0001"))), 4);

    // All but the per-address share were told so and closed; the share is still held.
    std::vector<pollfd> fds;
    for (const auto& client : anonymous) fds.push_back({client->fd(), POLLIN, 0});
    int answered = 0;
    for (int round = 0; round < 400 && answered < kAnonymous - kPerAddress; ++round) {
        ::poll(fds.data(), fds.size(), 50);
        answered = 0;
        for (const pollfd& p : fds) answered += p.revents != 0 ? 1 : 0;
    }
    EXPECT_EQ(answered, kAnonymous - kPerAddress);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const std::optional<std::string> line = anonymous[i]->readLine();
        // One that lingered reads its reason; past the lingering limit it is cut without one.
        if (line) {
            EXPECT_NE(line->find("-32003"), std::string::npos) << *line;
        }
        break;
    }
    EXPECT_EQ(rowCount(desk.call(harness::kGetCompanhia, companhiaParams("0001"))), 2);
}

// The server's statements name their tables' schema: a session whose search_path finds nothing
// (as a report's set_config would have left a pooled connection) still signs in and is served.
TEST_P(SignInTest, AForeignSearchPathChangesNothingTheServerReads) {
    const QByteArray was = qgetenv("PGOPTIONS");
    qputenv("PGOPTIONS", "-c search_path=pg_temp");
    auto server = start();
    if (was.isNull()) {
        qunsetenv("PGOPTIONS");
    } else {
        qputenv("PGOPTIONS", was);
    }
    Client client(server->port());
    ASSERT_TRUE(client.signIn(QStringLiteral("ana"), QStringLiteral("senha-da-ana")));
    EXPECT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams("0001"))), 2);
    EXPECT_GT(rowCount(client.call(harness::kGetDelivery, deliveryParams("0001"))), 0);
    EXPECT_EQ(server->stop(), 0) << server->errorOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, SignInTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return std::string(info.param == Backend::Sqlite ? "SQLite"
                                                                              : "PostgreSQL");
                         });

}  // namespace
