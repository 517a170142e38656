// Speed of the delivery statement's server calls, each measured side by side with what it is
// held against in the same run (these machines are shared and noisy, so only ratios count):
//
//   1  a validation call (one row, call to loaded client data set) / a bare loopback echo of
//      the same sizes + the same query run in-process
//   2  a list call of 10,000 deliveries / the same query in-process, read into memory
//   3  point-call throughput, 64 concurrent clients / pgbench -S -M prepared, 64 clients
//   4  a validation call and a month's list on 2,000,000 deliveries / the same on 10,000
//
//   delivery_bench --server BIN --data DIR [--pg-cluster TOOL] [--seconds N] [--only 1]
//   delivery_bench --port PORT --calls N
//
// DIR keeps the generated SQLite databases between runs. Prints one table row per target
// (--only 1: target 1 alone). The second form makes N validation calls, as the screen does,
// to a server already listening on PORT (for instance one under a profiler) and prints nothing.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/data/ClientDataSet.h"
#include "host/data/Register.h"
#include "host/net/JsonRpc.h"
#include "host/net/NetConnection.h"
#include "host/net/Register.h"
#include "qt_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "delivery_bench: %s\n", what.c_str());
    std::exit(1);
}

// ---- Data -----------------------------------------------------------------------------------

// Branch 0001 holds the same 10,000 deliveries in both databases, spread over five years from
// 2022-01-01; the large one adds 1,990,000 in other branches over the same years.
constexpr int kBranchRows = 10000;
constexpr int kLargeRows = 2000000;
constexpr int kDays = 5 * 365;

