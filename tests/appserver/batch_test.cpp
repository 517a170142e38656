// JSON-RPC 2.0 batches: an array of calls gets an array of replies, one per call and none per
// notification, each call served as it would be alone.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/rpc/rpc.h"
#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::ServerProcess;

namespace {

// What a line got back: nothing, one reply object, or an array of them.
enum class Shape { Nothing, Single, Array };

// One reply as a test expects it: its id as JSON text, and its error code (0 for a result).
struct Expected {
    const char* id;
    int code;
};

struct ExampleCase {
    const char* name;
    const char* line;
    Shape shape;
    std::vector<Expected> replies;
};

// The examples the JSON-RPC 2.0 standard gives ("Examples"), each on one line. This server has
// none of their methods (subtract, sum, get_data, ...), so where an example's reply is a result
// of its method, this one is -32601 for the same id; every other reply is the example's own.
const ExampleCase kExamples[] = {
    {"PositionalParams",
     R"({"jsonrpc": "2.0", "method": "subtract", "params": [42, 23], "id": 1})",
     Shape::Single,
     {{"1", -32601}}},
    {"PositionalParamsOtherOrder",
     R"({"jsonrpc": "2.0", "method": "subtract", "params": [23, 42], "id": 2})",
     Shape::Single,
     {{"2", -32601}}},
    {"NamedParams",
     R"({"jsonrpc": "2.0", "method": "subtract", "params": {"subtrahend": 23, "minuend": 42}, "id": 3})",
     Shape::Single,
     {{"3", -32601}}},
    {"NamedParamsOtherOrder",
     R"({"jsonrpc": "2.0", "method": "subtract", "params": {"minuend": 42, "subtrahend": 23}, "id": 4})",
     Shape::Single,
     {{"4", -32601}}},
    {"Notification",
     R"({"jsonrpc": "2.0", "method": "update", "params": [1,2,3,4,5]})",
     Shape::Nothing,
     {}},
    {"NotificationWithoutParams", R"({"jsonrpc": "2.0", "method": "foobar"})", Shape::Nothing, {}},
    {"NonExistentMethod",
     R"({"jsonrpc": "2.0", "method": "foobar", "id": "1"})",
     Shape::Single,
     {{R"("1")", -32601}}},
    {"InvalidJson",
     R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])",
     Shape::Single,
     {{"null", -32700}}},
    {"InvalidRequestObject",
     R"({"jsonrpc": "2.0", "method": 1, "params": "bar"})",
     Shape::Single,
     {{"null", -32600}}},
    {"BatchInvalidJson",
     R"([ {"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"}, {"jsonrpc": "2.0", "method" ])",
     Shape::Single,
     {{"null", -32700}}},
    {"EmptyArray", "[]", Shape::Single, {{"null", -32600}}},
    {"InvalidBatchNotEmpty", "[1]", Shape::Array, {{"null", -32600}}},
    {"InvalidBatch",
     "[1,2,3]",
     Shape::Array,
     {{"null", -32600}, {"null", -32600}, {"null", -32600}}},
    {"Batch",
     R"([ {"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"}, )"
     R"({"jsonrpc": "2.0", "method": "notify_hello", "params": [7]}, )"
     R"({"jsonrpc": "2.0", "method": "subtract", "params": [42,23], "id": "2"}, )"
     R"({"foo": "boo"}, )"
     R"({"jsonrpc": "2.0", "method": "foo.get", "params": {"name": "myself"}, "id": "5"}, )"
     R"({"jsonrpc": "2.0", "method": "get_data", "id": "9"} ])",
     Shape::Array,
     {{R"("1")", -32601},
      {R"("2")", -32601},
      {"null", -32600},
      {R"("5")", -32601},
      {R"("9")", -32601}}},
    {"BatchOfNotificationsOnly",
     R"([ {"jsonrpc": "2.0", "method": "notify_sum", "params": [1,2,4]}, )"
     R"({"jsonrpc": "2.0", "method": "notify_hello", "params": [7]} ])",
     Shape::Nothing,
     {}},
    // Beyond the standard's examples: a batch inside a batch is not a request, and blanks
    // around the array change nothing.
    {"BatchInsideABatch",
     R"([[{"jsonrpc": "2.0", "method": "foobar", "id": 1}], 7])",
     Shape::Array,
     {{"null", -32600}, {"null", -32600}}},
    {"BlanksAroundTheArray",
     " \t[ {\"jsonrpc\": \"2.0\", \"method\": \"foobar\", \"id\": 1} ] ",
     Shape::Array,
     {{"1", -32601}}},
};

