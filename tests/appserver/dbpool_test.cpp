// The server's database connections: at most --db-connections of them whatever the thread
// count, a call that finds them all busy for --db-wait told so, and a SQLite file replaced under
// the running server served from the new file.

#include "appserver/db/dbpool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ClosedPort.h"
#include "appserver/db/sqldb.h"
#include "harness.h"

using harness::Backend;
using harness::Client;

namespace {

QJsonArray novemberOf(const char* branch) {
    return QJsonArray{QString(), QString::fromUtf8(branch), QString(), harness::kNov1,
                      harness::kNov30};
}

QString withApplicationName(const QString& url, const QString& name) {
    return url + (url.contains(u'?') ? u'&' : u'?') + QStringLiteral("application_name=") + name;
}

// A statement's outcome against a row of a table: VALUE (what its rows gave) is EXPECTED when
// it succeeded, and EXPECTED is a piece of its error when it failed.
void expectOutcome(const appserver::SqlCall& call, bool ok, const std::string& expected,
                   const std::string& value) {
    EXPECT_EQ(call.ok, ok) << call.error.toStdString();
    if (ok)
        EXPECT_EQ(value, expected);
    else
        EXPECT_NE(call.error.toStdString().find(expected), std::string::npos)
            << call.error.toStdString();
}

// A Qt connection of the test's own to the fixture database, for watching and locking.
class Watcher {
  public:
    Watcher(const QString& url, const QString& name) : name_(name) {
        QString error;
        const auto target = appserver::parseDatabaseUrl(url, &error);
        EXPECT_TRUE(target && harness::openDatabase(*target, name_, false, &error))
            << error.toStdString();
    }
    ~Watcher() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    // A single number the query gives.
    int number(const QString& sql, const QString& value) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        query.prepare(sql);
        query.bindValue(0, value);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        return query.next() ? query.value(0).toInt() : -1;
    }
    void exec(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        EXPECT_TRUE(query.exec(sql))
            << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }
    // Connections of the server, found by the application name its URL gives them.
    int serverConnections(const QString& application) {
        return number(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                     "application_name = ?"),
                      application);
    }
    // Whether a connection of the server comes to wait on a lock within 20 s.
    bool seesWaitOnLock(const QString& application) {
        for (QDeadlineTimer deadline(20000);
             number(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                   "application_name = ? AND wait_event_type = 'Lock'"),
                    application) < 1;) {
            if (deadline.hasExpired()) return false;
        }
        return true;
    }

  private:
    QString name_;
};

TEST(DatabaseConnections, EightThreadsShareTwoConnectionsAndEveryCallIsAnswered) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    const QString application =
        QStringLiteral("cap-test-%1").arg(QCoreApplication::applicationPid());
    Watcher watcher(db.url(), QStringLiteral("cap-watcher"));
    harness::ServerProcess server(withApplicationName(db.url(), application), 8,
                                  {QStringLiteral("--db-connections"), QStringLiteral("2")});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    // The trial connection made at start is gone before the calls begin.
    for (QDeadlineTimer deadline(20000); watcher.serverConnections(application) > 0;)
        ASSERT_FALSE(deadline.hasExpired());

    const std::string expected =
        QJsonDocument(Client(server.port()).call(harness::kGetDelivery, novemberOf("0001")))
            .toJson(QJsonDocument::Compact)
            .toStdString();
    ASSERT_NE(expected.find("\"result\""), std::string::npos) << expected;
    constexpr int kClients = 16;
    constexpr int kCalls = 40;
    std::atomic<int> wrong{0}, running{kClients};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, port = server.port()] {
            Client client(port);
            for (int i = 0; i < kCalls; ++i) {
                const std::string reply =
                    QJsonDocument(client.call(harness::kGetDelivery, novemberOf("0001")))
                        .toJson(QJsonDocument::Compact)
                        .toStdString();
                if (reply != expected) ++wrong;
            }
            --running;
        });
    }
    int most = 0;
    while (running > 0) most = std::max(most, watcher.serverConnections(application));
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(most, 2);
    EXPECT_GE(most, 1);
    EXPECT_EQ(server.stop(), 0);
}