QString emission(long long i, long long count) {
    const long long seconds = i * (static_cast<long long>(kDays) * 86400 / count);
    const QDateTime t = QDateTime(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC).addSecs(seconds);
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void makeDatabase(const QString& path, int rows) {
    if (QFile::exists(path)) return;
    std::fprintf(stderr, "delivery_bench: creating %s (%d deliveries)\n", qPrintable(path), rows);
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
        db.setDatabaseName(partial);
        if (!db.open()) die("cannot create " + partial.toStdString());
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
        q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        QFile schema(QStringLiteral(DELIVERY_SCHEMA_SQL));
        schema.open(QIODevice::ReadOnly);
        QStringList lines;
        for (const QString& line : QString::fromUtf8(schema.readAll()).split(u'\n'))
            if (!line.trimmed().startsWith(QLatin1String("--"))) lines << line;
        for (const QString& statement : lines.join(u'\n').split(u';'))
            if (!statement.trimmed().isEmpty() && !q.exec(statement))
                die(q.lastError().text().toStdString());
        db.transaction();
        for (int b = 1; b <= 9; ++b)
            q.exec(QStringLiteral("INSERT INTO FILIAL VALUES ('%1', 'Filial %1')")
                       .arg(b, 4, 10, QLatin1Char('0')));
        const char* names[] = {"Aerolinhas Brasil", "Viação Sul Linhas Aéreas",
                               "Nordeste Aviação Comercial de Passageiros e Cargas",
                               "Rota Amazônica"};
        const char* codes[] = {"AB", "VS", "NORDE", "RA"};
        for (int c = 0; c < 4; ++c)
            q.exec(QStringLiteral("INSERT INTO COMPANHIA VALUES ('%1', '%2', '%3')")
                       .arg(c + 1, 4, 10, QLatin1Char('0'))
                       .arg(QLatin1String(codes[c]), QString::fromUtf8(names[c])));
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO DELIVERY VALUES (?, ?, ?, ?, ?, ?, ?)"));
        auto add = [&insert](const QString& branch, long long i, const QString& when) {
            insert.bindValue(0, branch);
            insert.bindValue(1, QStringLiteral("%1").arg(i % 4 + 1, 4, 10, QLatin1Char('0')));
            insert.bindValue(2, QString::number(1000000 + i));
            insert.bindValue(3, QString::number(100 + i % 900));
            insert.bindValue(4, QStringLiteral("GRU-BSB"));
            insert.bindValue(5, when);
            insert.bindValue(6, QString::number(i % 3 + 1));
            if (!insert.exec()) die(insert.lastError().text().toStdString());
        };
        for (long long i = 0; i < kBranchRows; ++i)
            add(QStringLiteral("0001"), i, emission(i, kBranchRows));
        const long long others = rows - kBranchRows;
        for (long long i = 0; i < others; ++i)
            add(QStringLiteral("%1").arg(i % 8 + 2, 4, 10, QLatin1Char('0')), i,
                emission(i, others));
        db.commit();
        q.exec(QStringLiteral("ANALYZE"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    QFile::rename(partial, path);
}

// ---- The real server ------------------------------------------------------------------------

class Server {
  public:
    Server(const QString& binary, const QString& database) {
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(binary, {QStringLiteral("--database"), database, QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1:0"), QStringLiteral("--auth"),
                                QStringLiteral("none"), QStringLiteral("--max-per-address"),
                                QStringLiteral("1024")});
        if (!process_.waitForStarted(20000)) die("the server did not start");
        while (!process_.canReadLine() && process_.waitForReadyRead(20000)) {
        }
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        port_ = static_cast<quint16>(line.mid(line.lastIndexOf(u':') + 1).toUInt());
        if (!port_) die("the server said: " + line.toStdString());
    }
    ~Server() {
        process_.terminate();
        process_.waitForFinished(20000);
    }
    quint16 port() const { return port_; }

  private:
    QProcess process_;
    quint16 port_ = 0;
};

// The screen's side: a connection and the delivery list's client data set.
class Screen {
  public:
    explicit Screen(quint16 port) {
        form_ = std::make_unique<host::TComponent>(nullptr);
        net_ = new host::TNetConnection(form_.get());
        net_->ServerName = "Ate01300.rdmEspDelivery";
        net_->SetHost("127.0.0.1");
        net_->SetPort(port);
        cds_ = new host::TClientDataSet(form_.get());
        const std::pair<const char*, int> fields[] = {{"IDSITDEL", 1},  {"NRDELIVERY", 40},
                                                      {"SGCIA", 5},     {"NRVOO", 5},
                                                      {"SGTRECHO", 11}, {"CIA_VOO", 38}};
        for (const auto& [name, size] : fields) {
            auto* f = new host::TStringField(form_.get());
            f->SetFieldName(name);
            f->SetSize(size);
            f->SetParentComponent(cds_);
        }
        auto* date = new host::TDateTimeField(form_.get());
        date->SetFieldName("DTEMISDEL");
        date->SetParentComponent(cds_);
        net_->Open();
    }
    int getDelivery(const std::string& sgCia, const std::string& nr, double first, double last) {
        const host::TServerReply r = net_->AppServer().Call(
            "GetDelivery",
            {sgCia, std::string("0001"), nr, host::TDateValue{first}, host::TDateValue{last}});
        if (!r.ok) die("GetDelivery failed: " + r.errorMessage);
        cds_->LoadFromPacket(r.packet);
        return cds_->RecordCount();
    }

  private:
    std::unique_ptr<host::TComponent> form_;
    host::TNetConnection* net_ = nullptr;
    host::TClientDataSet* cds_ = nullptr;
};

// ---- What the calls are held against --------------------------------------------------------

// The server's delivery query, run here on the same file and read into memory.
class LocalQuery {
  public:
    explicit LocalQuery(const QString& path) : name_(QStringLiteral("local-") + path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) die("cannot open " + path.toStdString());
    }
    ~LocalQuery() {
        for (auto& q : queries_) q.reset();
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    int run(const QString& sgCia, const QString& nr, const QString& start, const QString& end) {
        QString sql = QStringLiteral(
            "SELECT D.IDSITDEL, D.NRDELIVERY, C.SGCIA, D.NRVOO, D.SGTRECHO,"
            " CAST(D.DTEMISDEL AS VARCHAR(32)), C.NMCIA"
            " FROM DELIVERY D JOIN COMPANHIA C ON C.CDCIA = D.CDCIA"
            " WHERE D.CDFILIAL = ? AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?");
        if (!sgCia.isEmpty()) sql += QStringLiteral(" AND C.SGCIA = ?");
        if (!nr.isEmpty()) sql += QStringLiteral(" AND D.NRDELIVERY = ?");
        sql += QStringLiteral(" ORDER BY D.DTEMISDEL, D.NRDELIVERY, C.SGCIA");
        const int slot = (sgCia.isEmpty() ? 0 : 1) + (nr.isEmpty() ? 0 : 2);
        auto& q = queries_[slot];
        if (!q) {
            q = std::make_unique<QSqlQuery>(QSqlDatabase::database(name_));
            q->setForwardOnly(true);
            if (!q->prepare(sql)) die(q->lastError().text().toStdString());
        }
        int bind = 0;
        q->bindValue(bind++, QStringLiteral("0001"));
        q->bindValue(bind++, start);
        q->bindValue(bind++, end);
        if (!sgCia.isEmpty()) q->bindValue(bind++, sgCia);
        if (!nr.isEmpty()) q->bindValue(bind++, nr);
        if (!q->exec()) die(q->lastError().text().toStdString());
        rows_.clear();
        while (q->next()) {
            std::vector<QVariant> row(7);
            for (int i = 0; i < 7; ++i) row[i] = q->value(i);
            rows_.push_back(std::move(row));
        }
        q->finish();
        return static_cast<int>(rows_.size());
    }

  private:
    QString name_;
    std::unique_ptr<QSqlQuery> queries_[4];
    std::vector<std::vector<QVariant>> rows_;
};

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool readLine(int fd, std::string& buffer, size_t* length = nullptr) {
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            if (length) *length = nl + 1;
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// A bare echo on loopback: reads a line, answers a line of the reply's size.
class Echo {
  public:
    explicit Echo(size_t replySize) : reply_(replySize - 1, 'x') {
        reply_ += '\n';
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string buffer;
            while (readLine(fd, buffer)) ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(fd);
        });
        client_ = connectTo(port_);
    }
    ~Echo() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        thread_.join();
        ::close(listener_);
    }
    void roundTrip(const std::string& request) {
        ::send(client_, request.data(), request.size(), MSG_NOSIGNAL);
        std::string buffer;
        readLine(client_, buffer);
    }

  private:
    std::string reply_;
    int listener_ = -1, client_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

// Times A and B in alternation, ROUNDS times, each run REPEAT times; the medians per run.
std::pair<double, double> sideBySide(int rounds, int repeat, const std::function<void()>& a,
                                     const std::function<void()>& b) {
    std::vector<double> ta, tb;
    a();
    b();
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        for (int i = 0; i < repeat; ++i) a();
        ta.push_back(secondsSince(t) / repeat);
        t = Clock::now();
        for (int i = 0; i < repeat; ++i) b();
        tb.push_back(secondsSince(t) / repeat);
    }
    return {median(ta), median(tb)};
}

struct Row {
    std::string target, measured, against, bound;
    double ratio;
    bool holds;
};
std::vector<Row> table;

void report(const std::string& target, const std::string& measured, const std::string& against,
            double ratio, double bound, bool atMost) {
    char b[32];
    std::snprintf(b, sizeof b, "%s %.2f", atMost ? "<=" : ">=", bound);
    table.push_back(
        {target, measured, against, b, ratio, atMost ? ratio <= bound : ratio >= bound});
}

std::string ms(double seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", seconds * 1000);
    return b;
}

// OLE dates of the period bounds used below.
constexpr double kOle2022Jan1 = 44562;
constexpr double kOle2026Dec31 = 46387;
constexpr double kOle2024Nov1 = 45597, kOle2024Nov30 = 45626;

// One row: NRDELIVERY 1005000 (AB) in branch 0001.
struct Validation {
    std::string sgCia = "VS", nr = "1005001";
};

std::string requestLine(const std::string& sgCia, const std::string& nr, double a, double b) {
    char line[512];
    std::snprintf(line, sizeof line,
                  R"({"jsonrpc":"2.0","id":1,"method":"Ate01300.rdmEspDelivery.GetDelivery",)"
                  R"("params":["%s","0001","%s",%.0f,%.0f]})"
                  "\n",
                  sgCia.c_str(), nr.c_str(), a, b);
    return line;
}

void targetOne(const QString& binary, const QString& small) {
    Server server(binary, small);
    Screen screen(server.port());
    LocalQuery local(small);
    const Validation v;
    const std::string request = requestLine(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31);
    if (screen.getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31) != 1)
        die("the validation call did not find its row");
    size_t replySize = 0;
    {
        const int fd = connectTo(server.port());
        std::string buffer;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        readLine(fd, buffer, &replySize);
        ::close(fd);
    }
    Echo echo(replySize);
    const QString start = QStringLiteral("2022-01-01 00:00:00"),
                  end = QStringLiteral("2026-12-31 23:59:59.999999");
    const auto [call, echoTime] = sideBySide(
        15, 200, [&] { screen.getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31); },
        [&] { echo.roundTrip(request); });
    const auto [_, sql] = sideBySide(
        15, 200, [] {},
        [&] {
            local.run(QString::fromStdString(v.sgCia), QString::fromStdString(v.nr), start, end);
        });
    report("1 validation call", ms(call), ms(echoTime) + " echo + " + ms(sql) + " SQL",
           call / (echoTime + sql), 1.3, true);
}

