// What an operator relies on: a stop that lets clients finish, the health and metrics port, log
// lines with time and level, a balancer's PROXY header, and fair, complete replies.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "appserver/db/database.h"
#include "appserver/net/proxyheader.h"
#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::ServerProcess;

namespace {

// Starts real server processes on fixture databases and watches them from outside: through client
// sockets, the HTTP port, the exit code and the log. Most tests follow one path: fill the
// database, start the server, drive it with clients, stop it, then read its log. Signals, closed
// connections and database loss reach the server asynchronously, so the tests wait for a log line
// or poll with a time limit before they check a result. The PROXY header parser is also called
// directly, on byte strings built by the helpers here. Tests that need long replies share a bulk
// insert and a client with a small receive buffer.
const QJsonArray kCompanhiaParams{QString(), QStringLiteral("0001"), 46327, 46356};

// The id comes back in the reply, which lets a test that sends many requests at once tell which
// one a line answers.
std::string companhiaRequest(int id) {
    return harness::request(harness::kGetCompanhia, kCompanhiaParams, id);
}

// A connection with a small receive buffer, set before connecting so that the window stays
// small: the server must wait for it.
int slowReader(quint16 port) {
    // Returns a plain descriptor, negative on failure, which the caller checks and closes itself.
    return harness::connectLoopback(port, nullptr, 4096);
}

// 10,000 deliveries of branch 0001 in November 2026.
void addDeliveries(const QString& path, int count);

// ---- drain on stop ---------------------------------------------------------------------------

TEST(Drain, RequestsAlreadyReadAreAnsweredThenEachClientSeesTheEnd) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_TRUE(server.started());
    // Far more than the 20 replies read before the signal, so 780 are still to be read when the
    // stop begins.
    constexpr int kPipelined = 800;
    Client busy(server.port());
    Client idle(server.port());
    ASSERT_TRUE(busy.connected() && idle.connected());
    std::string burst;
    for (int i = 1; i <= kPipelined; ++i) burst += companhiaRequest(i);
    ASSERT_TRUE(busy.send(burst));
    // Past the first turn: the server has been round its loop and so read the whole burst.
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(busy.readLine()) << i;
    server.signalStop();
    // The signal is handled in another process at its own pace; without this wait the checks below
    // could run before the drain has begun.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("stopping: draining")));
    // The idle client is told its end at once; new ones are refused, and health says so.
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_FALSE(Client(server.port()).connected());
    const harness::HttpReply health = harness::httpGet(server.httpPort(), "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body, "servidor encerrando\n");
    // The count goes up when the drain starts, not when it ends: it is read here while replies are
    // still waiting for the busy client.
    EXPECT_EQ(harness::parseMetrics(harness::httpGet(server.httpPort(), "/metrics")
                                        .body)["delivery_appserver_drains_total"],
              1);
    // Goes on from the 20 replies already read. Matching ids in sequence catches a lost, doubled
    // or reordered reply, and the comma after the number matters: without it, the text for 21
    // would also match 210.
    for (int i = 21; i <= kPipelined; ++i) {
        const std::optional<std::string> line = busy.readLine();
        ASSERT_TRUE(line) << "reply " << i << " lost";
        EXPECT_NE(line->find("\"id\":" + std::to_string(i) + ","), std::string::npos) << *line;
        EXPECT_NE(line->find("\"result\""), std::string::npos) << *line;
    }
    EXPECT_TRUE(busy.closedByServer());
    ::close(busy.fd());
    ::close(idle.fd());
    // A stop by signal that drains to the end is a normal exit.
    EXPECT_EQ(server.waitForExit(), 0);
    const QString log = server.errorOutput();
    // The two clients are the busy and the idle one; 10000 ms is the limit in force when no
    // --drain-timeout is given.
    EXPECT_TRUE(log.contains(QStringLiteral("stopping: draining 2 clients, at most 10000 ms")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ms: no client left"))) << log.toStdString();
    // One log line per call, so exactly 800 shows that no request was dropped or run twice.
    EXPECT_EQ(log.count(QStringLiteral("call ")), kPipelined) << log.toStdString();
}

TEST(Drain, AnIdleClientThatNeverClosesItsSideHoldsNothingUp) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    // Served once, then silent and never closing: it has no request in flight.
    Client idle(server.port());
    // The answer proves that the server has accepted this connection. A client merely connected
    // could still be waiting in the listen queue when the signal arrives.
    ASSERT_TRUE(
        idle.call(harness::kGetCompanhia, kCompanhiaParams).contains(QStringLiteral("result")));
    server.signalStop();
    // The exit is awaited first, while the client's own side is still open; this is what shows
    // that the server does not depend on the client closing.
    EXPECT_EQ(server.waitForExit(), 0);
    EXPECT_TRUE(idle.closedByServer());
    const QString log = server.errorOutput();
    const QRegularExpressionMatch drained =
        QRegularExpression(QStringLiteral("drained in (\\d+) ms: no client left")).match(log);
    // Checked before the capture is used: without a match the captured text would be empty, toInt
    // would give 0, and the time limit below would pass for nothing.
    ASSERT_TRUE(drained.hasMatch()) << log.toStdString();
    // Closed at once, not after the time a client told its last word has to go (5 s).
    EXPECT_LT(drained.captured(1).toInt(), 2000) << log.toStdString();
}

// One way of cutting a drain short: the server's options, whether the test sends a second signal,
// and the log line that names the reason.
struct EndCase {
    const char* name;
    QStringList options;
    bool secondSignal;
    const char* logged;
};

TEST(Drain, ASecondSignalOrTheTimeRunningOutEndsItAtOnce) {
    // The time limits keep the two causes apart. With 600000 ms, ten minutes, the limit cannot be
    // what ends the first case; with 200 ms and no second signal, nothing else ends the second
    // one.
    const EndCase cases[] = {
        {"SecondSignal",
         {QStringLiteral("--drain-timeout"), QStringLiteral("600000")},
         true,
         "second stop signal: stopping now, 1 clients left"},
        {"TimeOut",
         {QStringLiteral("--drain-timeout"), QStringLiteral("200")},
         false,
         "drain timed out: stopping now, 1 clients left"},
    };
    harness::FixtureDatabase db(Backend::Sqlite);
    addDeliveries(db.url(), 10000);
    const QJsonArray month{QString(), QStringLiteral("0001"), QString(), 46327, 46356};
    // Ten requests in one string are sent at once, about 9 MB of replies in all, against a receive
    // buffer asked to be 4096 bytes.
    std::string requests;
    for (int i = 1; i <= 10; ++i) requests += harness::request(harness::kGetDelivery, month, i);
    for (const EndCase& c : cases) {
        ServerProcess server(db.url(), 1, c.options);
        ASSERT_TRUE(server.started()) << c.name;
        // Ten months' lists of about 0.9 MB each, never read: more than the sockets hold, so its
        // replies stay in flight and the drain waits for them.
        const int unread = slowReader(server.port());
        ASSERT_GE(unread, 0);
        // MSG_NOSIGNAL turns a write to a closed connection into an error that this check reports,
        // instead of a SIGPIPE that would end the test program. The size check makes sure that the
        // whole batch was taken.
        ASSERT_EQ(::send(unread, requests.data(), requests.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(requests.size()));
        // The idle client is no reason to wait.
        Client idle(server.port());
        ASSERT_TRUE(
            idle.call(harness::kGetCompanhia, kCompanhiaParams).contains(QStringLiteral("result")));
        server.signalStop();
        ASSERT_TRUE(server.waitForLog(QStringLiteral("stopping: draining"))) << c.name;
        EXPECT_TRUE(idle.closedByServer()) << c.name;
        // Sent after the idle client has seen its end, so one client is left and the log line says
        // 1, not 2.
        if (c.secondSignal) server.signalStop();
        // Even a drain that is cut short ends with exit code 0; the log line is what tells it from
        // a complete one.
        EXPECT_EQ(server.waitForExit(), 0) << c.name;
        ::close(unread);
        const QString log = server.errorOutput();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.name << log.toStdString();
        // These words belong to a drain that ran to its end, so they must be missing when a client
        // was still connected.
        EXPECT_FALSE(log.contains(QStringLiteral("no client left"))) << c.name;
    }
}

// ---- health and metrics ----------------------------------------------------------------------

TEST(Health, OkWithTheDatabaseThere503WithItGone) {
    // For SQLite the fixture's URL is a file path, which is why the test can rename it directly.
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_TRUE(server.started());
    harness::HttpReply reply = harness::httpGet(server.httpPort(), "/healthz");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "ok\n");
    EXPECT_EQ(harness::httpGet(server.httpPort(), "/nothing").status, 404);
    // The file taken away: within the check's second, the port says so.
    const QString moved = db.url() + QStringLiteral(".away");
    // Renamed rather than deleted, so that the same database can be put back and the recovery
    // tested without a restart.
    ASSERT_TRUE(QFile::rename(db.url(), moved));
    QElapsedTimer timer;
    timer.start();
    // The reply is assigned inside the condition, so the last answer is still there for the checks
    // after the loop. The 20 seconds only bound a failure: the loop ends at the first status other
    // than 200.
    while ((reply = harness::httpGet(server.httpPort(), "/healthz")).status == 200 &&
           timer.elapsed() < 20000)
        QThread::msleep(50);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "banco de dados inacessível\n");
    ASSERT_TRUE(QFile::rename(moved, db.url()));
    // Restarts the clock, so that the recovery gets its own 20 seconds whatever the first wait
    // used up.
    timer.start();
    while ((reply = harness::httpGet(server.httpPort(), "/healthz")).status != 200 &&
           timer.elapsed() < 20000)
        QThread::msleep(50);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.errorOutput().contains(QStringLiteral("health: database")))
        << server.errorOutput().toStdString();
}