// Threads that take and give back connections as fast as they can: no more than the cap are
// ever leased at once, and none waits out --db-wait while a connection is idle (a connection
// given back where its thread keeps it for its next call must still reach a thread waiting).
TEST(DatabaseConnections, ThreadsPassingConnectionsAroundNeverExceedTheCapNorMissOne) {
    harness::FixtureDatabase db(Backend::Sqlite);
    for (const auto& [cap, threadCount] : {std::pair{1, 2}, std::pair{1, 8}, std::pair{3, 8}}) {
        QString error;
        std::optional<appserver::DatabaseTarget> target =
            appserver::parseDatabaseUrl(db.url(), &error);
        ASSERT_TRUE(target) << error.toStdString();
        target->connections = cap;
        target->connectionWaitMs = 20000;
        appserver::DbPool pool(*target);
        std::atomic<int> leased{0}, most{0}, failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 400; ++i) {
                    appserver::RpcError refused;
                    appserver::DbPool::Lease lease = pool.acquire(&refused);
                    if (!lease) {
                        ++failed;
                        continue;
                    }
                    const int now = ++leased;
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                    }
                    if (i % 7 == 0) std::this_thread::yield();
                    --leased;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failed, 0) << "cap " << cap << ", threads " << threadCount;
        EXPECT_LE(most, cap);
        EXPECT_GE(most, 1);
    }
}

TEST(DatabaseConnections, ACallThatFindsThemAllBusyForTheWaitIsToldSo) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    const QString application =
        QStringLiteral("wait-test-%1").arg(QCoreApplication::applicationPid());
    Watcher locker(db.url(), QStringLiteral("wait-locker"));
    // Apart from the locker: a transaction sees the activity view as it was when it began.
    Watcher watcher(db.url(), QStringLiteral("wait-watcher"));
    harness::ServerProcess server(
        withApplicationName(db.url(), application), 2,
        {QStringLiteral("--db-connections"), QStringLiteral("1"), QStringLiteral("--db-wait"),
         QStringLiteral("200"), QStringLiteral("--lock-timeout"), QStringLiteral("60000")});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    // The one connection waits on a lock the test holds.
    locker.exec(QStringLiteral("BEGIN"));
    locker.exec(QStringLiteral("LOCK TABLE DELIVERY IN ACCESS EXCLUSIVE MODE"));
    Client held(server.port());
    ASSERT_TRUE(held.send(harness::request(harness::kGetDelivery, novemberOf("0001"), 1)));
    ASSERT_TRUE(watcher.seesWaitOnLock(application)) << server.errorOutput().toStdString();

    // Another client, on the other thread: no connection comes free in time.
    Client other(server.port());
    const QJsonObject busy = other.call(
        harness::kGetCompanhia, QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356});
    const QJsonObject error = busy.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), -32006)
        << QJsonDocument(busy).toJson().toStdString();
    EXPECT_TRUE(error.value(QStringLiteral("message"))
                    .toString()
                    .startsWith(QStringLiteral("O servidor está ocupado")))
        << error.value(QStringLiteral("message")).toString().toStdString();

    // The lock gone, the held call is answered, and so is the next one.
    locker.exec(QStringLiteral("COMMIT"));
    const std::optional<std::string> answered = held.readLine();
    ASSERT_TRUE(answered);
    EXPECT_NE(answered->find("\"result\""), std::string::npos) << *answered;
    EXPECT_TRUE(other
                    .call(harness::kGetCompanhia,
                          QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356})
                    .contains(QStringLiteral("result")));
    EXPECT_EQ(server.stop(), 0);
}