void targetTwo(const QString& binary, const QString& small) {
    Server server(binary, small);
    Screen screen(server.port());
    LocalQuery local(small);
    const QString start = QStringLiteral("2022-01-01 00:00:00"),
                  end = QStringLiteral("2026-12-31 23:59:59.999999");
    if (screen.getDelivery("", "", kOle2022Jan1, kOle2026Dec31) != kBranchRows)
        die("the list call did not find 10,000 rows");
    const auto [call, sql] = sideBySide(
        9, 5, [&] { screen.getDelivery("", "", kOle2022Jan1, kOle2026Dec31); },
        [&] { local.run({}, {}, start, end); });
    report("2 list of 10,000", ms(call), ms(sql) + " SQL into memory", call / sql, 1.5, true);

    // The client's decoder, chosen by this: the same 10,000-row reply line through each.
    std::string line;
    {
        const int fd = connectTo(server.port());
        const std::string request = requestLine("", "", kOle2022Jan1, kOle2026Dec31);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string buffer;
        size_t length = 0;
        while (buffer.find('\n') == std::string::npos) {
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) die("the list reply was cut");
            buffer.append(chunk, static_cast<size_t>(n));
        }
        length = buffer.find('\n');
        line = buffer.substr(0, length);
        ::close(fd);
    }
    const auto [simd, qt] = sideBySide(
        9, 5,
        [&] {
            if (host::net::DecodeReplyLine(line, 1).reply.packet.rows.size() != kBranchRows)
                die("the simdjson decoder lost rows");
        },
        [&] {
            if (bench::decodeReplyWithQt(line, 1).packet.rows.size() != kBranchRows)
                die("the Qt decoder lost rows");
        });
    char size[64];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(line.size()) / 1e6);
    report(std::string("2 decoding the reply (") + size + "): simdjson, chosen", ms(simd),
           ms(qt) + " Qt QJsonDocument", simd / qt, 1.0, true);
}

