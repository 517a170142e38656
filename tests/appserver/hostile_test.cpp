// A hostile peer on the branch's network: floods of connections, lines, sign-ins and forged
// PROXY headers grow the log no faster than its budget, keep no desk out, and lock no clerk out.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <memory>
#include <vector>

#include "appserver/net/admission.h"
#include "appserver/net/peers.h"
#include "appserver/ops/logbudget.h"
#include "appserver/users/password.h"
#include "harness.h"
#include "wire/Limits.h"

using harness::Backend;
using harness::Client;
using harness::errorCode;
using harness::rowCount;

namespace {

const QString kLogin = QStringLiteral("Session.Login");

std::unique_ptr<harness::FixtureDatabase> databaseWithAna() {
    auto db = std::make_unique<harness::FixtureDatabase>(Backend::Sqlite);
    for (const char* login : {"ana", "bia"}) {
        const harness::SetUserOutcome outcome =
            harness::setUser(db->url(), QString::fromUtf8(login), QStringLiteral("0001"),
                             QStringLiteral("senha-certa"));
        EXPECT_EQ(outcome.status, 0) << outcome.message.toStdString();
    }
    return db;
}

QStringList withSignIn(const QStringList& extra) {
    return QStringList{QStringLiteral("--auth"), QStringLiteral("password")} + extra;
}

bool raiseFileLimit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= wanted;
}

// Sends BYTES on a new connection from SOURCE, then reads what comes back for a moment and
// closes: a peer that reconnects at once, every time.
void hitAndRun(quint16 port, const char* source, const std::string& bytes) {
    const int fd = harness::connectLoopback(port, source);
    if (fd < 0) return;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
    }
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    for (int i = 0; i < 20 && ::poll(&p, 1, 5) > 0; ++i)
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    ::close(fd);
}

struct FloodCase {
    const char* name;
    QStringList extra;
    std::string payload;
};

// Whatever a reconnecting flood sends, from several addresses, the log grows by no more than the
// server's budget: its burst, then kServerPerSecond lines a second, each within kMaxLineBytes,
// and one report a minute of what was left out.
TEST(Hostile, TheLogGrowsNoFasterThanItsBudgetUnderAReconnectingFlood) {
    std::string nonsense;
    for (int i = 0; i < 30; ++i) nonsense += harness::request(QStringLiteral("Nada.Nada"), {}, i);
    std::string infos;
    for (int i = 0; i < 30; ++i) infos += harness::request(QStringLiteral("Session.Info"), {}, i);
    std::string wrongSignIns;
    for (int i = 0; i < 3; ++i)
        wrongSignIns +=
            harness::request(kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("x")}, i);
    const QStringList proxied{QStringLiteral("--proxy-protocol"), QStringLiteral("--proxy-from"),
                              QStringLiteral("127.0.0.0/8")};
    const FloodCase cases[] = {
        {"unknown methods", {}, nonsense},
        {"anonymous calls that succeed", {}, infos},
        {"wrong sign-ins", {}, wrongSignIns},
        {"oversized lines", {}, std::string(wire::kMaxRequestLine + 10, 'x') + "\n"},
        {"malformed PROXY headers", proxied, "PROXY TCP4 nada\r\n"},
        {"PROXY headers from outside the balancers",
         {QStringLiteral("--proxy-protocol"), QStringLiteral("--proxy-from"),
          QStringLiteral("10.0.0.0/8")},
         "PROXY TCP4 203.0.113.7 10.0.0.1 40000 21300\r\n"},
    };
    const auto db = databaseWithAna();
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::ServerProcess server(db->url(), 2, withSignIn(c.extra));
        ASSERT_TRUE(server.started());
        const qsizetype before = server.errorOutput().toUtf8().size();
        QElapsedTimer timer;
        timer.start();
        int connections = 0;
        while (timer.elapsed() < 1500)
            hitAndRun(server.port(), sources[connections++ % 4], c.payload);
        const double seconds = static_cast<double>(timer.elapsed()) / 1000;
        ASSERT_EQ(server.stop(), 0);
        const QByteArray log = server.errorOutput().toUtf8();
        const double grown = static_cast<double>(log.size() - before);
        // The last lines: the server's stopping, and the report of what was left out.
        const double allowed = (appserver::LogBudget::kServerBurst +
                                appserver::LogBudget::kServerPerSecond * (seconds + 0.5) + 10) *
                               appserver::LogBudget::kMaxLineBytes;
        EXPECT_GT(connections, 100);
        EXPECT_LT(grown, allowed) << connections << " connections\n"
                                  << log.left(3000).toStdString();
        for (const QByteArray& line : log.split('\n'))
            EXPECT_LE(line.size(), appserver::LogBudget::kMaxLineBytes) << line.toStdString();
    }
}

