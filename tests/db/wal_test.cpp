// The server on a SQLite database in WAL mode, as tools/demo-data makes them: it reads the
// rows as on a rollback journal, sees what a writer commits while it runs (still in the WAL
// file, not yet copied back), and is not held up by a writer's exclusive transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "harness.h"

namespace {

using harness::Client;
using harness::FixtureDatabase;
using harness::ServerProcess;

QJsonArray params(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

// A connection of the test's own on the database, writing beside the server.
class Writer {
  public:
    explicit Writer(const QString& path) {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db_), SQLITE_OK);
    }
    ~Writer() { sqlite3_close(db_); }
    std::string exec(const char* sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
        std::string out = rc == SQLITE_OK ? std::string() : (error ? error : "?");
        sqlite3_free(error);
        return out;
    }
    std::string journalMode() {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr);
        std::string mode = sqlite3_step(s) == SQLITE_ROW
                               ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                               : "";
        sqlite3_finalize(s);
        return mode;
    }

  private:
    sqlite3* db_ = nullptr;
};

const char* const kInsertNov20 =
    "INSERT INTO DELIVERY VALUES ('0001', '0001', '1000009', '1234', 'GRU-BSB',"
    " '2026-11-20 10:00:00', '1')";

class WalDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture switched to WAL, every connection then closed: the WAL file is gone, as
        // after tools/demo-data.
        {
            Writer w(fixture_.url());
            ASSERT_EQ(w.exec("PRAGMA journal_mode=WAL"), "");
            ASSERT_EQ(w.journalMode(), "wal");
        }
        server_ = std::make_unique<ServerProcess>(fixture_.url());
        ASSERT_TRUE(server_->started()) << server_->errorOutput().toStdString();
    }
    int rows(const QString& method, const char* json) {
        Client client(server_->port());
        const QJsonObject reply = client.call(method, params(json));
        EXPECT_FALSE(reply.contains(QStringLiteral("error")))
            << QJsonDocument(reply).toJson().toStdString();
        return harness::rowCount(reply);
    }
    FixtureDatabase fixture_{harness::Backend::Sqlite};
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(WalDatabase, AnswersAsOnARollbackJournal) {
    const struct {
        const QString& method;
        const char* params;
        int rows;
    } cases[] = {
        {harness::kGetDelivery, R"(["", "0001", "", 46327, 46356])", 4},
        {harness::kGetDelivery, R"(["AB", "0001", "1000002", 46327, 46356])", 1},
        {harness::kGetDelivery, R"(["VS", "0001", "1000001", 46327, 46356])", 0},
        {harness::kGetCompanhia, R"(["", "0001", 46327, 46356])", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(rows(c.method, c.params), c.rows);
    }
}

TEST_F(WalDatabase, SeesACommitStillInTheWalFile) {
    const char* const november = R"(["", "0001", "", 46327, 46356])";
    EXPECT_EQ(rows(harness::kGetDelivery, november), 4);
    Writer writer(fixture_.url());
    // No checkpoint: the new row stays in the WAL file while the writer is open.
    ASSERT_EQ(writer.exec("PRAGMA wal_autocheckpoint=0"), "");
    ASSERT_EQ(writer.exec(kInsertNov20), "");
    EXPECT_EQ(rows(harness::kGetDelivery, november), 5);
}

TEST_F(WalDatabase, AWritersExclusiveTransactionDoesNotHoldUpReads) {
    Writer writer(fixture_.url());
    // On a rollback journal this lock shuts readers out until the writer ends.
    ASSERT_EQ(writer.exec("BEGIN EXCLUSIVE"), "");
    ASSERT_EQ(writer.exec(kInsertNov20), "");
    EXPECT_EQ(rows(harness::kGetDelivery, R"(["", "0001", "", 46327, 46356])"), 4);
    ASSERT_EQ(writer.exec("COMMIT"), "");
    EXPECT_EQ(rows(harness::kGetDelivery, R"(["", "0001", "", 46327, 46356])"), 5);
}

TEST(DemoData, MakesAWalDatabaseTheServerServes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.db"));
    QProcess maker;
    // No users: their password hashes are the slow part, and not what is looked at here.
    maker.start(QStringLiteral(DELIVERY_SOURCE_DIR "/tools/demo-data"),
                {path, QStringLiteral("--rows"), QStringLiteral("200"), QStringLiteral("--today"),
                 QStringLiteral("2026-12-18"), QStringLiteral("--server"),
                 dir.filePath(QStringLiteral("no-server"))});
    ASSERT_TRUE(maker.waitForFinished(60000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    EXPECT_EQ(Writer(path).journalMode(), "wal");
    ServerProcess server(path);
    ASSERT_TRUE(server.started()) << server.errorOutput().toStdString();
    Client client(server.port());
    // Branch 0001's airlines over the twelve months before 2026-12-18 (OLE days).
    EXPECT_GT(harness::rowCount(
                  client.call(harness::kGetCompanhia, params(R"(["", "0001", 45979, 46374])"))),
              0);
}

}  // namespace

// Qt's SQL drivers and processes want an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