void targetFour(const QString& binary, const QString& small, const QString& large) {
    Server smallServer(binary, small);
    Server largeServer(binary, large);
    Screen onSmall(smallServer.port());
    Screen onLarge(largeServer.port());
    const Validation v;
    const auto [pointLarge, pointSmall] = sideBySide(
        15, 200, [&] { onLarge.getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31); },
        [&] { onSmall.getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31); });
    report("4 validation, 2,000,000 rows", ms(pointLarge), ms(pointSmall) + " on 10,000",
           pointLarge / pointSmall, 1.2, true);
    const int month = onSmall.getDelivery("", "", kOle2024Nov1, kOle2024Nov30);
    if (onLarge.getDelivery("", "", kOle2024Nov1, kOle2024Nov30) != month)
        die("the month's lists differ");
    const auto [monthLarge, monthSmall] = sideBySide(
        15, 50, [&] { onLarge.getDelivery("", "", kOle2024Nov1, kOle2024Nov30); },
        [&] { onSmall.getDelivery("", "", kOle2024Nov1, kOle2024Nov30); });
    report("4 month's list (" + std::to_string(month) + " rows), 2,000,000", ms(monthLarge),
           ms(monthSmall) + " on 10,000", monthLarge / monthSmall, 1.2, true);
}

// Calls per second from CLIENTS threads, each with its own connection, one call at a time.
double throughput(quint16 port, int clients, double seconds) {
    const Validation v;
    const std::string request = requestLine(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31);
    std::atomic<long long> calls{0};
    std::atomic<bool> failed{false};
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            const int fd = connectTo(port);
            std::string buffer;
            long long mine = 0;
            while (Clock::now() < deadline) {
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0 ||
                    !readLine(fd, buffer)) {
                    failed = true;
                    break;
                }
                ++mine;
            }
            calls += mine;
            ::close(fd);
        });
    }
    for (auto& t : threads) t.join();
    if (failed) die("a throughput client lost its connection");
    return static_cast<double>(calls) / seconds;
}

