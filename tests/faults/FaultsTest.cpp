// Faults and limits of the whole path: clients that misbehave, stay silent or come one too many;
// a server killed under an open screen; a locked database; PostgreSQL restarted under the server.
// The real delivery-appserver, spoken to by raw sockets and by the host's own connection and
// client data set, as the screen uses them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <memory>
#include <string>

#include "harness.h"
#include "host/data/ClientDataSet.h"
#include "host/data/Register.h"
#include "host/net/NetConnection.h"
#include "host/net/Register.h"
#include "host/net/Session.h"
#include "host/runtime/Exceptions.h"

using harness::Backend;
using harness::Client;
using harness::errorCode;
using harness::errorMessage;
using harness::FixtureDatabase;
using harness::rowCount;
using harness::ServerProcess;

namespace {

// The branch 0001 in November 2026: airlines AB and VS; narrowed to AB, one row.
QJsonArray companhiaParams(const char* sgCia = "") {
    return QJsonArray{QString::fromUtf8(sgCia), QStringLiteral("0001"), 46327, 46356};
}

QJsonObject parse(const std::optional<std::string>& line) {
    return line ? QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object()
                : QJsonObject();
}

// Waits, boundedly, until the server's log holds TEXT.
bool logShows(const ServerProcess& server, const QString& text) {
    for (int i = 0; i < 400; ++i) {
        if (server.errorOutput().contains(text)) return true;
        QThread::msleep(25);
    }
    return false;
}

// The airline part of the screen: its connection and the client data set its handlers load.
class Screen {
  public:
    explicit Screen(quint16 port) : port_(port) {
        host::RegisterDataClasses();
        host::RegisterNetClasses();
        form_ = std::make_unique<host::TComponent>(nullptr);
        net_ = new host::TNetConnection(form_.get());
        net_->SetName("netEspDelivery");
        net_->ServerName = "Ate01300.rdmEspDelivery";
        net_->SetTimeoutMs(20000);
        net_->BeforeConnect = [this](host::TObject*) {
            net_->SetHost("127.0.0.1");
            net_->SetPort(port_);
        };
        cds_ = new host::TClientDataSet(form_.get());
        cds_->SetName("cdsCompanhia");
        const std::pair<const char*, int> fields[] = {{"CDCIA", 4}, {"SGCIA", 5}, {"NMCIA", 50}};
        for (const auto& [name, size] : fields) {
            auto* field = new host::TStringField(form_.get());
            field->SetFieldName(name);
            field->SetSize(size);
            field->SetParentComponent(cds_);
        }
    }

    // As a handler does it: the data set is loaded only from a reply that came whole.
    host::TServerReply load(const std::string& sgCia = "") {
        host::TServerReply reply = net_->AppServer().Call(
            "GetCompanhia",
            {sgCia, std::string("0001"), host::TDateValue{46327}, host::TDateValue{46356}});
        if (reply.ok) cds_->LoadFromPacket(reply.packet);
        return reply;
    }

    host::TNetConnection& net() { return *net_; }
    host::TClientDataSet& cds() { return *cds_; }
    std::string firstSgCia() { return cds_->FieldByName("SGCIA")->AsString(); }

  private:
    quint16 port_;
    std::unique_ptr<host::TComponent> form_;
    host::TNetConnection* net_ = nullptr;
    host::TClientDataSet* cds_ = nullptr;
};

// ---- Limits ---------------------------------------------------------------------------------

TEST(Limits, MisbehavingClientsAtOnceHoldUpNobody) {
    FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 2);
    ASSERT_TRUE(server.started());
    Client good(server.port());
    ASSERT_EQ(rowCount(good.call(harness::kGetCompanhia, companhiaParams())), 2);

    Client silent(server.port());
    Client halfLine(server.port());
    const std::string request = harness::request(harness::kGetCompanhia, companhiaParams(), 1);
    ASSERT_TRUE(halfLine.send(request.substr(0, request.size() / 2)));
    ASSERT_EQ(rowCount(good.call(harness::kGetCompanhia, companhiaParams("AB"))), 1);

    // Requests nested too deep, many at once, never read while the others are served.
    Client flooder(server.port());
    std::string deep = R"({"jsonrpc":"2.0","id":3,"method":"x","params":)";
    deep += std::string(70, '[') + std::string(70, ']') + "}\n";
    std::string flood;
    for (int i = 0; i < 50; ++i) flood += deep;
    ASSERT_TRUE(flooder.send(flood));
    ASSERT_EQ(rowCount(good.call(harness::kGetCompanhia, companhiaParams())), 2);