TEST(Health, APostgresServerThatIsNotThereIs503) {
    // A closed port: nothing listens on port 1 of the loopback.
    ServerProcess server(QStringLiteral("postgresql://nobody@127.0.0.1:1/delivery"), 1,
                         {QStringLiteral("--http"), QStringLiteral("0")});
    // The server must start although its database cannot be reached; the health port, not a failed
    // start, is what reports it.
    ASSERT_TRUE(server.started());
    // Asked once, without polling: the very first answer has to be 503, with no healthy period
    // assumed before the first check.
    const harness::HttpReply reply = harness::httpGet(server.httpPort(), "/healthz");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "banco de dados inacessível\n");
    // The detail (host, port, user) stays in the log.
    EXPECT_EQ(reply.body.find("127.0.0.1"), std::string::npos);
}

TEST(Metrics, CountersMoveWithTheCallsMade) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 2, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_TRUE(server.started());
    // Fetches the metrics anew at each call and returns them as a map from the sample's full text,
    // labels included, to its value. The keys below must therefore match the server's label order
    // and quoting exactly.
    const auto metrics = [&server] {
        const harness::HttpReply reply = harness::httpGet(server.httpPort(), "/metrics");
        EXPECT_EQ(reply.status, 200);
        return harness::parseMetrics(reply.body);
    };
    const std::string ok =
        R"(delivery_appserver_calls_total{method="Ate01300.rdmEspDelivery.GetCompanhia",result="ok"})";
    const std::string badParams =
        R"(delivery_appserver_calls_total{method="Ate01300.rdmEspDelivery.GetCompanhia",result="-32602"})";
    // A method the server does not know is counted under "other" and not under the name the client
    // sent, so invented names add no new series.
    const std::string unknown = R"(delivery_appserver_calls_total{method="other",result="-32601"})";
    const std::string count =
        R"(delivery_appserver_call_seconds_count{method="Ate01300.rdmEspDelivery.GetCompanhia"})";
    const std::string infBucket =
        R"(delivery_appserver_call_seconds_bucket{method="Ate01300.rdmEspDelivery.GetCompanhia",le="+Inf"})";
    auto before = metrics();
    EXPECT_EQ(before["delivery_appserver_connections"], 0);
    // Tested with count, because indexing the map would insert the key and give 0. The series must
    // not exist at all before the first call.
    EXPECT_EQ(before.count(ok), 0u);
    {
        // Both clients live in this inner block; its end closes them, which the last part of the
        // test needs to see the connection count fall.
        Client a(server.port());
        Client b(server.port());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(a.call(harness::kGetCompanhia, kCompanhiaParams)
                            .contains(QStringLiteral("result")));
        // An empty parameter list for a known method gives -32602, and the unknown method after it
        // gives -32601, so each lands in a series of its own.
        EXPECT_TRUE(b.call(harness::kGetCompanhia, {}).contains(QStringLiteral("error")));
        EXPECT_TRUE(b.call(QStringLiteral("Nada.Nada"), {}).contains(QStringLiteral("error")));
        auto during = metrics();
        // Exactly the two clients: the request that fetches the metrics is itself a connection,
        // but to the HTTP port, which this gauge leaves out.
        EXPECT_EQ(during["delivery_appserver_connections"], 2);
        EXPECT_EQ(during[ok], 3);
        EXPECT_EQ(during[badParams], 1);
        EXPECT_EQ(during[unknown], 1);
        // Three successful calls and the one with bad parameters: refused calls are timed too. The
        // call to the unknown method is not in this series.
        EXPECT_EQ(during[count], 4);
        // The +Inf bucket takes in all observations, so it must equal the count above.
        EXPECT_EQ(during[infBucket], 4);
        EXPECT_GT(
            during
                [R"(delivery_appserver_call_seconds_sum{method="Ate01300.rdmEspDelivery.GetCompanhia"})"],
            0);
        // Buckets only grow with their bound.
        double last = 0;
        // Buckets are cumulative, so the list must stay in ascending order for the comparison with
        // the previous value to mean anything. A call of 0.5 ms, for instance, counts from 0.001
        // upwards but not in 0.00025.
        for (const char* le : {"0.00025", "0.001", "0.01", "0.1", "1", "5"}) {
            const double n = during
                [R"(delivery_appserver_call_seconds_bucket{method="Ate01300.rdmEspDelivery.GetCompanhia",le=")" +
                 std::string(le) + "\"}"];
            EXPECT_GE(n, last) << le;
            last = n;
        }
        EXPECT_EQ(during["delivery_appserver_draining"], 0);
        EXPECT_EQ(during["delivery_appserver_drains_total"], 0);
        // For these two only the presence is checked; no value is expected of them.
        EXPECT_EQ(during.count("delivery_appserver_db_connections_in_use"), 1u);
        EXPECT_EQ(during.count("delivery_appserver_db_connection_waits_total"), 1u);
    }
    QElapsedTimer timer;
    timer.start();
    // The server learns of the closed sockets in its own time, so the gauge is polled until it
    // reaches zero or 20 seconds have passed.
    while (metrics()["delivery_appserver_connections"] != 0 && timer.elapsed() < 20000)
        QThread::msleep(20);
    EXPECT_EQ(metrics()["delivery_appserver_connections"], 0);
}

