#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ServerProcess.h"
#include "appserver/db/database.h"

// Everything the server tests need around the real process: a fixture
// database, the running server, and a plain-socket client.
namespace harness {

enum class Backend { Sqlite, Postgres };
const char* backendName(Backend backend);

// The screen's remote methods, and the fixture's month (2026-11-01 to 2026-11-30) as OLE dates.
inline const QString kGetCompanhia = QStringLiteral("Ate01300.rdmEspDelivery.GetCompanhia");
inline const QString kGetDelivery = QStringLiteral("Ate01300.rdmEspDelivery.GetDelivery");
inline constexpr double kNov1 = 46327;
inline constexpr double kNov30 = 46356;

// Adds and opens the Qt connection NAME on TARGET, as the tests build and read fixtures:
// read-write, or read-only (SQLite opened read-only, PostgreSQL sessions read-only). Fills
// ERROR on failure; the connection stays registered either way, for the caller to remove.
bool openDatabase(const appserver::DatabaseTarget& target, const QString& name, bool readOnly,
                  QString* error);

// The PostgreSQL server the tests may use, or empty.
QString postgresUrl();

// Skips the test when BACKEND is PostgreSQL and no server was given to use.
#define SKIP_UNLESS_AVAILABLE(backend)                                                          \
    if ((backend) == harness::Backend::Postgres && harness::postgresUrl().isEmpty()) {          \
        GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set, so the PostgreSQL cases are skipped " \
                        "(tools/pg-cluster start DIR prints a URL to use)";                     \
    }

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

using testsupport::ServerProcess;

// One HTTP GET on the loopback PORT: the status code (0 when it failed) and the body.
struct HttpReply {
    int status = 0;
    std::string body;
};
HttpReply httpGet(quint16 port, const std::string& path);
// The samples of a Prometheus text: "name{labels}" to value; a line without a value fails the
// test.
std::map<std::string, double> parseMetrics(const std::string& text);

// A --reports folder holding the project's statement (code Ate013); write() adds another
// definition.
class ReportsFolder {
  public:
    ReportsFolder();
    QString path() const { return dir_.path(); }
    void write(const QString& name, const QString& text);
    void write(const QString& name, const char* text) { write(name, QString::fromUtf8(text)); }

  private:
    QTemporaryDir dir_;
};

// The statement's parameters for the fixture's month, as a desk sends them: BRANCH, AIRLINE
// ("T" for every one), every delivery.
QJsonArray statementParams(const char* branch, const char* airline = "T");

// Runs delivery-appserver --set-user LOGIN --branch BRANCH EXTRA... on DATABASEURL with PASSWORD
// and a newline on its standard input: its exit status and what it wrote on standard error.
struct SetUserOutcome {
    int status = -1;
    QString message;
};
SetUserOutcome setUser(const QString& databaseUrl, const QString& login, const QString& branch,
                       const QString& password, const QStringList& extra = {});

// A TCP connection to 127.0.0.1:PORT, from the loopback address SOURCE when given, with a
// receive buffer of RECEIVEBUFFER bytes when given; its descriptor, or -1.
int connectLoopback(quint16 port, const char* source = nullptr, int receiveBuffer = 0);

// What a reply carries: its error's code and message, and the rows of its data packet (-1 when
// the reply is not one).
int errorCode(const QJsonObject& reply);
QString errorMessage(const QJsonObject& reply);
int rowCount(const QJsonObject& reply);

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