// A client that leaves while its call waits on the database: the call still ends in the log, for
// that client, its reply dropped, and the server serves the next one.
TEST(DatabaseConnections, ACallWhoseClientLeftWhileItRanIsStillLogged) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    const QString application =
        QStringLiteral("gone-test-%1").arg(QCoreApplication::applicationPid());
    Watcher locker(db.url(), QStringLiteral("gone-locker"));
    Watcher watcher(db.url(), QStringLiteral("gone-watcher"));
    harness::ServerProcess server(withApplicationName(db.url(), application), 1,
                                  {QStringLiteral("--lock-timeout"), QStringLiteral("60000")});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    locker.exec(QStringLiteral("BEGIN"));
    locker.exec(QStringLiteral("LOCK TABLE DELIVERY IN ACCESS EXCLUSIVE MODE"));
    {
        Client leaving(server.port());
        ASSERT_TRUE(leaving.send(harness::request(harness::kGetDelivery, novemberOf("0001"), 1)));
        ASSERT_TRUE(watcher.seesWaitOnLock(application)) << server.errorOutput().toStdString();
    }
    locker.exec(QStringLiteral("COMMIT"));
    const QRegularExpression line(
        QStringLiteral("call Ate01300.rdmEspDelivery.GetDelivery args=5 rows=\\d+ ms=[0-9.]+ "
                       "client=127.0.0.1:\\d+ \\(client gone; reply not sent\\)\n"));
    ASSERT_TRUE(server.waitForLog(QStringLiteral("(client gone; reply not sent)")))
        << server.errorOutput().toStdString();
    EXPECT_TRUE(server.errorOutput().contains(line)) << server.errorOutput().toStdString();
    EXPECT_GE(
        harness::rowCount(Client(server.port()).call(harness::kGetDelivery, novemberOf("0001"))),
        1);
    EXPECT_EQ(server.stop(), 0);
}

// Calls sent together on one connection (one pipeline): each is a read-only transaction of its
// own with the server's settings, a failing one fails no other, fixed statements are kept by
// the statement itself, and values beyond one pipeline's bytes go out in several. A report's
// rows come one at a time, however many, stopped early or failing half-way, and the calls after
// them are unharmed.
TEST(DatabaseConnections, CallsSentTogetherEachKeepTheirOwnTransaction) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    QString error;
    std::optional<appserver::DatabaseTarget> target = appserver::parseDatabaseUrl(db.url(), &error);
    ASSERT_TRUE(target) << error.toStdString();
    target->lockTimeoutMs = 1234;
    const std::unique_ptr<appserver::SqlConnection> connection =
        appserver::openPostgresConnection(*target, true, &error);
    ASSERT_TRUE(connection) << error.toStdString();
    static const appserver::PreparedSql kept("SELECT CAST(? AS VARCHAR) || 'x'");
    const std::string settings =
        "SELECT current_setting('transaction_read_only') || ' ' || "
        "current_setting('lock_timeout') || ' ' || current_setting('statement_timeout')";
    const std::string big(40000, 'a');
    struct Row {
        const appserver::PreparedSql* statement;
        std::string text;
        std::vector<std::string> params;
        bool ok;
        std::string expected;     // the first value, or a piece of the error
        bool manyRows = false;    // read a row at a time; expected is "FIRST/COUNT"
        long long stopAfter = 0;  // rows the sink takes before it stops (0: all)
    };
    const std::vector<Row> rows = {
        {nullptr, settings, {}, true, "on 1234ms 1min"},
        {nullptr, "SELECT 1/0", {}, false, "22012"},
        {nullptr, settings, {}, true, "on 1234ms 1min"},
        {nullptr, "CREATE TABLE written_here (a INTEGER)", {}, false, "25006"},
        {&kept, {}, {"a"}, true, "ax"},
        {nullptr, "SELECT CAST(? AS INTEGER) + 1", {"41"}, true, "42"},
        {nullptr, "SELECT length(?)", {big}, true, "40000"},
        {&kept, {}, {"b"}, true, "bx"},
        {nullptr, "SELECT * FROM no_such_table", {}, false, "42P01"},
        {nullptr, "SELECT length(?)", {big + big}, true, "80000"},
        {nullptr, settings, {}, true, "on 1234ms 1min"},
        {nullptr, "SELECT g FROM generate_series(1, 50000) g", {}, true, "1/50000", true},
        {nullptr, "SELECT 7 WHERE false", {}, true, "/0", true},
        {nullptr, "SELECT g FROM generate_series(1, 50000) g", {}, true, "1/3", true, 3},
        {nullptr, "SELECT 1 / (3 - g) FROM generate_series(1, 5) g", {}, false, "22012", true},
        {&kept, {}, {"c"}, true, "cx"},
    };
    for (int round = 0; round < 2; ++round) {
        std::vector<appserver::SqlCall> calls(rows.size());
        std::vector<std::string> first(rows.size());
        std::vector<long long> counts(rows.size());
        std::vector<appserver::SqlCall*> batch;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            calls[i].statement = rows[i].statement;
            calls[i].text = rows[i].text;
            calls[i].params = rows[i].params;
            calls[i].manyRows = rows[i].manyRows;
            if (rows[i].manyRows) {
                calls[i].onRow = [&first, &counts, i,
                                  stop = rows[i].stopAfter](appserver::ResultRow& row) {
                    if (counts[i]++ == 0) first[i] = std::string(row.text(0));
                    return stop == 0 || counts[i] < stop;
                };
            } else {
                calls[i].onRow = [&first, i](appserver::ResultRow& row) {
                    first[i] = std::string(row.text(0));
                    return false;
                };
            }
            batch.push_back(&calls[i]);
        }
        EXPECT_TRUE(connection->runAll(batch)) << "round " << round;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", call " << i);
            expectOutcome(calls[i], rows[i].ok, rows[i].expected,
                          rows[i].manyRows ? first[i] + "/" + std::to_string(counts[i]) : first[i]);
        }
    }
}