QJsonValue jsonValue(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Sends LINE and a Session.Info with id "end" after it, and gives every line read before the
// latter's reply: a line that gets no reply shows so without waiting on a clock.
std::vector<std::string> repliesTo(Client& client, const std::string& line) {
    std::vector<std::string> lines;
    if (!client.send(line + "\n" + R"({"jsonrpc":"2.0","id":"end","method":"Session.Info"})" +
                     "\n")) {
        ADD_FAILURE() << "could not send";
        return lines;
    }
    while (const std::optional<std::string> reply = client.readLine()) {
        if (reply->find(R"("id":"end")") != std::string::npos) return lines;
        lines.push_back(*reply);
    }
    ADD_FAILURE() << "no reply to the call after " << line;
    return lines;
}

std::string withoutNewline(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

void expectReply(const QJsonValue& reply, const Expected& expected, const std::string& label) {
    const QJsonObject object = reply.toObject();
    EXPECT_EQ(object.value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0")) << label;
    EXPECT_EQ(object.value(QStringLiteral("id")), jsonValue(expected.id)) << label;
    if (expected.code == 0) {
        EXPECT_TRUE(object.contains(QStringLiteral("result"))) << label;
        return;
    }
    EXPECT_EQ(harness::errorCode(object), expected.code) << label;
    EXPECT_FALSE(harness::errorMessage(object).isEmpty()) << label;
}

TEST(Batch, TheStandardsExamplesGetTheStandardsReplies) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    Client client(server.port());
    for (const ExampleCase& c : kExamples) {
        const std::vector<std::string> lines = repliesTo(client, c.line);
        if (c.shape == Shape::Nothing) {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.name;
        const QJsonDocument reply = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0]));
        if (c.shape == Shape::Single) {
            ASSERT_TRUE(reply.isObject()) << c.name << ": " << lines[0];
            expectReply(reply.object(), c.replies.at(0), c.name);
            continue;
        }
        ASSERT_TRUE(reply.isArray()) << c.name << ": " << lines[0];
        const QJsonArray replies = reply.array();
        ASSERT_EQ(replies.size(), static_cast<qsizetype>(c.replies.size())) << c.name;
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            expectReply(replies.at(static_cast<qsizetype>(i)), c.replies[i],
                        std::string(c.name) + " #" + std::to_string(i));
    }
}

TEST(Batch, OneOverTheLimitIsRefusedWholeAndTheLimitItselfIsServed) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    Client client(server.port());
    const auto batchOf = [](int calls) {
        std::string line = "[";
        for (int i = 1; i <= calls; ++i)
            line += (i > 1 ? "," : "") +
                    withoutNewline(harness::request(QStringLiteral("Session.Info"), {}, i));
        return line + "]";
    };
    std::vector<std::string> lines = repliesTo(client, batchOf(appserver::kMaxBatchCalls + 1));
    ASSERT_EQ(lines.size(), 1u);
    const QJsonDocument refused = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0]));
    ASSERT_TRUE(refused.isObject()) << lines[0];
    EXPECT_TRUE(refused.object().value(QStringLiteral("id")).isNull());
    EXPECT_EQ(harness::errorCode(refused.object()), -32600);
    EXPECT_EQ(harness::errorMessage(refused.object()),
              QStringLiteral("Requisição inválida: lote de %1 chamadas; o máximo é %2 por lote. "
                             "Divida as chamadas em lotes menores.")
                  .arg(appserver::kMaxBatchCalls + 1)
                  .arg(appserver::kMaxBatchCalls));
    lines = repliesTo(client, batchOf(appserver::kMaxBatchCalls));
    ASSERT_EQ(lines.size(), 1u);
    const QJsonArray served = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).array();
    ASSERT_EQ(served.size(), appserver::kMaxBatchCalls);
    for (int i = 0; i < appserver::kMaxBatchCalls; ++i)
        EXPECT_EQ(served.at(i).toObject().value(QStringLiteral("id")).toInt(), i + 1);
}

// COUNT more deliveries of branch 0001 in November 2026, of the fixture's first airline, in one
// statement.
void addMonthOfDeliveries(const QString& path, int count) {
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("more"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                "INSERT INTO DELIVERY SELECT '0001', (SELECT MIN(CDCIA) FROM COMPANHIA), "
                "'9' || printf('%06d', i), '1234', 'GRU-BSB', "
                "printf('2026-11-%02d 10:%02d:00', 1 + i % 28, i % 60), '1' FROM n")
                .arg(count)))
            << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("more"));
}