    // A line growing past the limit, piece by piece.
    Client oversized(server.port());
    const std::string piece(16 * 1024, ' ');
    for (int i = 0; i < 5; ++i) {
        oversized.send(piece);  // the server may stop reading part-way
        ASSERT_EQ(rowCount(good.call(harness::kGetCompanhia, companhiaParams("AB"))), 1);
    }
    const QJsonObject tooLong = parse(oversized.readLine());
    EXPECT_EQ(errorCode(tooLong), -32600);
    EXPECT_TRUE(tooLong.value(QStringLiteral("id")).isNull());
    EXPECT_TRUE(oversized.closedByServer());

    for (int i = 0; i < 50; ++i) {
        const QJsonObject reply = parse(flooder.readLine());
        ASSERT_EQ(errorCode(reply), -32600) << "reply " << i;
        EXPECT_TRUE(errorMessage(reply).contains(QStringLiteral("64"))) << "reply " << i;
    }
    EXPECT_EQ(rowCount(good.call(harness::kGetCompanhia, companhiaParams())), 2);
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

// ---- Idle clients ---------------------------------------------------------------------------

TEST(Idle, SilentHalfLineAndDoneClientsAreClosedAfterTheIdleTime) {
    FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 2, {QStringLiteral("--idle-timeout"), QStringLiteral("300")});
    ASSERT_TRUE(server.started());
    Client silent(server.port());
    Client halfLine(server.port());
    const std::string request = harness::request(harness::kGetCompanhia, companhiaParams(), 1);
    ASSERT_TRUE(halfLine.send(request.substr(0, 10)));
    Client done(server.port());
    ASSERT_EQ(rowCount(done.call(harness::kGetCompanhia, companhiaParams())), 2);

    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(halfLine.closedByServer());
    EXPECT_TRUE(done.closedByServer());
    EXPECT_TRUE(server.waitForLog(QStringLiteral("in 300 ms; closing")))
        << server.errorOutput().toStdString();
    // Whoever comes next is served.
    Client next(server.port());
    EXPECT_EQ(rowCount(next.call(harness::kGetCompanhia, companhiaParams())), 2);
    EXPECT_EQ(server.stop(), 0);
}

TEST(Idle, TheScreensNextCallReconnectsAfterAnIdleClose) {
    FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 2, {QStringLiteral("--idle-timeout"), QStringLiteral("200")});
    ASSERT_TRUE(server.started());
    Screen screen(server.port());
    ASSERT_TRUE(screen.load().ok);
    ASSERT_TRUE(logShows(server, QStringLiteral("in 200 ms; closing")));
    const host::TServerReply reply = screen.load("AB");
    EXPECT_TRUE(reply.ok) << reply.errorMessage;
    EXPECT_EQ(screen.cds().RecordCount(), 1);
    EXPECT_EQ(server.stop(), 0);
}

// ---- Connection limit -----------------------------------------------------------------------

TEST(Connections, OneOverTheLimitIsToldWhyAndClosed) {
    FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 2, {QStringLiteral("--max-connections"), QStringLiteral("2")});
    ASSERT_TRUE(server.started());
    auto first = std::make_unique<Client>(server.port());
    Client second(server.port());
    ASSERT_EQ(rowCount(first->call(harness::kGetCompanhia, companhiaParams())), 2);
    ASSERT_EQ(rowCount(second.call(harness::kGetCompanhia, companhiaParams())), 2);

    Client third(server.port());
    const QJsonObject refusal = parse(third.readLine());
    EXPECT_EQ(errorCode(refusal), -32003);
    EXPECT_TRUE(refusal.value(QStringLiteral("id")).isNull());
    EXPECT_TRUE(errorMessage(refusal).contains(QStringLiteral("máximo de 2 conexões")))
        << errorMessage(refusal).toStdString();
    EXPECT_TRUE(third.closedByServer());

    // The screen gets the reason as an error reply, not a reset connection.
    Screen screen(server.port());
    const host::TServerReply reply = screen.load();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.errorCode, -32003);
    EXPECT_NE(reply.errorMessage.find("máximo de 2 conexões"), std::string::npos)
        << reply.errorMessage;
    EXPECT_EQ(rowCount(second.call(harness::kGetCompanhia, companhiaParams())), 2);

    // A place that frees up is taken by the next client (once the server has seen it go).
    first.reset();
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
        Client later(server.port());
        served = rowCount(later.call(harness::kGetCompanhia, companhiaParams())) == 2;
        if (!served) QThread::msleep(20);
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(server.stop(), 0);
}

// ---- Server faults --------------------------------------------------------------------------

// SIGSTOP takes hold of each thread as it next runs: a thread busy on another core may still
// answer a request sent right after kill() returns. Waits until every thread shows as stopped.
bool AllThreadsStopped(pid_t pid) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        bool all = !tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            // The state follows the command name, which is in parentheses.
            const QByteArray text = stat.readAll();
            const int close = text.lastIndexOf(')');
            if (close < 0 || close + 2 >= text.size() || text[close + 2] != 'T') all = false;
        }
        if (all) return true;
        QThread::msleep(10);
    }
    return false;
}