// A connection reads once what its sessions start with: when the database (here) or the role
// gives read-only, the server's own limits and ISO dates, a call is its statement alone; when any
// one is missing or differs (a shorter limit too), each call sends its settings first, as before,
// and they take effect. The replies are the same either way.
TEST(DatabaseConnections, SessionDefaultsThatCoverACallLeaveItsSettingsStatementOut) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    Watcher owner(db.url(), QStringLiteral("defaults-owner"));
    const QString dbname = QUrl(db.url()).path().mid(1);
    QString error;
    std::optional<appserver::DatabaseTarget> target = appserver::parseDatabaseUrl(db.url(), &error);
    ASSERT_TRUE(target) << error.toStdString();
    target->lockTimeoutMs = 5000;
    const QString covered = QStringLiteral(
        "default_transaction_read_only = on; statement_timeout = '60s'; lock_timeout = '5s'; "
        "DateStyle = 'ISO, MDY'");
    struct Row {
        const char* name;
        QString defaults;    // SET clauses for the database, ';' between them
        int perCall;         // statements sent per call
        std::string limits;  // read-only, lock and statement limits as a call sees them
    };
    const std::vector<Row> rows = {
        {"all four", covered, 1, "on 5s 1min"},
        {"shorter limits",
         QStringLiteral("default_transaction_read_only = on; "
                        "statement_timeout = '300ms'; lock_timeout = '1s'; "
                        "DateStyle = 'ISO'"),
         2, "on 5s 1min"},
        {"read-only missing",
         QString(covered).replace(QStringLiteral("= on"), QStringLiteral("= off")), 2,
         "on 5s 1min"},
        {"no statement limit",
         QString(covered).replace(QStringLiteral("'60s'"), QStringLiteral("0")), 2, "on 5s 1min"},
        {"longer statement limit",
         QString(covered).replace(QStringLiteral("'60s'"), QStringLiteral("'61s'")), 2,
         "on 5s 1min"},
        {"no lock limit", QString(covered).replace(QStringLiteral("'5s'"), QStringLiteral("0")), 2,
         "on 5s 1min"},
        {"longer lock limit",
         QString(covered).replace(QStringLiteral("'5s'"), QStringLiteral("'5001ms'")), 2,
         "on 5s 1min"},
        {"dates not ISO",
         QString(covered).replace(QStringLiteral("'ISO, MDY'"), QStringLiteral("'SQL, DMY'")), 2,
         "on 5s 1min"},
    };
    const std::string limits =
        "SELECT current_setting('transaction_read_only') || ' ' || "
        "current_setting('lock_timeout') || ' ' || current_setting('statement_timeout')";
    static const appserver::PreparedSql kept("SELECT CAST(? AS VARCHAR) || 'x'");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        owner.exec(QStringLiteral("ALTER DATABASE %1 RESET ALL").arg(dbname));
        for (const QString& clause : row.defaults.split(u';'))
            owner.exec(QStringLiteral("ALTER DATABASE %1 SET %2").arg(dbname, clause.trimmed()));
        const std::unique_ptr<appserver::SqlConnection> connection =
            appserver::openPostgresConnection(*target, true, &error);
        ASSERT_TRUE(connection) << error.toStdString();
        EXPECT_EQ(connection->callsRun().contains(QStringLiteral("one statement each")),
                  row.perCall == 1)
            << connection->callsRun().toStdString();
        struct Call {
            const appserver::PreparedSql* statement;
            std::string text;
            std::vector<std::string> params;
            bool ok;
            std::string expected;  // the first value, or a piece of the error
        };
        const std::vector<Call> calls = {
            {nullptr, limits, {}, true, row.limits},
            {nullptr,
             "SELECT CAST(CAST('2026-11-01 10:20:30' AS TIMESTAMP) AS VARCHAR(32))",
             {},
             true,
             "2026-11-01 10:20:30"},
            {nullptr, "CREATE TABLE written_here (a INTEGER)", {}, false, "25006"},
            {nullptr, "SELECT 1/0", {}, false, "22012"},
            {&kept, {}, {"a"}, true, "ax"},
            {nullptr,
             "SELECT CAST(DTEMISDEL AS VARCHAR(32)) FROM DELIVERY WHERE NRDELIVERY = ?",
             {"1000002"},
             true,
             "2026-11-30 23:59:59"},
        };
        std::vector<appserver::SqlCall> batch(calls.size());
        std::vector<std::string> first(calls.size());
        std::vector<appserver::SqlCall*> pointers;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            batch[i].statement = calls[i].statement;
            batch[i].text = calls[i].text;
            batch[i].params = calls[i].params;
            batch[i].onRow = [&first, i](appserver::ResultRow& r) {
                first[i] = std::string(r.text(0));
                return false;
            };
            pointers.push_back(&batch[i]);
        }
        const long long before = connection->statementsSent();
        EXPECT_TRUE(connection->runAll(pointers));
        // A text that is not a fixed statement is followed by the session's reset besides.
        const auto texts = std::count_if(calls.begin(), calls.end(),
                                         [](const Call& c) { return c.statement == nullptr; });
        EXPECT_EQ(connection->statementsSent() - before,
                  row.perCall * static_cast<long long>(calls.size()) + texts);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "call " << i);
            expectOutcome(batch[i], calls[i].ok, calls[i].expected, first[i]);
        }
    }
}