TEST(Metrics, SignedInSessionsAreCounted) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ASSERT_EQ(harness::setUser(db.url(), QStringLiteral("ana"), QStringLiteral("0001"),
                               QStringLiteral("segredo-da-ana"))
                  .status,
              0);
    ServerProcess server(db.url(), 1,
                         {QStringLiteral("--auth"), QStringLiteral("password"),
                          QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_TRUE(server.started());
    // Reads the gauge afresh at each call. A name missing from the metrics would also read as 0,
    // so the checks for 1 are what prove that it exists.
    const auto sessions = [&server] {
        return harness::parseMetrics(
            harness::httpGet(server.httpPort(), "/metrics").body)["delivery_appserver_sessions"];
    };
    {
        Client client(server.port());
        ASSERT_TRUE(client.signIn(QStringLiteral("ana"), QStringLiteral("segredo-da-ana")));
        // The client is still connected here, so the count follows the session and not only the
        // end of a connection.
        EXPECT_EQ(sessions(), 1);
        // Refused, it is signed out again.
        EXPECT_FALSE(client.signIn(QStringLiteral("ana"), QStringLiteral("errada")));
        // The connection stays open, yet the count falls: a failed sign-in ends the session that
        // was there before it.
        EXPECT_EQ(sessions(), 0);
        // Signed in once more so that there is a session for the closing connection to end;
        // otherwise the last check would find 0 anyway.
        ASSERT_TRUE(client.signIn(QStringLiteral("ana"), QStringLiteral("segredo-da-ana")));
        EXPECT_EQ(sessions(), 1);
    }
    QElapsedTimer timer;
    timer.start();
    while (sessions() != 0 && timer.elapsed() < 20000) QThread::msleep(20);
    EXPECT_EQ(sessions(), 0);
}

// ---- the log ---------------------------------------------------------------------------------

TEST(LogLines, EachLineHasItsTimeAndLevel) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    {
        Client client(server.port());
        EXPECT_TRUE(client.call(harness::kGetCompanhia, kCompanhiaParams)
                        .contains(QStringLiteral("result")));
    }
    // The log is read after the process has ended, so that its last lines are in it too.
    ASSERT_EQ(server.stop(), 0);
    // Matches, for example, "2026-11-01T10:00:00.000Z info call": UTC with three digits of
    // milliseconds, the level, one blank, then at once the text.
    const QRegularExpression stamped(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) \S)"));
    const QStringList lines = server.errorOutput().split(u'\n', Qt::SkipEmptyParts);
    // Keeps the loop from passing over an empty or nearly empty log.
    ASSERT_GE(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(server.errorOutput().contains(QStringLiteral(" warning aviso: --auth none:")));
    // The count args=4 is the length of the parameter array sent above; rows, time and client port
    // vary, so the pattern leaves them open.
    EXPECT_TRUE(server.errorOutput().contains(QRegularExpression(QStringLiteral(
        R"(Z info call Ate01300\.rdmEspDelivery\.GetCompanhia args=4 rows=\d+ ms=[0-9.]+ client=127\.0\.0\.1:\d+)"))))
        << server.errorOutput().toStdString();
}

