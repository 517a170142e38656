/*
 * Builds throwaway databases with known rows, runs the server binary to set users, and talks to a
 * server over loopback sockets. A fixture opens a named Qt SQL connection, loads the schema and
 * rows through it and removes it, leaving a URL for others to open. On the network side a client
 * sends newline-terminated JSON requests and takes replies from a buffer that keeps whatever
 * arrived beyond the line it returned. Failed fixture steps are recorded as test failures, while
 * socket and process helpers report trouble through their return values and leave the verdict to
 * the test.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include "appserver/db/database.h"

namespace harness {

namespace {

// Only a failing case waits this long: on a loaded two-core machine a 60 MB reply takes a while.
constexpr int kWaitMs = 60000;

// Records a failure without stopping, so the statements after a bad one still run and may add
// failures of their own.
void exec(QSqlQuery& query, const QString& sql) {
    if (!query.exec(sql)) {
        ADD_FAILURE() << "SQL failed: " << sql.toStdString() << ": "
                      << query.lastError().text().toStdString();
    }
}

QString withDatabaseName(const QString& url, const QString& name) {
    const qsizetype start = url.indexOf(QLatin1String("://")) + 3;
    const qsizetype slash = url.indexOf(u'/', start);
    const qsizetype query = url.indexOf(u'?', start);
    const QString tail = query >= 0 ? url.mid(query) : QString();
    const QString head = slash >= 0 ? url.left(slash) : (query >= 0 ? url.left(query) : url);
    return head + u'/' + name + tail;
}

// Opens a read-write connection for building fixtures.
QString openAdmin(const QString& url, const QString& name) {
    QString error;
    const auto target = appserver::parseDatabaseUrl(url, &error);
    if (!target || !openDatabase(*target, name, false, &error)) {
        ADD_FAILURE() << "cannot open the fixture database: " << error.toStdString();
    }
    // The name comes back even when opening failed; the recorded failure is the only sign of it
    // here.
    return name;
}

}  // namespace

// Registers the connection under the given name and leaves it registered even when opening fails,
// so the caller must remove it. The error text is written only on failure, through a pointer that
// must not be null.
bool openDatabase(const appserver::DatabaseTarget& target, const QString& name, bool readOnly,
                  QString* error) {
    const bool sqlite = target.kind == appserver::DatabaseTarget::Kind::Sqlite;
    QSqlDatabase db = QSqlDatabase::addDatabase(
        sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    if (sqlite) {
        db.setDatabaseName(target.path);
        // Without the read-only option SQLite creates a missing file, which is how a new fixture
        // file comes into being.
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY") : QString());
    } else {
        db.setHostName(target.host);
        // A port of zero or less leaves the driver's own default in force.
        if (target.port > 0) db.setPort(target.port);
        db.setUserName(target.user);
        db.setPassword(target.password);
        db.setDatabaseName(target.dbname);
        db.setConnectOptions(target.options);
    }
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // PostgreSQL takes this as a session setting once connected, whereas SQLite was already opened
    // read-only above. It applies to each later transaction, including the implicit one around a
    // single statement.
    if (!sqlite && readOnly) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SET default_transaction_read_only = on"))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

const char* backendName(Backend backend) {
    return backend == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

QString postgresUrl() {
    return qEnvironmentVariable("DELIVERY_TEST_PG_URL");
}

// Runs the schema statement by statement, because the SQLite driver refuses several in one call.
// The split is at every semicolon, so the schema file must have none inside a literal, a trigger
// body or a comment that follows code on its line.
void createSchema(const QString& connection) {
    QFile file(QStringLiteral(DELIVERY_SCHEMA_SQL));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << DELIVERY_SCHEMA_SQL;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Whole-line comments go before the split, or a semicolon in one would cut a statement in
        // two.
        if (!line.trimmed().startsWith(QLatin1String("--"))) lines << line;
    }
    QSqlQuery query(QSqlDatabase::database(connection));
    for (const QString& statement : lines.join(u'\n').split(u';')) {
        if (!statement.trimmed().isEmpty()) exec(query, statement);
    }
}

void insertFixtureRows(const QString& connection) {
    QSqlDatabase db = QSqlDatabase::database(connection);
    QSqlQuery query(db);
    // The assertions leave only this lambda, so after a failed row the remaining inserts are still
    // tried.
    const auto insert = [&query](const QString& sql, const QStringList& values) {
        ASSERT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (int i = 0; i < values.size(); ++i) query.bindValue(i, values.at(i));
        ASSERT_TRUE(query.exec()) << sql.toStdString() << ": "
                                  << query.lastError().text().toStdString();
    };
    const QString filial = QStringLiteral("INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES (?, ?)");
    insert(filial, {QStringLiteral("0001"), QStringLiteral("Guarulhos")});
    insert(filial, {QStringLiteral("0002"), QStringLiteral("Congonhas")});
    const QString cia =
        QStringLiteral("INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA) VALUES (?, ?, ?)");
    insert(cia,
           {QStringLiteral("0001"), QStringLiteral("AB"), QStringLiteral("Aerolinhas Brasil")});
    insert(cia, {QStringLiteral("0002"), QStringLiteral("VS"),
                 QStringLiteral("Viação Sul Transportes Aéreos Regionais")});
    insert(cia, {QStringLiteral("0003"), QStringLiteral("TX"), QStringLiteral("Táxi Aéreo Xingu")});
    // No delivery below refers to airline 0004, so it stands for an airline that exists but has
    // nothing to list.
    insert(cia, {QStringLiteral("0004"), QStringLiteral("ZZ"), QStringLiteral("Zulu Sem Voos")});
    const QString delivery = QStringLiteral(
        "INSERT INTO DELIVERY (CDFILIAL, CDCIA, NRDELIVERY, NRVOO, SGTRECHO, DTEMISDEL, IDSITDEL)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The first four rows test the edges of November: its first and last seconds are inside, and
    // the next two rows miss it by one second each. So branch 0001 with airline 0001 has four
    // deliveries but two in November. Number 1000001 occurs in both branches, so a number alone
    // does not identify a delivery. Tests may count on these rows; check them before changing any.
    const char* const rows[][7] = {
        {"0001", "0001", "1000001", "1234", "GRU-BSB", "2026-11-01 00:00:00", "1"},
        {"0001", "0001", "1000002", "1234", "GRU-BSB-MAO", "2026-11-30 23:59:59", "2"},
        {"0001", "0001", "1000003", "4321", "GRU-GIG", "2026-12-01 00:00:00", "1"},
        {"0001", "0001", "1000004", "4321", "GRU-GIG", "2026-10-31 23:59:59", "1"},
        {"0001", "0002", "2000001", "98765", "GRU-POA", "2026-11-15 14:00:00", "3"},
        {"0001", "0002", "EXT-0001-2000002", "98765", "GRU-POA", "2026-11-15 14:00:00", "1"},
        {"0002", "0003", "3000001", "77", "CGH-SDU", "2026-11-10 08:30:00", "2"},
        {"0002", "0001", "1000001", "1234", "CGH-BSB", "2026-11-12 09:00:00", "1"},
    };
    for (const auto& row : rows) {
        QStringList values;
        for (const char* value : row) values << QString::fromUtf8(value);
        insert(delivery, values);
    }
}

FixtureDatabase::FixtureDatabase(Backend backend, const QString& postgresAdminUrl)
    : backend_(backend) {
    // The serial keeps connection and database names apart within a process, and the process id
    // below keeps them apart between test programs running at once.
    static int serial = 0;
    const QString admin = QStringLiteral("fixture-admin-%1").arg(++serial);
    const QString fill = QStringLiteral("fixture-fill-%1").arg(serial);
    if (backend == Backend::Sqlite) {
        url_ = dir_.filePath(QStringLiteral("fixture.sqlite"));
    } else {
        adminUrl_ = postgresAdminUrl.isEmpty() ? postgresUrl() : postgresAdminUrl;
        dbname_ = QStringLiteral("appserver_test_%1_%2")
                      .arg(QCoreApplication::applicationPid())
                      .arg(serial);
        openAdmin(adminUrl_, admin);
        {
            // The inner block destroys the query before the connection is removed; Qt warns and
            // leaves queries unusable if one is still alive then.
            QSqlQuery query(QSqlDatabase::database(admin));
            // Clears a database left by an earlier process that had the same id. The name holds
            // only lower-case letters, digits and underscores, so it needs no quoting.
            exec(query, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(dbname_));
            exec(query, QStringLiteral("CREATE DATABASE %1").arg(dbname_));
        }
        QSqlDatabase::removeDatabase(admin);
        url_ = withDatabaseName(adminUrl_, dbname_);
    }
    openAdmin(url_, fill);
    createSchema(fill);
    insertFixtureRows(fill);
    QSqlDatabase::database(fill).close();
    QSqlDatabase::removeDatabase(fill);
}

// Connects through the admin URL because PostgreSQL will not drop the database a session is
// connected to. FORCE ends sessions still open on the fixture, which would otherwise make the drop
// fail.
FixtureDatabase::~FixtureDatabase() {
    if (backend_ != Backend::Postgres) return;
    const QString admin = QStringLiteral("fixture-drop");
    openAdmin(adminUrl_, admin);
    {
        QSqlQuery query(QSqlDatabase::database(admin));
        exec(query, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(dbname_));
    }
    QSqlDatabase::removeDatabase(admin);
}

// Maps each sample, labels included, to its value: the line `hits{code="200"} 5` gives key
// `hits{code="200"}` and 5. A repeated key keeps its last value.
std::map<std::string, double> parseMetrics(const std::string& text) {
    std::map<std::string, double> samples;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // The last space is the separator because label values may contain spaces. A line ending
        // in a timestamp would therefore yield the timestamp as its value.
        const std::size_t space = line.rfind(' ');
        EXPECT_NE(space, std::string::npos) << line;
        if (space == std::string::npos) continue;
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

ReportsFolder::ReportsFolder() {
    QFile::copy(QStringLiteral(DELIVERY_STATEMENT_REPORT),
                dir_.filePath(QStringLiteral("espelho-delivery.report.json")));
}

// Opening for writing truncates, so writing an existing name replaces that file's content.
void ReportsFolder::write(const QString& name, const QString& text) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// After the leading element the array is flat, each name followed by its value, so additions must
// come in pairs.
QJsonArray statementParams(const char* branch, const char* airline) {
    return QJsonArray{QStringLiteral("Ate013"),
                      QStringLiteral("DATAINI"),
                      kNov1,
                      QStringLiteral("DATAFIN"),
                      kNov30,
                      QStringLiteral("CDFILIAL"),
                      QString::fromUtf8(branch),
                      QStringLiteral("CDCIA"),
                      QString::fromUtf8(airline),
                      QStringLiteral("DELIVERY"),
                      QStringLiteral("T")};
}

// Reads until the server closes the connection or falls silent for the full wait, not by
// Content-Length. A reply without the HTTP/1.1 prefix or the blank line after the headers comes
// back as constructed.
HttpReply httpGet(quint16 port, const std::string& path) {
    HttpReply reply;
    Client client(port);
    if (!client.connected() || !client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"))
        return reply;
    std::string all;
    // Only the newline was stripped from each line, so putting it back restores the "\r\n\r\n"
    // searched for next.
    for (std::optional<std::string> line; (line = client.readLine());) all += *line + '\n';
    const std::size_t end = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
    // Nine is the length of "HTTP/1.1 ", and atoi stops at the space after the code: "HTTP/1.1 404
    // Not Found" gives 404.
    reply.status = std::atoi(all.c_str() + 9);
    reply.body = all.substr(end + 4);
    return reply;
}

SetUserOutcome setUser(const QString& databaseUrl, const QString& login, const QString& branch,
                       const QString& password, const QStringList& extra) {
    QProcess process;
    QStringList arguments{QStringLiteral("--database"), databaseUrl, QStringLiteral("--set-user"),
                          login};
    // A null branch omits the option, while an empty one is passed on as an empty argument.
    if (!branch.isNull()) arguments << QStringLiteral("--branch") << branch;
    process.start(QStringLiteral(DELIVERY_APPSERVER_BIN), arguments + extra);
    SetUserOutcome outcome;
    if (!process.waitForStarted(kWaitMs)) return outcome;
    process.write(password.toUtf8() + '\n');
    // The password goes through standard input, and closing the channel gives the program end of
    // file once it is written.
    process.closeWriteChannel();
    // A timeout or a crash returns the outcome as constructed, so a status is set only after a
    // normal exit.
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(kWaitMs);
        return outcome;
    }
    outcome.status = process.exitCode();
    outcome.message = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int connectLoopback(quint16 port, const char* source, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connecting, because TCP settles the window scale during the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Missing members read as empty values, so a reply without an error gives 0.
int errorCode(const QJsonObject& reply) {
    return reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
}

QString errorMessage(const QJsonObject& reply) {
    return reply.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

// Tells an empty result, 0, from a reply with no rows array, -1, such as an error.
int rowCount(const QJsonObject& reply) {
    const QJsonValue rows =
        reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("rows"));
    return rows.isArray() ? static_cast<int>(rows.toArray().size()) : -1;
}

Client::Client(quint16 port, const char* source) : fd_(connectLoopback(port, source)) {}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

bool Client::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One receive can bring several lines or part of one: with "ab\ncd" buffered it returns "ab" and
// keeps "cd" for the next call. Timeout, close and error all give nullopt.
std::optional<std::string> Client::readLine() {
    for (;;) {
        const size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        pollfd p{fd_, POLLIN, 0};
        // The wait starts afresh for each chunk, so it limits silence, not the length of the whole
        // reply.
        if (::poll(&p, 1, kWaitMs) != 1) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Discards whatever still arrives, so read any wanted replies first. A reset counts as closed too;
// silence for the full wait gives false.
bool Client::closedByServer() {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
    }
}

std::string request(const QString& method, const QJsonArray& params, const QJsonValue& id) {
    const QJsonObject object{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("method"), method},
                             {QStringLiteral("params"), params}};
    // Compact JSON escapes newlines inside strings, so the one appended here is the only one and
    // marks the end of the request.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// Takes the next line as the answer without comparing ids, so replies to earlier sends must be
// read first. Any failure gives an empty object.
QJsonObject Client::call(const QString& method, const QJsonArray& params, int id) {
    if (!send(request(method, params, id))) return {};
    const std::optional<std::string> line = readLine();
    if (!line) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
}

// A lost connection also counts as a refused login, since the empty object has no result.
bool Client::signIn(const QString& login, const QString& password) {
    return call(QStringLiteral("Session.Login"), QJsonArray{login, password})
        .contains(QStringLiteral("result"));
}

}  // namespace harness