// Ten lists of a month of 10,000 deliveries, about 0.9 MB each: more than the server keeps unsent
// for a client (4 MiB), so the batch waits for the client to read and then goes on.
TEST(Batch, LongerRepliesThanAClientIsSentAtOnceComeWholeInOneArray) {
    harness::FixtureDatabase db(Backend::Sqlite);
    addMonthOfDeliveries(db.url(), 10000);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    const QJsonArray month{QString(), QStringLiteral("0001"), QString(), 46327, 46356};
    std::string batch = "[";
    for (int i = 1; i <= 10; ++i)
        batch +=
            (i > 1 ? "," : "") + withoutNewline(harness::request(harness::kGetDelivery, month, i));
    // A small receive window, and nothing read for a moment: the server holds the batch back.
    const int fd = harness::connectLoopback(server.port(), nullptr, 4096);
    ASSERT_GE(fd, 0);
    const timeval bound{30, 0};  // a hang fails the test rather than the run
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    batch += "]\n";
    ASSERT_EQ(::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(batch.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string line;
    char chunk[64 * 1024];
    while (line.empty() || line.back() != '\n') {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        line.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line.size() << " bytes";
    const QJsonDocument reply = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    ASSERT_TRUE(reply.isArray()) << line.size() << " bytes";
    const QJsonArray replies = reply.array();
    ASSERT_EQ(replies.size(), 10);
    for (qsizetype i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies.at(i).toObject().value(QStringLiteral("id")).toInt(), i + 1);
        EXPECT_GE(harness::rowCount(replies.at(i).toObject()), 10000) << i;
    }
}

class BatchTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { SKIP_UNLESS_AVAILABLE(GetParam()); }
};

// The database's calls too (handed to the database threads on PostgreSQL): each reply in the
// batch's array is byte for byte the one the call gets alone.
TEST_P(BatchTest, EachCallIsAnsweredInOrderAsItWouldBeAlone) {
    harness::FixtureDatabase db(GetParam());
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    const QJsonArray month{QString(), QStringLiteral("0001"), QString(), 46327, 46356};
    const std::vector<std::string> calls = {
        withoutNewline(harness::request(harness::kGetCompanhia,
                                        {QString(), QStringLiteral("0001"), 46327, 46356}, 1)),
        withoutNewline(harness::request(harness::kGetDelivery, month, 2)),
        withoutNewline(harness::request(harness::kGetDelivery, {QStringLiteral("AB")}, 3)),
        withoutNewline(harness::request(QStringLiteral("Session.Info"), {}, 4)),
    };
    Client client(server.port());
    std::string batch = "[", expected = "[";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::vector<std::string> alone = repliesTo(client, calls[i]);
        ASSERT_EQ(alone.size(), 1u) << calls[i];
        batch += (i ? "," : "") + calls[i];
        expected += (i ? "," : "") + alone[0];
        // A notification between them changes nothing.
        if (i == 0)
            batch +=
                R"(,{"jsonrpc":"2.0","method":"Ate01300.rdmEspDelivery.GetCompanhia","params":[]})";
    }
    const std::vector<std::string> lines = repliesTo(client, batch + "]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected + "]");
    // Each call is logged once: the four alone and their sentinels, then the batch's five and
    // its sentinel.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.errorOutput().count(QStringLiteral(" call ")), 4 * 2 + 5 + 1)
        << server.errorOutput().toStdString();
}

TEST_P(BatchTest, ASignInInABatchHoldsForTheCallsAfterItUnderItsBranchRule) {
    harness::FixtureDatabase db(GetParam());
    const harness::SetUserOutcome ana =
        harness::setUser(db.url(), QStringLiteral("ana"), QStringLiteral("0001"),
                         QStringLiteral("senha-da-ana"), {QStringLiteral("--locked")});
    ASSERT_EQ(ana.status, 0) << ana.message.toStdString();
    ServerProcess server(db.url(), 1, {QStringLiteral("--auth"), QStringLiteral("password")});
    ASSERT_TRUE(server.started());
    const auto companhia = [](const char* branch, int id) {
        return withoutNewline(harness::request(
            harness::kGetCompanhia, {QString(), QString::fromUtf8(branch), 46327, 46356}, id));
    };
    const std::string batch = "[" + companhia("0001", 1) + "," +
                              withoutNewline(harness::request(
                                  QStringLiteral("Session.Login"),
                                  {QStringLiteral("ana"), QStringLiteral("senha-da-ana")}, 2)) +
                              "," + companhia("0002", 3) + "," + companhia("0001", 4) + "]";
    Client client(server.port());
    const std::vector<std::string> lines = repliesTo(client, batch);
    ASSERT_EQ(lines.size(), 1u);
    const QJsonArray replies = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).array();
    ASSERT_EQ(replies.size(), 4) << lines[0];
    EXPECT_EQ(harness::errorCode(replies.at(0).toObject()), -32011) << "before the sign-in";
    EXPECT_TRUE(replies.at(1).toObject().contains(QStringLiteral("result"))) << lines[0];
    EXPECT_EQ(harness::errorCode(replies.at(2).toObject()), -32012) << "another branch";
    EXPECT_GT(harness::rowCount(replies.at(3).toObject()), 0) << lines[0];
    for (qsizetype i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies.at(i).toObject().value(QStringLiteral("id")).toInt(), i + 1);
    // The connection stays signed in after its batch.
    EXPECT_GT(harness::rowCount(client.call(harness::kGetCompanhia,
                                            {QString(), QStringLiteral("0001"), 46327, 46356})),
              0);
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return std::string(harness::backendName(info.param));
                         });

}  // namespace