TEST(LogLines, WarningLevelLeavesOutTheCallLines) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1, {QStringLiteral("--log-level"), QStringLiteral("warning")});
    ASSERT_TRUE(server.started());
    {
        Client client(server.port());
        EXPECT_TRUE(client.call(harness::kGetCompanhia, kCompanhiaParams)
                        .contains(QStringLiteral("result")));
        // A failing call is included on purpose: its line must be missing as well, so a call
        // refused with an error is not raised to a warning.
        EXPECT_TRUE(client.call(QStringLiteral("Nada.Nada"), {}).contains(QStringLiteral("error")));
    }
    ASSERT_EQ(server.stop(), 0);
    const QString log = server.errorOutput();
    EXPECT_FALSE(log.contains(QStringLiteral("call "))) << log.toStdString();
    // With a blank on both sides this finds the level column, not a word that merely contains the
    // letters.
    EXPECT_FALSE(log.contains(QStringLiteral(" info "))) << log.toStdString();
    // Shows that the option filters by level and does not silence the log: the start-up warning
    // still gets through.
    EXPECT_TRUE(log.contains(QStringLiteral("warning aviso: --auth none:"))) << log.toStdString();
}

TEST(LogLines, UnderTheJournalEachLineCarriesItsPriority) {
    // Where the journal takes entries, they go there instead (journal_test.cpp).
    if (QFile::exists(QStringLiteral("/run/systemd/journal/socket")))
        GTEST_SKIP() << "the journal takes the entries here; standard error gets none";
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(ServerProcess::AsJournal{}, db.url());
    ASSERT_TRUE(server.started());
    {
        Client client(server.port());
        EXPECT_TRUE(client.call(harness::kGetCompanhia, kCompanhiaParams)
                        .contains(QStringLiteral("result")));
    }
    ASSERT_EQ(server.stop(), 0);
    const QStringList lines = server.errorOutput().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4);
    // Systemd's prefixes for a line's priority: <6> is info, <4> warning and <3> error.
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("<6>")) ||
                    line.startsWith(QStringLiteral("<4>")) ||
                    line.startsWith(QStringLiteral("<3>")))
            << line.toStdString();
    // The text follows the prefix directly, so in this mode the line has neither the time nor the
    // word for the level.
    EXPECT_TRUE(server.errorOutput().contains(QStringLiteral("<4>aviso: --auth none:")));
    EXPECT_TRUE(server.errorOutput().contains(QStringLiteral("<6>call Ate01300")));
}

