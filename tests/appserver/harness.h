#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "database.h"

// Everything the server tests need around the real process: a fixture
// database, the running server, and a plain-socket client.
namespace harness {

enum class Backend { Sqlite, Postgres };
const char* backendName(Backend backend);

// Adds and opens the Qt connection NAME on TARGET, as the tests build and read fixtures:
// read-write, or read-only (SQLite opened read-only, PostgreSQL sessions read-only). Fills
// ERROR on failure; the connection stays registered either way, for the caller to remove.
bool openDatabase(const appserver::DatabaseTarget& target, const QString& name, bool readOnly,
                  QString* error);

// The PostgreSQL server the tests may use, or empty.
QString postgresUrl();

// Creates the schema from db/schema.sql in the open connection NAME.
void createSchema(const QString& connection);
// The fixture: two branches, four airlines, eight deliveries.
void insertFixtureRows(const QString& connection);

// A fresh database holding the fixture, removed at destruction.
class FixtureDatabase {
  public:
    // On PostgreSQL the database is made on POSTGRESADMINURL's server, DELIVERY_TEST_PG_URL's
    // when it is empty.
    explicit FixtureDatabase(Backend backend, const QString& postgresAdminUrl = {});
    ~FixtureDatabase();
    QString url() const { return url_; }

  private:
    Backend backend_;
    QTemporaryDir dir_;
    QString url_;
    QString adminUrl_;
    QString dbname_;
};

class ServerProcess {
  public:
    // PORT 0 lets the server pick one; EXTRA are more command-line options. Without an --auth
    // among them the server runs with --auth none.
    ServerProcess(const QString& databaseUrl, int threads = 2, const QStringList& extra = {},
                  quint16 port = 0);
    // The same, its standard error made to look like the journal's stream (JOURNAL_STREAM set
    // to the log file's device and inode, as systemd does).
    struct AsJournal {};
    ServerProcess(AsJournal, const QString& databaseUrl, const QStringList& extra = {});
    ~ServerProcess();
    bool started() const { return port_ != 0; }
    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    // SIGKILL: gone at once, its sockets closed by the system, nothing said.
    void kill();
    // SIGTERM, then waits: the exit status, -1 if it did not stop normally.
    int stop();
    // SIGTERM without waiting; waitForExit then gives the exit status (-1 as for stop).
    void signalStop();
    int waitForExit();
    // With --http among the options: the port it serves on.
    quint16 httpPort() const { return httpPort_; }
    // Waits until the log holds TEXT; false after a generous bound.
    bool waitForLog(const QString& text) const;
    QString errorOutput() const;  // what the server logged so far

  private:
    void start(const QString& databaseUrl, int threads, const QStringList& extra, quint16 port);

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 httpPort_ = 0;
};

// One HTTP GET on the loopback PORT: the status code (0 when it failed) and the body.
struct HttpReply {
    int status = 0;
    std::string body;
};
HttpReply httpGet(quint16 port, const std::string& path);

// Runs delivery-appserver --set-user LOGIN --branch BRANCH EXTRA... on DATABASEURL with PASSWORD
// and a newline on its standard input: its exit status and what it wrote on standard error.
struct SetUserOutcome {
    int status = -1;
    QString message;
};
SetUserOutcome setUser(const QString& databaseUrl, const QString& login, const QString& branch,
                       const QString& password, const QStringList& extra = {});

class Client {
  public:
    // SOURCE: the loopback address the connection comes from (127.0.0.1 unless given).
    explicit Client(quint16 port, const char* source = nullptr);
    ~Client();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes);
    // The next line without its newline; nullopt at end of stream or after
    // a generous bound (a hang fails the test rather than the run).
    std::optional<std::string> readLine();
    // True when the server closed the connection (end of stream).
    bool closedByServer();
    // One request, one reply.
    QJsonObject call(const QString& method, const QJsonArray& params, int id = 1);
    // Session.Login; true when it answered a result.
    bool signIn(const QString& login, const QString& password);

  private:
    int fd_ = -1;
    std::string buffer_;
};

std::string request(const QString& method, const QJsonArray& params, const QJsonValue& id);

}  // namespace harness