// 17 addresses each holding its 64 silent sockets are more than the places of the clients not
// signed in: the newest push the oldest out, and a desk still comes in, signs in and is served.
TEST(Hostile, SilentSocketsFromSeventeenAddressesKeepNoDeskOut) {
    constexpr int kAddresses = 17;
    constexpr int kPerAddress = 64;
    if (!raiseFileLimit(kAddresses * kPerAddress + 256)) GTEST_SKIP() << "too few descriptors";
    const auto db = databaseWithAna();
    harness::ServerProcess server(
        db->url(), 2, withSignIn({QStringLiteral("--signin-timeout"), QStringLiteral("600000")}));
    ASSERT_TRUE(server.started());
    std::vector<std::unique_ptr<Client>> silent;
    for (int a = 0; a < kAddresses; ++a) {
        const std::string source = "127.0.1." + std::to_string(a + 1);
        for (int i = 0; i < kPerAddress; ++i) {
            silent.push_back(std::make_unique<Client>(server.port(), source.c_str()));
            ASSERT_TRUE(silent.back()->connected());
        }
    }
    // The last of them is in before the desk comes.
    ASSERT_TRUE(silent.back()->send(harness::request(QStringLiteral("Session.Info"), {}, 1)));
    ASSERT_TRUE(silent.back()->readLine());
    Client desk(server.port(), "127.0.2.1");
    ASSERT_TRUE(desk.signIn(QStringLiteral("ana"), QStringLiteral("senha-certa")));
    EXPECT_EQ(rowCount(desk.call(harness::kGetCompanhia,
                                 QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356})),
              2);
    // Those pushed out are the oldest, and no more than the share allows were kept.
    const int share = appserver::Admission::unsignedPlaces(1024);
    int closed = 0;
    for (const auto& client : silent) {
        pollfd p{client->fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) ++closed;
    }
    EXPECT_GE(closed, kAddresses * kPerAddress - share);
    pollfd newest{silent.back()->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&newest, 1, 0), 0);
    ASSERT_EQ(server.stop(), 0);
}

struct AfterFailures {
    const char* name;
    const char* source;
    const char* login;  // the one that then signs in rightly
    qint64 withinMs;
};

// Ten wrong passwords for ana from one address, then the right one from the same address: it
// gets in within the cap, and another login from there is not slowed at all.
TEST(Hostile, TheRightPasswordAfterTenWrongOnesGetsInWithinTheCap) {
    const AfterFailures cases[] = {
        {"the same login", "127.0.3.1", "ana", appserver::PeerTable::kMaxDelayMs + 1000},
        {"another login", "127.0.3.2", "bia", 1000},
    };
    const auto db = databaseWithAna();
    harness::ServerProcess server(db->url(), 2, withSignIn({}));
    ASSERT_TRUE(server.started());
    for (const AfterFailures& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Client>> wrong;
        for (int i = 0; i < 10; ++i) {
            wrong.push_back(std::make_unique<Client>(server.port(), c.source));
            ASSERT_TRUE(wrong.back()->send(harness::request(
                kLogin, QJsonArray{QStringLiteral("ana"), QStringLiteral("errada")}, i)));
        }
        for (const auto& client : wrong) {
            const std::optional<std::string> line = client->readLine();
            ASSERT_TRUE(line);
            EXPECT_NE(line->find("-32010"), std::string::npos) << *line;
        }
        Client right(server.port(), c.source);
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(right.signIn(QString::fromUtf8(c.login), QStringLiteral("senha-certa")));
        EXPECT_LT(timer.elapsed(), c.withinMs);
    }
    ASSERT_EQ(server.stop(), 0);
}