// The SQLite fixture served on a free port, and served again on that same port after a kill, as
// a crashed server comes back under its supervisor.
class ServerFaults : public ::testing::Test {
  protected:
    void serve(const QStringList& args = {}) {
        if (server_) server_->kill();
        server_ = std::make_unique<ServerProcess>(db_.url(), 2, args, port_);
        ASSERT_TRUE(server_->started()) << (port_ ? "could not listen on the same port again" : "");
        port_ = server_->port();
    }

    FixtureDatabase db_{Backend::Sqlite};
    std::unique_ptr<ServerProcess> server_;
    quint16 port_ = 0;
};

TEST_F(ServerFaults, RestartedWhileTheScreenIsOpenTheNextCallReconnects) {
    ASSERT_NO_FATAL_FAILURE(serve());
    Screen screen(port_);
    ASSERT_TRUE(screen.load().ok);
    ASSERT_TRUE(screen.net().Connected());

    ASSERT_NO_FATAL_FAILURE(serve());
    const host::TServerReply reply = screen.load("AB");
    EXPECT_TRUE(reply.ok) << reply.errorMessage;
    EXPECT_EQ(screen.cds().RecordCount(), 1);
    EXPECT_EQ(server_->stop(), 0);
}

TEST_F(ServerFaults, SignedInTheScreenSignsInAgainAfterTheServerRestarts) {
    ASSERT_EQ(harness::setUser(db_.url(), QStringLiteral("ana"), QStringLiteral("0001"),
                               QStringLiteral("s3nh@Forte"), {QStringLiteral("--locked")})
                  .status,
              0);
    const QStringList auth{QStringLiteral("--auth"), QStringLiteral("password")};
    ASSERT_NO_FATAL_FAILURE(serve(auth));
    host::TSession& session = host::TSession::Instance();
    ASSERT_EQ(session.Probe("127.0.0.1", port_), host::TSession::TAuth::Password);
    ASSERT_EQ(session.Login("ana", "s3nh@Forte"), "");
    session.EndStart();
    struct Forget {
        ~Forget() { host::TSession::Instance().Forget(); }
    } forget;
    EXPECT_EQ(session.User().Branch, "0001");
    EXPECT_TRUE(session.User().Locked);

    Screen screen(port_);
    ASSERT_TRUE(screen.load().ok);
    ASSERT_NO_FATAL_FAILURE(serve(auth));

    // The new server knows no session of this desk: the connection signs in before the call.
    const host::TServerReply reply = screen.load("AB");
    EXPECT_TRUE(reply.ok) << reply.errorCode << " " << reply.errorMessage;
    EXPECT_EQ(screen.cds().RecordCount(), 1);
    EXPECT_EQ(server_->stop(), 0);
}

TEST_F(ServerFaults, KilledDuringACallTheCallFailsClearlyAndTheDataSetKeepsItsRows) {
    ASSERT_NO_FATAL_FAILURE(serve());
    Screen screen(port_);
    ASSERT_TRUE(screen.load().ok);
    ASSERT_EQ(screen.cds().RecordCount(), 2);

    // Stopped, the server holds the request unanswered; killed while the call waits. The read is
    // sent once more, finds nothing listening, and the loss is what the person is told.
    const pid_t pid = static_cast<pid_t>(server_->pid());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(AllThreadsStopped(pid)) << "the server did not stop";
    QTimer::singleShot(50, [pid] { ::kill(pid, SIGKILL); });
    try {
        screen.load("AB");
        ADD_FAILURE() << "the call did not fail";
    } catch (const host::ESocketError& e) {
        const std::string expected =
            "A conexão com o servidor de aplicação 127.0.0.1:" + std::to_string(port_) +
            " foi perdida durante a chamada de GetCompanhia";
        EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(screen.net().Connected());
    EXPECT_EQ(screen.cds().RecordCount(), 2);
    EXPECT_EQ(screen.firstSgCia(), "AB");

    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_TRUE(screen.load("AB").ok);
    EXPECT_EQ(screen.cds().RecordCount(), 1);
    EXPECT_EQ(server_->stop(), 0);
}

// ---- Database faults ------------------------------------------------------------------------

TEST(DatabaseFaults, LockedIsAnErrorReplyAndTheNextCallAfterTheLockIsServed) {
    FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 1, {QStringLiteral("--lock-timeout"), QStringLiteral("100")});
    ASSERT_TRUE(server.started());
    Client client(server.port());
    ASSERT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams())), 2);

    // A writer holding the whole file, as a long batch update would.
    const QString locker = QStringLiteral("faults-locker");
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), locker);
        writer.setDatabaseName(db.url());
        ASSERT_TRUE(writer.open());
        QSqlQuery query(writer);
        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN EXCLUSIVE")))
            << query.lastError().text().toStdString();

        const QJsonObject locked = client.call(harness::kGetCompanhia, companhiaParams());
        EXPECT_EQ(errorCode(locked), -32001);
        EXPECT_TRUE(errorMessage(locked).startsWith(QStringLiteral("Erro no banco de dados: ")))
            << errorMessage(locked).toStdString();
        EXPECT_TRUE(errorMessage(locked).contains(QStringLiteral("locked")))
            << errorMessage(locked).toStdString();

        ASSERT_TRUE(query.exec(QStringLiteral("COMMIT")));
    }
    QSqlDatabase::removeDatabase(locker);
    EXPECT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams())), 2);
    EXPECT_EQ(server.stop(), 0);
}