// Requests pipelined by several clients at once on two connections: the statements go off the
// I/O threads and come back, and each client still gets its replies in the order it asked,
// those answered at once (refused parameters, Session.Info) among them.
TEST(DatabaseConnections, PipelinedRequestsAreAnsweredInOrder) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    harness::ServerProcess server(db.url(), 2,
                                  {QStringLiteral("--db-connections"), QStringLiteral("2")});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    const std::vector<std::pair<QString, QJsonArray>> calls = {
        {harness::kGetDelivery, novemberOf("0001")},
        {harness::kGetCompanhia, QJsonArray{QStringLiteral("0001")}},
        {QStringLiteral("Session.Info"), QJsonArray{}},
        {harness::kGetDelivery, novemberOf("0002")},
        {harness::kGetCompanhia, QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356}},
        {harness::kGetDelivery, QJsonArray{QStringLiteral("VS"), QStringLiteral("0001"),
                                           QStringLiteral("EXT-0001-2000002"), 46327, 46356}},
    };
    // Each reply as it comes when asked alone.
    std::vector<std::string> expected;
    std::string burst;
    {
        Client client(server.port());
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const std::string line =
                harness::request(calls[k].first, calls[k].second, static_cast<int>(k));
            ASSERT_TRUE(client.send(line));
            expected.push_back(client.readLine().value_or("(none)"));
            burst += line;
            // A notification between them: no reply, and it holds up nothing.
            burst +=
                harness::request(harness::kGetDelivery, novemberOf("0001"), QJsonValue::Undefined);
        }
    }
    ASSERT_NE(expected[0].find("\"result\""), std::string::npos) << expected[0];
    ASSERT_NE(expected[1].find("-32602"), std::string::npos) << expected[1];
    constexpr int kClients = 6;
    constexpr int kBursts = 10;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, port = server.port()] {
            Client client(port);
            for (int b = 0; b < kBursts; ++b) {
                if (!client.send(burst)) ++wrong;
                for (const std::string& reply : expected)
                    if (client.readLine() != reply) ++wrong;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(wrong, 0) << server.errorOutput().toStdString();
    EXPECT_EQ(server.stop(), 0);
}

TEST(DatabaseConnections, AReplacedSqliteFileIsServedFromTheNewFile) {
    harness::FixtureDatabase served(Backend::Sqlite);
    harness::FixtureDatabase next(Backend::Sqlite);
    {
        Watcher writer(next.url(), QStringLiteral("replace-writer"));
        writer.exec(
            QStringLiteral("UPDATE COMPANHIA SET NMCIA = 'Aerolinhas Novas' WHERE CDCIA = "
                           "'0001'"));
    }
    harness::ServerProcess server(served.url(), 4);
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    const QJsonArray params{QString(), QStringLiteral("0001"), 46327, 46356};
    const auto firstName = [&](Client& client) {
        return client.call(harness::kGetCompanhia, params)
            .value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("rows"))
            .toArray()
            .at(0)
            .toArray()
            .at(2)
            .toString();
    };
    // Every thread has a connection open on the old file.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        EXPECT_EQ(firstName(*clients.back()), QStringLiteral("Aerolinhas Brasil"));
    }

    // mv next.db served.db
    ASSERT_EQ(std::rename(QFile::encodeName(next.url()).constData(),
                          QFile::encodeName(served.url()).constData()),
              0);
    // Within a second (the server's check), every client is served from the new file; the
    // bound here is only a guard against a hang.
    for (auto& client : clients) {
        QDeadlineTimer deadline(20000);
        while (firstName(*client) != QStringLiteral("Aerolinhas Novas"))
            ASSERT_FALSE(deadline.hasExpired()) << "still served from the replaced file";
    }
    EXPECT_EQ(server.stop(), 0);
}