// ---- the PROXY header ------------------------------------------------------------------------

std::string v2Header(unsigned char command, unsigned char family, const std::string& body) {
    // The length is given because the signature has a zero byte at its fifth place; built from the
    // bare literal, the string would stop after four bytes.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of this byte is the version, 2, and the low half the command: 0 for LOCAL, 1
    // for PROXY.
    h += static_cast<char>(0x20 | command);
    h += static_cast<char>(family);
    // The body's length in network order, high byte first: 12 becomes 00 0c, and the 5000 of the
    // overlong case 13 88. It counts what follows the 16 fixed bytes, not those bytes themselves.
    h += static_cast<char>(body.size() >> 8);
    h += static_cast<char>(body.size() & 0xff);
    return h + body;
}

std::string v2Tcp4(const char* source, unsigned port) {
    // The IPv4 address block: source address at 0, destination at 4, source port at 8, destination
    // port at 10, 12 bytes in all. With the fixed part in front, the whole header has 28.
    std::string body(12, '\0');
    ::inet_pton(AF_INET, source, body.data());
    ::inet_pton(AF_INET, "10.0.0.1", body.data() + 4);
    // Ports too are in network order: 51000 is written as c7 38.
    body[8] = static_cast<char>(port >> 8);
    body[9] = static_cast<char>(port & 0xff);
    body[10] = static_cast<char>(0x53);
    body[11] = static_cast<char>(0x14);
    // Command 1 is PROXY; 0x11 stands for IPv4 in the high half and a TCP stream in the low half.
    return v2Header(1, 0x11, body);
}

std::string v2Tcp6(const char* source, unsigned port) {
    // The IPv6 address block: two addresses of 16 bytes, then two ports of 2. The destination port
    // stays zero, since the tests look only at the source.
    std::string body(36, '\0');
    ::inet_pton(AF_INET6, source, body.data());
    ::inet_pton(AF_INET6, "::1", body.data() + 16);
    body[32] = static_cast<char>(port >> 8);
    body[33] = static_cast<char>(port & 0xff);
    return v2Header(1, 0x21, body + "\x03\x00\x04tlvs");  // a TLV after the addresses
}

struct ProxyCase {
    const char* name;
    // A std::string and not a C string, because the binary headers contain zero bytes.
    std::string bytes;
    appserver::ProxyHeader::Status status;
    // False also for complete headers that carry no address to use, such as UNKNOWN and LOCAL;
    // address and port are then expected empty and 0.
    bool forwarded;
    const char* address;
    unsigned port;
};