struct ProxyCase {
    const char* name;
    const char* proxyFrom;
    std::string header;
    bool served;
    const char* logged;  // the reason the log gives, for a refusal
};

// Only a balancer's header is believed; every refusal says why in the log.
TEST(Hostile, APROXYHeaderIsTakenOnlyFromTheBalancers) {
    const ProxyCase cases[] = {
        {"from outside --proxy-from", "10.0.0.0/8,fd00::/8",
         "PROXY TCP4 203.0.113.7 10.0.0.1 40000 21300\r\n", false, "not a balancer"},
        {"from a balancer", "127.0.0.1", "PROXY TCP4 203.0.113.7 10.0.0.1 40000 21300\r\n", true,
         nullptr},
        {"malformed", "127.0.0.0/8", "PROXY TCP4 nada\r\n", false, "malformed (syntax)"},
        {"too long", "127.0.0.0/8", "PROXY TCP4 " + std::string(200, '1'), false,
         "too long (size)"},
        {"none in time", "127.0.0.0/8", "", false, "(time-out)"},
    };
    harness::FixtureDatabase db(Backend::Sqlite);
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::ServerProcess server(
            db.url(), 1,
            {QStringLiteral("--proxy-protocol"), QStringLiteral("--proxy-from"),
             QString::fromUtf8(c.proxyFrom)});
        ASSERT_TRUE(server.started());
        Client client(server.port());
        if (!c.header.empty()) {
            ASSERT_TRUE(client.send(c.header));
        }
        if (c.served) {
            EXPECT_EQ(
                rowCount(client.call(harness::kGetCompanhia,
                                     QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356})),
                2);
            ASSERT_EQ(server.stop(), 0);
            EXPECT_TRUE(server.errorOutput().contains(QStringLiteral("203.0.113.7:40000")));
            continue;
        }
        EXPECT_TRUE(client.closedByServer());
        EXPECT_TRUE(server.waitForLog(QStringLiteral("PROXY header refused from 127.0.0.1:")))
            << server.errorOutput().toStdString();
        ASSERT_EQ(server.stop(), 0);
        EXPECT_TRUE(server.errorOutput().contains(QString::fromUtf8(c.logged)))
            << server.errorOutput().toStdString();
    }
}

struct BudgetCase {
    const char* name;
    int addresses, connectionsEach, linesEach;
    int written;  // of all the lines asked for
};

// The log budget is an address's over all its connections, and the server's over all addresses.
TEST(Hostile, TheLogBudgetIsSharedByAnAddresssConnectionsAndByTheServer) {
    using appserver::LogBudget;
    const BudgetCase cases[] = {
        {"one connection", 1, 1, 30, LogBudget::kBurst},
        {"reconnecting buys nothing", 1, 5, 30, LogBudget::kBurst},
        {"addresses share the server's", 10, 1, 30, LogBudget::kServerBurst},
        {"a few lines each", 3, 2, 5, 30},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        appserver::resetLogBudgets();
        int written = 0;
        for (int a = 0; a < c.addresses; ++a) {
            for (int k = 0; k < c.connectionsEach; ++k) {
                LogBudget connection;
                connection.setAddress(QStringLiteral("10.0.0.%1").arg(a));
                qint64 suppressed = 0;
                for (int i = 0; i < c.linesEach; ++i) written += connection.take(&suppressed);
            }
        }
        // A line may come back while the loop runs (one a second, 20 for the server).
        EXPECT_GE(written, c.written);
        EXPECT_LE(written, c.written + 2);
    }
    appserver::resetLogBudgets();
}

// A password once checked is zeroed in every copy that shared its characters.
TEST(Hostile, AWipedPasswordLeavesNoCopyOfItsCharacters) {
    QString password = QString::fromUtf8("senha-secreta-ção");
    const QString copy = password;  // shares its characters
    const QChar* characters = copy.constData();
    const qsizetype size = copy.size();
    appserver::wipe(password);
    EXPECT_TRUE(password.isEmpty());
    for (qsizetype i = 0; i < size; ++i) EXPECT_EQ(characters[i], QChar(0)) << i;
    QString literal = QStringLiteral("compilado");
    appserver::wipe(literal);  // read-only text is let be, not written to
    EXPECT_TRUE(literal.isEmpty());
}

}  // namespace