// The password libpq's password file (PGPASSFILE) gives USER, or empty.
QString passwordFileEntry(const QString& user) {
    QFile file(qEnvironmentVariable("PGPASSFILE"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() == 5 && QString::fromUtf8(parts[3]) == user)
            return QString::fromUtf8(parts[4]).trimmed();
    }
    return {};
}

// pgbouncer in transaction mode in front of the tests' PostgreSQL, two server connections per
// database and user: every transaction may land on another server connection. Its clients are
// trusted on loopback; it signs in to PostgreSQL with the password of the tests' password file.
class Bouncer {
  public:
    explicit Bouncer(const QString& postgresUrl) {
        const QUrl url(postgresUrl);
        user_ = url.userName();
        const QString password =
            url.password().isEmpty() ? passwordFileEntry(user_) : url.password();
        port_ = static_cast<quint16>(testsupport::ClosedPort());
        dir_.setAutoRemove(true);
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
        write(QStringLiteral("users.txt"), QStringLiteral("\"%1\" \"%2\"\n").arg(user_, password));
        write(QStringLiteral("pgbouncer.ini"),
              QStringLiteral("[databases]\n* = host=%1 port=%2\n[pgbouncer]\n"
                             "listen_addr = 127.0.0.1\nlisten_port = %3\nunix_socket_dir =\n"
                             "auth_type = trust\nauth_file = %4\npool_mode = transaction\n"
                             "default_pool_size = 2\nmax_client_conn = 200\n")
                  .arg(url.host())
                  .arg(url.port())
                  .arg(port_)
                  .arg(dir_.filePath(QStringLiteral("users.txt"))));
        QStringList arguments;
        // It will not run as root; it drops to the cluster's owner then.
        if (::geteuid() == 0) arguments << QStringLiteral("-u") << QStringLiteral("postgres");
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("pgbouncer"),
                       arguments << dir_.filePath(QStringLiteral("pgbouncer.ini")));
        if (!process_.waitForStarted(20000)) return;
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
            if (Client(port_).connected()) {
                ready_ = true;
                return;
            }
            if (process_.state() == QProcess::NotRunning) return;
            process_.waitForReadyRead(50);
        }
    }
    ~Bouncer() {
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
    }
    bool ready() const { return ready_; }
    QString output() { return QString::fromUtf8(process_.readAll()); }
    // The database's URL through the pooler.
    QString url(const QString& dbname) const {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user_).arg(port_).arg(dbname);
    }

  private:
    void write(const QString& name, const QString& text) {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }

    QTemporaryDir dir_;
    QProcess process_;
    QString user_;
    quint16 port_ = 0;
    bool ready_ = false;
};