// A private PostgreSQL cluster (tools/pg-cluster), so that stopping it disturbs no other test.
class PrivateCluster {
  public:
    PrivateCluster() {
        // The cluster's owner (postgres, when run as root) must be able to enter the folder.
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::ExeOther);
        cluster_ = dir_.filePath(QStringLiteral("pg"));
    }
    ~PrivateCluster() {
        if (started_) run(QStringLiteral("stop"));
        if (passFileSet_ && hadPassFile_) qputenv("PGPASSFILE", previousPassFile_);
        if (passFileSet_ && !hadPassFile_) qunsetenv("PGPASSFILE");
    }
    // The exit status of tools/pg-cluster (77: PostgreSQL cannot run here).
    int run(const QString& command) {
        QProcess process;
        process.start(QStringLiteral(DELIVERY_PG_CLUSTER), {command, cluster_});
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (command == QStringLiteral("start")) {
            url_ = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
            started_ = process.exitCode() == 0;
            if (started_) usePassFile();
        }
        reason_ = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return process.exitCode();
    }
    QString url() const { return url_; }
    QString reason() const { return reason_; }

  private:
    // Its URL holds no password: libpq finds it in a password file that lists this cluster
    // beside the shared one, for this process and the servers it starts.
    void usePassFile() {
        if (!passFileSet_) {
            hadPassFile_ = qEnvironmentVariableIsSet("PGPASSFILE");
            previousPassFile_ = qgetenv("PGPASSFILE");
        }
        QByteArray lines;
        for (const QString& path :
             {cluster_ + QStringLiteral("/pgpass"), QString::fromLocal8Bit(previousPassFile_)}) {
            QFile file(path);
            if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) lines += file.readAll() + '\n';
        }
        const QString combined = dir_.filePath(QStringLiteral("pgpass"));
        QFile out(combined);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        out.write(lines);
        out.close();
        qputenv("PGPASSFILE", QFile::encodeName(combined));
        passFileSet_ = true;
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/faults-pg.XXXXXX")};
    QString cluster_;
    QString url_;
    QString reason_;
    bool started_ = false;
    bool passFileSet_ = false;
    bool hadPassFile_ = false;
    QByteArray previousPassFile_;
};

TEST(DatabaseFaults, PostgresRestartedUnderTheServerTheNextCallsAreServed) {
    if (harness::postgresUrl().isEmpty())
        GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped";
    PrivateCluster cluster;
    const int started = cluster.run(QStringLiteral("start"));
    if (started == 77) GTEST_SKIP() << cluster.reason().toStdString();
    ASSERT_EQ(started, 0) << cluster.reason().toStdString();
    const QString firstUrl = cluster.url();
    {
        FixtureDatabase db(Backend::Postgres, firstUrl);
        ServerProcess server(db.url(), 1);
        ASSERT_TRUE(server.started());
        Client client(server.port());
        ASSERT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams())), 2);

        ASSERT_EQ(cluster.run(QStringLiteral("stop")), 0) << cluster.reason().toStdString();
        const QJsonObject down = client.call(harness::kGetCompanhia, companhiaParams());
        EXPECT_TRUE(errorCode(down) == -32001 || errorCode(down) == -32002)
            << QJsonDocument(down).toJson().toStdString();
        EXPECT_FALSE(errorMessage(down).isEmpty());

        ASSERT_EQ(cluster.run(QStringLiteral("start")), 0) << cluster.reason().toStdString();
        ASSERT_EQ(cluster.url(), firstUrl) << "the cluster came back on another port";
        EXPECT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams("AB"))), 1);
        EXPECT_EQ(rowCount(client.call(harness::kGetCompanhia, companhiaParams())), 2);
        EXPECT_EQ(server.stop(), 0);
    }
}

}  // namespace