TEST(ProxyHeader, ReadsVersionsOneAndTwo) {
    using Status = appserver::ProxyHeader::Status;
    const std::string tcp4 = "PROXY TCP4 203.0.113.7 10.0.0.1 40000 21300\r\n";
    const std::string v2 = v2Tcp4("198.51.100.9", 51000);
    // Incomplete is for input that could still become a valid header, down to no bytes at all, so
    // the caller reads on; Bad is for input that no further byte can mend. That is why V1TooLong,
    // 134 bytes without a line end, is Bad: waiting for its end would have no limit. V1BadPort is
    // one above the highest port, 65535, and V2ShortAddresses declares 6 bytes where IPv4 needs
    // 12.
    const ProxyCase cases[] = {
        {"V1Tcp4", tcp4 + "{\"jsonrpc\"", Status::Complete, true, "203.0.113.7", 40000},
        {"V1Tcp6", "PROXY TCP6 2001:db8::7 ::1 40001 21300\r\n", Status::Complete, true,
         "2001:db8::7", 40001},
        {"V1Unknown", "PROXY UNKNOWN ffff::1 ::1 1 2\r\n", Status::Complete, false, "", 0},
        {"V1UnknownBare", "PROXY UNKNOWN\r\n", Status::Complete, false, "", 0},
        {"V1Truncated", tcp4.substr(0, 30), Status::Incomplete, false, "", 0},
        {"V1PrefixOnly", "PRO", Status::Incomplete, false, "", 0},
        {"Empty", "", Status::Incomplete, false, "", 0},
        {"V1BadAddress", "PROXY TCP4 203.0.113.700 10.0.0.1 40000 21300\r\n", Status::Bad, false,
         "", 0},
        {"V1Tcp4WithIpv6", "PROXY TCP4 ::1 ::1 1 2\r\n", Status::Bad, false, "", 0},
        {"V1BadPort", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 1\r\n", Status::Bad, false, "", 0},
        {"V1SignedPort", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 1\r\n", Status::Bad, false, "", 0},
        {"V1ExtraField", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", Status::Bad, false, "", 0},
        {"V1DoubleBlank", "PROXY TCP4 1.2.3.4  5.6.7.8 1 2\r\n", Status::Bad, false, "", 0},
        {"V1BareNewline", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", Status::Bad, false, "", 0},
        {"V1TooLong", "PROXY UNKNOWN " + std::string(120, 'x'), Status::Bad, false, "", 0},
        {"V1Udp", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", Status::Bad, false, "", 0},
        {"V2Tcp4", v2 + "rest", Status::Complete, true, "198.51.100.9", 51000},
        {"V2Tcp6WithTlv", v2Tcp6("2001:db8::9", 443), Status::Complete, true, "2001:db8::9", 443},
        {"V2Local", v2Header(0, 0x00, ""), Status::Complete, false, "", 0},
        {"V2Unspec", v2Header(1, 0x00, ""), Status::Complete, false, "", 0},
        {"V2Truncated", v2.substr(0, 20), Status::Incomplete, false, "", 0},
        {"V2SignatureOnly", v2.substr(0, 9), Status::Incomplete, false, "", 0},
        {"V2BadSignature", "\r\n\r\n\0\r\nQUIX\n" + v2.substr(12), Status::Bad, false, "", 0},
        {"V2BadVersion", v2.substr(0, 12) + '\x11' + v2.substr(13), Status::Bad, false, "", 0},
        {"V2BadCommand", v2.substr(0, 12) + '\x2f' + v2.substr(13), Status::Bad, false, "", 0},
        {"V2ShortAddresses", v2Header(1, 0x11, std::string(6, '\0')), Status::Bad, false, "", 0},
        {"V2TooLong", v2Header(1, 0x11, std::string(5000, '\0')), Status::Bad, false, "", 0},
        {"JsonRequest", "{\"jsonrpc\":\"2.0\"}\n", Status::Bad, false, "", 0},
        {"LowerCase", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", Status::Bad, false, "", 0},
    };
    for (const ProxyCase& c : cases) {
        const appserver::ProxyHeader h = appserver::readProxyHeader(c.bytes);
        EXPECT_EQ(h.status, c.status) << c.name;
        // The other fields are compared for complete headers only; for the rest, the status is all
        // that is checked.
        if (h.status != Status::Complete) continue;
        EXPECT_EQ(h.forwarded, c.forwarded) << c.name;
        EXPECT_EQ(h.address, c.address) << c.name;
        EXPECT_EQ(h.port, c.port) << c.name;
        EXPECT_LE(h.length, c.bytes.size()) << c.name;
    }
    // The length covers the header alone, its line end included, and not the byte after it. A
    // caller can therefore drop that many bytes and read the rest as the first request.
    EXPECT_EQ(appserver::readProxyHeader(tcp4 + "x").length, tcp4.size());
    EXPECT_EQ(appserver::readProxyHeader(v2 + "x").length, v2.size());
}

TEST(ProxyHeader, TheLogAndThePerAddressLimitSeeTheForwardedAddress) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(
        db.url(), 2,
        {QStringLiteral("--proxy-protocol"), QStringLiteral("--proxy-from"),
         QStringLiteral("127.0.0.1/32"), QStringLiteral("--max-per-address"), QStringLiteral("2")});
    ASSERT_TRUE(server.started());
    const std::string desk = "PROXY TCP4 203.0.113.7 10.0.0.1 40000 21300\r\n";
    Client first(server.port());
    Client second(server.port());
    // Header and request in one piece, and apart.
    ASSERT_TRUE(first.send(desk + companhiaRequest(1)));
    // The binary form with the same source address as the first client's text form: both count
    // towards one limit, whichever version carried the address.
    ASSERT_TRUE(second.send(v2Tcp4("203.0.113.7", 40001)));
    ASSERT_TRUE(second.send(companhiaRequest(2)));
    // Both replies are read before the third client connects, so the two places are certain to be
    // taken by then.
    for (Client* c : {&first, &second}) {
        const std::optional<std::string> line = c->readLine();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("\"result\""), std::string::npos) << *line;
    }
    // A third from the same desk is over its limit, though every socket comes from 127.0.0.1.
    Client third(server.port());
    ASSERT_TRUE(third.send("PROXY TCP4 203.0.113.7 10.0.0.1 40002 21300\r\n"));
    // The third client has sent its header and no request, so the refusal comes as soon as the
    // address is known.
    const std::optional<std::string> refused = third.readLine();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("-32003"), std::string::npos) << *refused;
    EXPECT_NE(refused->find("deste endereço"), std::string::npos) << *refused;
    EXPECT_TRUE(third.closedByServer());
    // Another desk behind the same balancer is served.
    Client other(server.port());
    ASSERT_TRUE(other.send("PROXY TCP6 2001:db8::5 ::1 40003 21300\r\n" + companhiaRequest(3)));
    ASSERT_TRUE(other.readLine());
    // The balancer's own check (LOCAL) is served as the connection it is.
    Client check(server.port());
    // LOCAL gives no address, so the connection is not counted with the full desk and its request
    // is answered.
    ASSERT_TRUE(check.send(v2Header(0, 0, "") + companhiaRequest(4)));
    ASSERT_TRUE(check.readLine());
    // Without a header: closed without a word.
    Client bare(server.port());
    ASSERT_TRUE(bare.send(companhiaRequest(5)));
    EXPECT_TRUE(bare.closedByServer());
    ASSERT_EQ(server.stop(), 0);
    const QString log = server.errorOutput();
    // The ports come from the headers as well, 40000 and 40001, not from the sockets; an IPv6
    // address is put in brackets so that its port can be told apart.
    EXPECT_TRUE(log.contains(QStringLiteral("client=203.0.113.7:40000"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("client=203.0.113.7:40001"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("client=[2001:db8::5]:40003"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("too many clients from 203.0.113.7 (limit 2)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PROXY header refused from 127.0.0.1:")))
        << log.toStdString();
}

TEST(ProxyHeader, WithoutTheOptionAHeaderIsABadRequestLine) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    Client client(server.port());
    ASSERT_TRUE(client.send("PROXY TCP4 203.0.113.7 10.0.0.1 40000 21300\r\n"));
    const std::optional<std::string> line = client.readLine();
    ASSERT_TRUE(line);
    // Without the option the header is an ordinary line that is not JSON, and so gets the parse
    // error -32700.
    EXPECT_NE(line->find("-32700"), std::string::npos) << *line;
    // The same connection is used again: a bad line costs one error reply, not the connection.
    EXPECT_TRUE(
        client.call(harness::kGetCompanhia, kCompanhiaParams).contains(QStringLiteral("result")));
}

// ---- fair threads, full replies --------------------------------------------------------------

void addDeliveries(const QString& path, int count) {
    QString error;
    const auto target = appserver::parseDatabaseUrl(path, &error);
    ASSERT_TRUE(target && harness::openDatabase(*target, QStringLiteral("bulk"), false, &error))
        << error.toStdString();
    {
        // The handle and the query live in this inner block because removeDatabase must run after
        // both are gone; Qt warns that the connection is still in use otherwise.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bulk"));
        // One transaction for the whole set: with a commit per row, SQLite would have to make each
        // of the thousands of inserts durable on its own.
        db.transaction();
        QSqlQuery query(db);
        ASSERT_TRUE(query.prepare(QStringLiteral(
            "INSERT INTO DELIVERY (CDFILIAL, CDCIA, NRDELIVERY, NRVOO, SGTRECHO, DTEMISDEL, "
            "IDSITDEL) VALUES ('0001', '0001', ?, '1234', 'GRU-BSB', ?, '1')")));
        for (int i = 0; i < count; ++i) {
            // The number is padded to seven digits, from B0000000 to B0009999 for 10,000 rows, so
            // the keys differ and have one length.
            query.bindValue(0, QStringLiteral("B%1").arg(i, 7, 10, QLatin1Char('0')));
            // Days run from 1 to 28 and minutes from 0 to 59, so the dates stay valid and inside
            // November. Row 30, for example, gets 2026-11-03 10:30:00.
            query.bindValue(1, QStringLiteral("2026-11-%1 10:%2:00")
                                   .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                   .arg(i % 60, 2, 10, QLatin1Char('0')));
            ASSERT_TRUE(query.exec());
        }
        db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bulk"));
}

TEST(FullReplies, ASlowReaderGetsEveryQueuedReplyThoughItTakesLongerThanTheIdleTime) {
    harness::FixtureDatabase db(Backend::Sqlite);
    addDeliveries(db.url(), 10000);
    // Far shorter than the reading takes: six replies of about 0.9 MB at 0.8 MB a second need
    // nearly 7 seconds.
    constexpr int kIdleMs = 200;
    ServerProcess server(db.url(), 1, {QStringLiteral("--idle-timeout"), QString::number(kIdleMs)});
    ASSERT_TRUE(server.started());
    const int fd = slowReader(server.port());
    ASSERT_GE(fd, 0);
    constexpr int kReplies = 6;
    std::string requests;
    const QJsonArray params{QString(), QStringLiteral("0001"), QString(), 46327, 46356};
    for (int i = 1; i <= kReplies; ++i)
        requests += harness::request(harness::kGetDelivery, params, i);
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    int lines = 0;
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means that the server closed the connection and a negative value is an error; both
        // leave the count of lines short, which the check after the loop reports.
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
        // A reply is one line, so its line ends count the replies even when a chunk holds parts of
        // two.
        for (ssize_t i = 0; i < n; ++i) lines += chunk[i] == '\n';
        if (lines == kReplies) break;
        // Slow: 0.8 MB a second, each reply being about 0.9 MB.
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<long long>(received.size() / 0.8)));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(lines, kReplies) << "after " << seconds << " s, " << received.size() << " bytes";
    // Proves that the test was slow enough to mean something: the reading must have lasted over 2
    // seconds, ten times the idle limit.
    EXPECT_GT(seconds * 1000, 10 * kIdleMs);
    std::printf("slow reader: %d replies, %zu bytes in %.2f s with a %d ms idle time-out\n", lines,
                received.size(), seconds, kIdleMs);
    // Once it has everything, its idle time counts again.
    EXPECT_TRUE(server.waitForLog(QStringLiteral("in 200 ms; closing")));
    ::close(fd);
}

// The most a connection's socket holds in the system, sent and not yet read (tcp_wmem's top).
double systemSendBuffer() {
    // Linux gives three numbers here, the least, default and greatest size; the third is the one
    // wanted. If the file cannot be read or has another shape, 4 MiB is assumed.
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
    if (!file.open(QIODevice::ReadOnly)) return 4 * 1024 * 1024;
    const QList<QByteArray> values = file.readAll().simplified().split(' ');
    return values.size() == 3 ? values[2].toDouble() : 4 * 1024 * 1024;
}

TEST(FullReplies, AClientThatDoesNotReadIsAnsweredNoFurtherUntilItReads) {
    harness::FixtureDatabase db(Backend::Sqlite);
    addDeliveries(db.url(), 10000);
    ServerProcess server(db.url(), 1, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_TRUE(server.started());
    const int fd = slowReader(server.port());
    ASSERT_GE(fd, 0);
    // Some 36 MB of replies, several times what the server and the system may hold, so a server
    // that did not wait would stand out clearly.
    constexpr int kRequests = 40;
    std::string requests;
    const QJsonArray params{QString(), QStringLiteral("0001"), QString(), 46327, 46356};
    for (int i = 1; i <= kRequests; ++i)
        requests += harness::request(harness::kGetDelivery, params, i);
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    // Each call of another client of the same thread is a turn of that thread, in which a client
    // not held back would get up to 16 of its requests answered: 48 after three.
    Client other(server.port());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(other.call(harness::kGetCompanhia, kCompanhiaParams)
                        .contains(QStringLiteral("result")));
    const std::string answered =
        R"(delivery_appserver_calls_total{method="Ate01300.rdmEspDelivery.GetDelivery",result="ok"})";
    // Taken before the client has read a single byte, so it counts the replies made while nothing
    // was being read.
    const double answeredUnread =
        harness::parseMetrics(harness::httpGet(server.httpPort(), "/metrics").body)[answered];
    // Once it reads, it gets every reply.
    std::string received;
    int lines = 0;
    char chunk[64 * 1024];
    // Stops at the expected number, since the server keeps the connection open and a further recv
    // would wait for more.
    while (lines < kRequests) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i) lines += chunk[i] == '\n';
    }
    ::close(fd);
    // An assertion that ends the test, because the size of one reply, and so the limit, is worked
    // out from a complete set.
    ASSERT_EQ(lines, kRequests);
    // Held back with at most 4 MiB of replies waiting in the server, the system's buffer full,
    // and one reply on its way.
    const double reply = static_cast<double>(received.size()) / kRequests;
    // With a system buffer of 4 MiB and replies of 900,000 bytes this is 8,454,144 / 900,000 + 2,
    // about 11.4: at most 11 of the 40 may have been answered.
    const double most = (4 * 1024 * 1024 + systemSendBuffer() + 64 * 1024) / reply + 2;
    EXPECT_LE(answeredUnread, most) << "replies of " << reply << " bytes";
    // At least one reply must have been made; otherwise a server that had not yet touched the
    // requests would meet the limit as well.
    EXPECT_GE(answeredUnread, 1);
}

TEST(FairThreads, AFloodOfBlankLinesTakesTurnsLikeRequests) {
    harness::FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    // Connected and served before the flood starts, so the time measured later is that of a call
    // alone, without the accepting of a connection.
    Client other(server.port());
    ASSERT_TRUE(
        other.call(harness::kGetCompanhia, kCompanhiaParams).contains(QStringLiteral("result")));
    Client flood(server.port());
    constexpr std::size_t kFlood = 1024 * 1024;
    // Written by the sending thread and read by this one, hence atomic.
    std::atomic<std::size_t> sent{0};
    // Sent from a thread of its own because a send can block while the server is not reading, and
    // this thread has to make the other client's call meanwhile.
    std::thread sender([&] {
        const std::string blanks(64 * 1024, '\n');
        for (std::size_t done = 0; done < kFlood; done += blanks.size()) {
            if (!flood.send(blanks)) return;
            sent += blanks.size();
        }
        // A real request behind the blank lines: its reply shows when the server has got through
        // the whole flood.
        flood.send(companhiaRequest(99));
    });
    while (sent < 256 * 1024) std::this_thread::yield();
    // Timed from the moment a quarter of the flood, 256 KiB, has been sent, so the call really
    // competes with it.
    const auto start = std::chrono::steady_clock::now();
    const QJsonObject reply = other.call(harness::kGetCompanhia, kCompanhiaParams, 2);
    const double otherMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(reply.contains(QStringLiteral("result")));
    // The first line the flood's client receives must be the reply with id 99, so the blank lines
    // themselves are not answered.
    const std::optional<std::string> last = flood.readLine();
    const double floodMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Joined before the assertion that can leave the test: destroying a thread that is still
    // joinable ends the whole program.
    sender.join();
    ASSERT_TRUE(last);
    EXPECT_NE(last->find("\"id\":99"), std::string::npos);
    std::printf(
        "blank-line flood: the other client's call took %.1f ms; the flood's request was "
        "answered after %.1f ms\n",
        otherMs, floodMs);
    // Generous: a turn of the flood is 16 lines, so the other client waits a few turns at most.
    EXPECT_LT(otherMs, 2000);
}

}  // namespace