TEST(DatabaseConnections, BehindATransactionModePoolerEveryConcurrentCallIsRight) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    if (QStandardPaths::findExecutable(QStringLiteral("pgbouncer")).isEmpty())
        GTEST_SKIP() << "pgbouncer is not installed (tools/bootstrap installs it)";
    harness::FixtureDatabase db(Backend::Postgres);
    // What the server answers on the database itself.
    std::vector<std::pair<QString, QJsonArray>> calls = {
        {harness::kGetDelivery, novemberOf("0001")},
        {harness::kGetDelivery, novemberOf("0002")},
        {harness::kGetDelivery, QJsonArray{QStringLiteral("VS"), QStringLiteral("0001"),
                                           QStringLiteral("EXT-0001-2000002"), 46327, 46356}},
        {harness::kGetCompanhia, QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356}},
    };
    std::vector<std::string> expected;
    {
        harness::ServerProcess direct(db.url(), 2);
        ASSERT_TRUE(direct.started()) << direct.errorOutput().toStdString();
        Client client(direct.port());
        for (const auto& [method, params] : calls)
            expected.push_back(QJsonDocument(client.call(method, params))
                                   .toJson(QJsonDocument::Compact)
                                   .toStdString());
    }
    Bouncer bouncer(db.url());
    ASSERT_TRUE(bouncer.ready()) << bouncer.output().toStdString();
    const QString dbname = QUrl(db.url()).path().mid(1);
    harness::ServerProcess server(bouncer.url(dbname), 8,
                                  {QStringLiteral("--db-connections"), QStringLiteral("8")});
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    constexpr int kClients = 8;
    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c, port = server.port()] {
            Client client(port);
            for (int i = 0; i < kRounds; ++i) {
                const std::size_t k = static_cast<std::size_t>(c + i) % calls.size();
                const std::string reply =
                    QJsonDocument(client.call(calls[k].first, calls[k].second))
                        .toJson(QJsonDocument::Compact)
                        .toStdString();
                if (reply != expected[k]) ++wrong;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(wrong, 0) << server.errorOutput().toStdString();
    for (const std::string& reply : expected)
        EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;
    EXPECT_EQ(server.stop(), 0);
}

// The roles of db/roles-postgresql.sql, made for this run in the fixture database and dropped
// after it: roles belong to the whole cluster, so runs side by side each have their own.
class RolesOfRun {
  public:
    RolesOfRun() {
        const QString run = QString::number(QCoreApplication::applicationPid());
        desk_ = QStringLiteral("appserver_test_desk_") + run;
        server_ = QStringLiteral("appserver_test_server_") + run;
        password_ = QUuid::createUuid().toString(QUuid::Id128);
    }
    ~RolesOfRun() {
        Watcher admin(harness::postgresUrl(), QStringLiteral("roles-drop"));
        for (const QString& role : {desk_, server_})
            admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    }
    // Runs the script on DATABASEURL's database as its owner, and gives the server's role a
    // password. Call it after the database is made: the roles go after it is dropped.
    void setUp(const QString& databaseUrl) {
        QProcess psql;
        psql.start(
            QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), databaseUrl,
             QStringLiteral("-v"), QStringLiteral("desk_role=") + desk_, QStringLiteral("-v"),
             QStringLiteral("server_role=") + server_, QStringLiteral("-f"),
             QStringLiteral(DELIVERY_SOURCE_DIR "/db/roles-postgresql.sql")});
        ASSERT_TRUE(psql.waitForFinished(60000));
        ASSERT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();
        Watcher owner(databaseUrl, QStringLiteral("roles-owner"));
        owner.exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(server_, password_));
    }
    // DATABASEURL signed in as the server's role, with its password when WITHPASSWORD (the
    // server takes it from passwordOptions()).
    QString serverUrl(const QString& databaseUrl, bool withPassword) const {
        QUrl url(databaseUrl);
        url.setUserName(server_);
        if (withPassword) url.setPassword(password_);
        return url.toString();
    }
    QStringList passwordOptions() {
        QFile file(dir_.filePath(QStringLiteral("password")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password_.toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return {QStringLiteral("--database-password-file"), file.fileName()};
    }

  private:
    QTemporaryDir dir_;
    QString desk_, server_, password_;
};

// The server signed in as the role the script sets up: its calls go without their settings
// statement (the log says so), on the database itself and behind a transaction-mode pooler,
// and every reply is what it was before.
TEST(DatabaseConnections, WithTheServersRoleSetUpEveryReplyIsTheSameDirectAndPooled) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    RolesOfRun roles;
    harness::FixtureDatabase db(Backend::Postgres);
    roles.setUp(db.url());
    const std::vector<std::pair<QString, QJsonArray>> calls = {
        {harness::kGetDelivery, novemberOf("0001")},
        {harness::kGetDelivery, novemberOf("0002")},
        {harness::kGetDelivery, QJsonArray{QStringLiteral("VS"), QStringLiteral("0001"),
                                           QStringLiteral("EXT-0001-2000002"), 46327, 46356}},
        {harness::kGetDelivery, QJsonArray{QStringLiteral("AB"), QStringLiteral("0001"),
                                           QStringLiteral("1000003"), 46327, 46356}},
        {harness::kGetCompanhia, QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356}},
    };
    const auto replies = [&calls](quint16 port) {
        std::vector<std::string> got;
        Client client(port);
        for (const auto& [method, params] : calls)
            got.push_back(QJsonDocument(client.call(method, params))
                              .toJson(QJsonDocument::Compact)
                              .toStdString());
        return got;
    };
    std::vector<std::string> expected;
    {
        harness::ServerProcess owner(db.url(), 2);
        ASSERT_TRUE(owner.started()) << owner.errorOutput().toStdString();
        expected = replies(owner.port());
        EXPECT_TRUE(owner.waitForLog(QStringLiteral("calls send their settings first")))
            << owner.errorOutput().toStdString();
        EXPECT_EQ(owner.stop(), 0);
    }
    for (const std::string& reply : expected)
        EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;

    Bouncer bouncer(roles.serverUrl(db.url(), true));
    ASSERT_TRUE(bouncer.ready()) << bouncer.output().toStdString();
    const QString dbname = QUrl(db.url()).path().mid(1);
    const QString pooled = bouncer.url(dbname);
    const struct {
        const char* name;
        QString url;
        QStringList options;
    } ways[] = {{"direct", roles.serverUrl(db.url(), false), roles.passwordOptions()},
                {"pooled", pooled, {}}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        harness::ServerProcess server(
            way.url, 4,
            QStringList{QStringLiteral("--db-connections"), QStringLiteral("4")} + way.options);
        ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
        EXPECT_EQ(replies(server.port()), expected);
        EXPECT_TRUE(server.waitForLog(QStringLiteral("one statement each")))
            << server.errorOutput().toStdString();
        EXPECT_FALSE(server.errorOutput().contains(QStringLiteral("settings first")))
            << server.errorOutput().toStdString();
        EXPECT_EQ(server.stop(), 0);
    }
}

}  // namespace