void targetThree(const QString& binary, const QString& small, const QString& pgCluster,
                 double seconds) {
    if (pgCluster.isEmpty()) {
        table.push_back({"3 throughput, 64 clients", "-", "no pg-cluster given", "", 0, false});
        return;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-pg.XXXXXX"));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                          QFile::ExeGroup);
    const QString cluster = dir.filePath(QStringLiteral("pg"));
    QProcess start;
    start.start(pgCluster, {QStringLiteral("start"), cluster});
    start.waitForFinished(180000);
    const QString url = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    if (start.exitCode() != 0) {
        table.push_back(
            {"3 throughput, 64 clients", "-", "PostgreSQL cannot run here", "", 0, false});
        return;
    }
    // postgresql://delivery@127.0.0.1:PORT/delivery; the password is in the cluster's pgpass.
    const QRegularExpression parts(QStringLiteral("^postgresql://([^@]+)@([^:]+):(\\d+)/(.+)$"));
    const auto m = parts.match(url);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSFILE"), cluster + QStringLiteral("/pgpass"));
    const QStringList conn = {QStringLiteral("-h"), m.captured(2),        QStringLiteral("-p"),
                              m.captured(3),        QStringLiteral("-U"), m.captured(1)};
    QProcess init;
    init.setProcessEnvironment(env);
    init.start(QStringLiteral("pgbench"),
               conn + QStringList{QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-s"),
                                  QStringLiteral("10"), m.captured(4)});
    init.waitForFinished(300000);
    QProcess bench;
    bench.setProcessEnvironment(env);
    const int cores = std::max(1u, std::thread::hardware_concurrency());
    bench.start(
        QStringLiteral("pgbench"),
        conn + QStringList{QStringLiteral("-S"), QStringLiteral("-M"), QStringLiteral("prepared"),
                           QStringLiteral("-c"), QStringLiteral("64"), QStringLiteral("-j"),
                           QString::number(std::min(cores, 64)), QStringLiteral("-T"),
                           QString::number(static_cast<int>(seconds)), m.captured(4)});
    bench.waitForFinished(600000);
    const QString out = QString::fromUtf8(bench.readAllStandardOutput());
    const auto tps = QRegularExpression(QStringLiteral("tps = ([0-9.]+)")).match(out);
    QProcess stop;
    stop.start(pgCluster, {QStringLiteral("stop"), cluster});
    stop.waitForFinished(120000);
    if (!tps.hasMatch()) {
        table.push_back({"3 throughput, 64 clients", "-", "pgbench gave no figure", "", 0, false});
        return;
    }
    Server server(binary, small);
    const double ours = throughput(server.port(), 64, seconds);
    const double theirs = tps.captured(1).toDouble();
    char a[64], b[64];
    std::snprintf(a, sizeof a, "%.0f calls/s", ours);
    std::snprintf(b, sizeof b, "%.0f tps pgbench -S", theirs);
    report("3 throughput, 64 clients", a, b, ours / theirs, 0.5, false);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString binary, data, pgCluster;
    double seconds = 5;
    int port = 0, calls = 0;
    bool onlyOne = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--server")
            binary = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == "--data")
            data = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == "--pg-cluster")
            pgCluster = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (key == "--port")
            port = std::atoi(argv[i + 1]);
        else if (key == "--calls")
            calls = std::atoi(argv[i + 1]);
        else if (key == "--only")
            onlyOne = std::string(argv[i + 1]) == "1";
    }
    host::RegisterDataClasses();
    host::RegisterNetClasses();
    if (port > 0) {
        // The validation loop alone, for a profile of the client or of the server.
        Screen screen(static_cast<quint16>(port));
        const Validation v;
        for (int i = 0; i < std::max(calls, 1); ++i)
            if (screen.getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31) != 1)
                die("the validation call did not find its row");
        return 0;
    }
    if (binary.isEmpty() || data.isEmpty()) die("usage: delivery_bench --server BIN --data DIR");
    QDir().mkpath(data);
    const QString small = data + QStringLiteral("/deliveries-10k.sqlite");
    const QString large = data + QStringLiteral("/deliveries-2m.sqlite");
    makeDatabase(small, kBranchRows);
    makeDatabase(large, kLargeRows);

    targetOne(binary, small);
    if (!onlyOne) {
        targetTwo(binary, small);
        targetThree(binary, small, pgCluster, seconds);
        targetFour(binary, small, large);
    }

    std::printf("| target | measured | against | ratio | bound | holds |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : table) {
        std::printf("| %s | %s | %s | %.2f | %s | %s |\n", r.target.c_str(), r.measured.c_str(),
                    r.against.c_str(), r.ratio, r.bound.c_str(), r.holds ? "yes" : "**no**");
    }
    return 0;
}
