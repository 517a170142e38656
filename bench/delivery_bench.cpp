// Speed of the delivery statement's server calls, each measured side by side with what it is
// held against, interleaved in the same run (these machines are shared and noisy, so only ratios
// count). Every row gives the median, the spread (p10-p90 of single calls) and the p99 of what
// is measured; the ratio is the ratio of medians, with its range over the blocks of the run.
// The order of the interleaved steps rotates from block to block and from round to round.
//
//   1  a validation call (one row, call to loaded client data set) / a bare loopback echo of
//      the same sizes + the same statement stepped in-process with SQLite's C API; the same on
//      a WAL copy of the database, and WAL / rollback journal
//   2  a list call of 10,000 deliveries / the same statement stepped in-process, its rows read
//      where SQLite holds them
//   3  point-call throughput, 64 concurrent clients / pgbench -S -M prepared, 64 clients, in
//      rounds; the clock starts once every client is connected
//   4  the same with PostgreSQL behind the server: validation / echo + the statement through
//      libpq in-process, prepared once (a generic plan); throughput / pgbench, and / the
//      validation statement prepared once and pipelined on the server's 8 connections
//   5  2,000,000 deliveries in the branch asked for, over ten years: validation and a month's
//      list / the same on 10,000
//   7  the screen's pre-check of a whole year for a branch of 50,000 deliveries / the same
//      statement in-process
//
//   delivery_bench --server BIN --data DIR [--pg-cluster TOOL] [--seconds N] [--rounds N]
//                  [--only 1|2|3|4|5|7]
//   delivery_bench --port PORT --calls N [--list 1]
//
// DIR keeps the generated SQLite databases between runs and the servers' logs of the last run.
// The second form makes N validation calls, as the screen does, to a server already listening
// on PORT (for instance one under a profiler) and prints nothing; with --list 1, N calls of the
// list of the whole database (2017 to 2026) instead.
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/db/statements.h"
#include "bench_support.h"
#include "host/data/CheckResultServ.h"
#include "host/data/ClientDataSet.h"
#include "host/data/Register.h"
#include "host/net/JsonRpc.h"
#include "host/net/NetConnection.h"
#include "host/net/Register.h"
#include "qt_decoder.h"
#include "wire/OleDate.h"
#include "wire/PeriodBounds.h"

namespace {

using bench::Clock;
using bench::die;
using bench::median;
using bench::quantile;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Clean-up: no child is left running, whatever way the bench ends -------------------------

std::mutex childrenMutex;
std::vector<pid_t> children;
QString pgClusterTool, pgClusterDir;
// The same, for the signal handler, which may only kill, fork and exec.
char pgStopTool[4096], pgStopDir[4096];

void stopChildren() {
    std::vector<pid_t> pids;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        pids.swap(children);
    }
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    if (!pgClusterDir.isEmpty()) {
        const QString dir = pgClusterDir;
        pgClusterDir.clear();
        pgStopDir[0] = 0;
        QProcess::execute(pgClusterTool, {QStringLiteral("stop"), dir});
    }
}

void remember(pid_t pid) {
    std::lock_guard<std::mutex> lock(childrenMutex);
    children.push_back(pid);
}

void forget(pid_t pid) {
    std::lock_guard<std::mutex> lock(childrenMutex);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

// Children die with the bench, however it ends (even by SIGKILL).
void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

extern "C" void onSignal(int) {
    for (const pid_t pid : children) ::kill(pid, SIGKILL);
    if (pgStopDir[0]) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(pgStopTool, pgStopTool, "stop", pgStopDir, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    ::_exit(1);
}

// ---- Figures ----------------------------------------------------------------------------------

// "0.071 ms (0.066-0.080, p99 0.120)": median, p10-p90 and p99 of single samples.
std::string spread(const std::vector<double>& v, bool p99 = true) {
    char b[128];
    if (p99)
        std::snprintf(b, sizeof b, "%.3f ms (%.3f-%.3f, p99 %.3f)", median(v) * 1000,
                      quantile(v, 0.1) * 1000, quantile(v, 0.9) * 1000, quantile(v, 0.99) * 1000);
    else
        std::snprintf(b, sizeof b, "%.3f ms (%.3f-%.3f)", median(v) * 1000, quantile(v, 0.1) * 1000,
                      quantile(v, 0.9) * 1000);
    return b;
}

// Runs each of FNS once in turn, STEPS times in each of BLOCKS blocks, timing every run alone.
// The order rotates from block to block, so that no function always runs first (on a cold
// cache) or always right after the same one.
struct Interleaved {
    std::vector<std::vector<double>> all;                  // per function, every run
    std::vector<std::vector<std::vector<double>>> blocks;  // per function, per block
};
Interleaved interleave(int blocks, int steps, const std::vector<std::function<void()>>& fns) {
    Interleaved r;
    r.all.resize(fns.size());
    r.blocks.assign(fns.size(), std::vector<std::vector<double>>(blocks));
    for (const auto& f : fns) f();  // warm-up
    for (int b = 0; b < blocks; ++b)
        for (int s = 0; s < steps; ++s)
            for (size_t k = 0; k < fns.size(); ++k) {
                const size_t f = (k + static_cast<size_t>(b)) % fns.size();
                const auto t = Clock::now();
                fns[f]();
                const double d = secondsSince(t);
                r.all[f].push_back(d);
                r.blocks[f][b].push_back(d);
            }
    return r;
}

// Median of function OF / sum of the medians of AGAINST, and its range over blocks.
struct Ratio {
    double median, low, high;
};
Ratio ratioOf(const Interleaved& r, size_t of, const std::vector<size_t>& against,
              double scaleOf = 1, double scaleAgainst = 1) {
    auto one = [&](auto pick) {
        double sum = 0;
        for (const size_t f : against) sum += median(pick(f));
        return median(pick(of)) * scaleOf / (sum * scaleAgainst);
    };
    Ratio out{one([&](size_t f) -> const std::vector<double>& { return r.all[f]; }), 1e300, 0};
    for (size_t b = 0; b < r.blocks[of].size(); ++b) {
        const double x =
            one([&](size_t f) -> const std::vector<double>& { return r.blocks[f][b]; });
        out.low = std::min(out.low, x);
        out.high = std::max(out.high, x);
    }
    return out;
}

struct Row {
    std::string target, measured, against, ratio, bound;
    bool holds;
    bool measure = false;  // a figure beside the targets: no bound
};
std::vector<Row> table;

void report(const std::string& target, const std::string& measured, const std::string& against,
            const Ratio& ratio, double bound, bool atMost) {
    char b[32], r[64];
    std::snprintf(b, sizeof b, "%s %.2f", atMost ? "<=" : ">=", bound);
    std::snprintf(r, sizeof r, "%.2f (%.2f-%.2f)", ratio.median, ratio.low, ratio.high);
    table.push_back(
        {target, measured, against, r, b, atMost ? ratio.median <= bound : ratio.median >= bound});
    std::fprintf(stderr, "delivery_bench: %s: %s\n", target.c_str(), r);
}

// A figure that explains a target's: what it is held against, with no bound of its own.
void beside(const std::string& target, const std::string& measured, const std::string& against,
            const Ratio& ratio) {
    char r[64];
    std::snprintf(r, sizeof r, "%.2f (%.2f-%.2f)", ratio.median, ratio.low, ratio.high);
    table.push_back({target, measured, against, r, "", false, true});
}

void missing(const std::string& target, const std::string& why) {
    table.push_back({target, "-", why, "", "", false});
}

// ---- Data -------------------------------------------------------------------------------------

// The I-th of COUNT moments spread evenly over DAYS days from FIRST (OLE days).
std::string emission(long long i, long long count, long long first, long long days) {
    const long long s = i * (days * 86400 / count);
    char b[16];
    std::snprintf(b, sizeof b, " %02lld:%02lld:%02lld", s % 86400 / 3600, s % 3600 / 60, s % 60);
    return wire::isoDayText(wire::civilFromOleDays(first + s / 86400)) + b;
}

// Deliveries of branch 0001 spread over a period; NRDELIVERY 1000000 + i, airline i % 4 + 1.
struct Branch {
    long long rows;
    long long firstDay, days;  // OLE days
};

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        die(std::string("SQLite: ") + (error ? error : "?") + " in " + sql.substr(0, 80));
}

std::string schemaText() {
    QFile schema(QStringLiteral(DELIVERY_SCHEMA_SQL));
    if (!schema.open(QIODevice::ReadOnly)) die("cannot read " DELIVERY_SCHEMA_SQL);
    QStringList lines;
    for (const QString& line : QString::fromUtf8(schema.readAll()).split(u'\n'))
        if (!line.trimmed().startsWith(QLatin1String("--"))) lines << line;
    return lines.join(u'\n').toStdString();
}

const char* kCiaNames[] = {"Aerolinhas Brasil", "Viação Sul Linhas Aéreas",
                           "Nordeste Aviação Comercial de Passageiros e Cargas", "Rota Amazônica"};
const char* kCiaCodes[] = {"AB", "VS", "NORDE", "RA"};

// Calls ROW(i, fields) for every delivery of the branch, fields in the table's column order.
void eachDelivery(const Branch& b,
                  const std::function<void(const std::array<std::string, 7>&)>& row) {
    std::array<std::string, 7> f;
    for (long long i = 0; i < b.rows; ++i) {
        char cia[8];
        std::snprintf(cia, sizeof cia, "%04lld", i % 4 + 1);
        f = {"0001",
             cia,
             std::to_string(1000000 + i),
             std::to_string(100 + i % 900),
             "GRU-BSB",
             emission(i, b.rows, b.firstDay, b.days),
             std::to_string(i % 3 + 1)};
        row(f);
    }
}

// A copy of SOURCE in WAL mode (made once, kept with the others).
void makeWalCopy(const QString& source, const QString& path) {
    if (QFile::exists(path)) return;
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) die("cannot copy " + source.toStdString());
    sqlite3* db = nullptr;
    if (sqlite3_open(partial.toUtf8().constData(), &db) != SQLITE_OK)
        die("cannot open " + partial.toStdString());
    exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_close(db);
    QFile::rename(partial, path);
}

void makeDatabase(const QString& path, const Branch& branch) {
    if (QFile::exists(path)) return;
    std::fprintf(stderr, "delivery_bench: creating %s (%lld deliveries)\n", qPrintable(path),
                 branch.rows);
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    sqlite3* db = nullptr;
    if (sqlite3_open(partial.toUtf8().constData(), &db) != SQLITE_OK)
        die("cannot create " + partial.toStdString());
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    exec(db, schemaText());
    exec(db, "BEGIN");
    for (int b = 1; b <= 9; ++b)
        exec(db, "INSERT INTO FILIAL VALUES ('000" + std::to_string(b) + "', 'Filial " +
                     std::to_string(b) + "')");
    for (int c = 0; c < 4; ++c)
        exec(db, "INSERT INTO COMPANHIA VALUES ('000" + std::to_string(c + 1) + "', '" +
                     kCiaCodes[c] + "', '" + kCiaNames[c] + "')");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO DELIVERY VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                       nullptr);
    eachDelivery(branch, [&](const std::array<std::string, 7>& f) {
        for (int c = 0; c < 7; ++c)
            sqlite3_bind_text(insert, c + 1, f[c].data(), static_cast<int>(f[c].size()),
                              SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    });
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    exec(db, "ANALYZE");
    sqlite3_close(db);
    QFile::rename(partial, path);
}

// ---- The real server --------------------------------------------------------------------------

class Server {
  public:
    // The server's standard error goes to LOG, so that its log line per call is paid for.
    Server(const QString& binary, const QString& database, const QString& log,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(env);
        process_.setStandardErrorFile(log);
        dieWithParent(process_);
        port_ = bench::startServer(process_, binary, database,
                                   {QStringLiteral("--auth"), QStringLiteral("none"),
                                    QStringLiteral("--max-per-address"), QStringLiteral("4096")},
                                   log);
        remember(static_cast<pid_t>(process_.processId()));
    }
    ~Server() {
        forget(static_cast<pid_t>(process_.processId()));
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished(5000);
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
        // The screen's fields, in its order (a size of 0 is the date).
        const std::pair<const char*, int> fields[] = {
            {"IDSITDEL", 1},  {"NRDELIVERY", 40}, {"SGCIA", 5},   {"NRVOO", 5},
            {"SGTRECHO", 11}, {"DTEMISDEL", 0},   {"CIA_VOO", 38}};
        for (const auto& [name, size] : fields) {
            host::TField* f = size ? static_cast<host::TField*>(new host::TStringField(form_.get()))
                                   : new host::TDateTimeField(form_.get());
            f->SetFieldName(name);
            if (size) f->SetSize(size);
            f->SetParentComponent(cds_);
        }
        net_->Open();
    }
    int getDelivery(const std::string& sgCia, const std::string& nr, double first, double last) {
        host::TServerReply r = net_->AppServer().Call(
            "GetDelivery",
            {sgCia, std::string("0001"), nr, host::TDateValue{first}, host::TDateValue{last}});
        if (!r.ok) die("GetDelivery failed: " + r.errorMessage);
        // As the screen loads it: the reply checked, its packet handed to the data set.
        cds_->LoadFromPacket(host::CheckResultServ(std::move(r), false, 0));
        return cds_->RecordCount();
    }

  private:
    std::unique_ptr<host::TComponent> form_;
    host::TNetConnection* net_ = nullptr;
    host::TClientDataSet* cds_ = nullptr;
};

// ---- What the calls are held against ----------------------------------------------------------

// The server's own delivery statement, with ? markers (SQLite) or $n ones (PostgreSQL).
std::string deliverySql(bool sgCia, bool nr, bool dollars) {
    const std::string sql = appserver::deliverySql(sgCia, nr);
    return dollars ? appserver::postgresForm(sql) : sql;
}

// The period's bounds as the server writes them.
struct Period {
    std::string start, end;
};
Period period(int y1, int m1, int d1, int y2, int m2, int d2) {
    return {wire::periodStartText(static_cast<double>(wire::oleDaysFromCivil({y1, m1, d1}))),
            wire::periodEndText(static_cast<double>(wire::oleDaysFromCivil({y2, m2, d2})))};
}

// The statement stepped with SQLite's C API on the same file: prepared once per variant, bound,
// stepped, every column's text read where SQLite holds it (its pointer and length, no copy).
class SqliteReference {
  public:
    explicit SqliteReference(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            die("cannot open " + path.toStdString());
    }
    ~SqliteReference() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    int run(const std::string& sgCia, const std::string& nr, const Period& p) {
        const int slot = (sgCia.empty() ? 0 : 1) + (nr.empty() ? 0 : 2);
        sqlite3_stmt*& s = statements_[slot];
        if (!s && sqlite3_prepare_v2(db_, deliverySql(!sgCia.empty(), !nr.empty(), false).c_str(),
                                     -1, &s, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db_));
        int bind = 1;
        auto text = [&](const std::string& v) {
            sqlite3_bind_text(s, bind++, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        };
        text(branch_);
        text(p.start);
        text(p.end);
        if (!sgCia.empty()) text(sgCia);
        if (!nr.empty()) text(nr);
        int rc, rows = 0;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < 7; ++c) {
                const auto* t = sqlite3_column_text(s, c);
                seen_ += static_cast<unsigned>(sqlite3_column_bytes(s, c)) + (t ? t[0] : 0u);
            }
        }
        if (rc != SQLITE_DONE) die(sqlite3_errmsg(db_));
        sqlite3_reset(s);
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
    std::array<sqlite3_stmt*, 4> statements_{};
    std::string branch_ = "0001";
    unsigned seen_ = 0;  // the texts' lengths and first bytes: each value is read
};

// The statement through libpq in-process: each variant prepared once, named (PQprepare), and
// run with PQexecPrepared, so PostgreSQL plans it once for all values; every value of the text
// result read where libpq holds it.
class PgReference {
  public:
    explicit PgReference(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) die(std::string("libpq: ") + PQerrorMessage(conn_));
    }
    ~PgReference() { PQfinish(conn_); }
    PGconn* conn() { return conn_; }
    int run(const std::string& sgCia, const std::string& nr, const Period& p) {
        const int slot = (sgCia.empty() ? 0 : 1) + (nr.empty() ? 0 : 2);
        const std::string name = "delivery" + std::to_string(slot);
        if (!prepared_[slot]) {
            PGresult* r =
                PQprepare(conn_, name.c_str(),
                          deliverySql(!sgCia.empty(), !nr.empty(), true).c_str(), 0, nullptr);
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                die(std::string("libpq: ") + PQresultErrorMessage(r));
            PQclear(r);
            prepared_[slot] = true;
        }
        std::vector<const char*> values = {branch_.c_str(), p.start.c_str(), p.end.c_str()};
        if (!sgCia.empty()) values.push_back(sgCia.c_str());
        if (!nr.empty()) values.push_back(nr.c_str());
        PGresult* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()),
                                     values.data(), nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            die(std::string("libpq: ") + PQresultErrorMessage(r));
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 7; ++c)
                seen_ += static_cast<unsigned>(PQgetlength(r, i, c)) +
                         static_cast<unsigned char>(PQgetvalue(r, i, c)[0]);
        PQclear(r);
        return n;
    }
    void exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            die(std::string("libpq: ") + PQresultErrorMessage(r) + " in " + sql.substr(0, 80));
        PQclear(r);
    }

  private:
    PGconn* conn_;
    std::string branch_ = "0001";
    std::array<bool, 4> prepared_{};
    unsigned seen_ = 0;  // the texts' lengths and first bytes: each value is read
};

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
            while (bench::readLine(fd, buffer))
                ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(fd);
        });
        client_ = bench::connectLoopback(port_);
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
        bench::readLine(client_, buffer);
    }

  private:
    std::string reply_;
    int listener_ = -1, client_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

// OLE dates of the period bounds used below.
constexpr double kOle2017Jan1 = 42736, kOle2022Jan1 = 44562, kOle2026Dec31 = 46387;
constexpr double kOle2024Nov1 = 45597, kOle2024Nov30 = 45626;
constexpr double kOle2025Jan1 = 45658, kOle2025Dec31 = 46022;

// The databases. Each holds branch 0001 only: the small one 10,000 deliveries over five years
// from 2022, the large one 2,000,000 over ten years from 2017, the year one 50,000 in 2025.
constexpr long long kSmallRows = 10000, kLargeRows = 2000000, kYearRows = 50000;
long long oleDay(int y, int m, int d) {
    return wire::oleDaysFromCivil({y, m, d});
}
const Branch kSmall{kSmallRows, oleDay(2022, 1, 1), oleDay(2027, 1, 1) - oleDay(2022, 1, 1)};
const Branch kLarge{kLargeRows, oleDay(2017, 1, 1), oleDay(2027, 1, 1) - oleDay(2017, 1, 1)};
const Branch kYear{kYearRows, oleDay(2025, 1, 1), 365};

// One row: NRDELIVERY 1005001 (VS) in branch 0001, in every database.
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

// The size of the server's reply line to REQUEST.
size_t replySize(quint16 port, const std::string& request) {
    const int fd = bench::connectLoopback(port);
    std::string buffer, reply;
    if (!bench::call(fd, request, buffer, &reply)) die("no reply from the server");
    ::close(fd);
    return reply.size() + 1;
}

// A server under test and the in-process reference on the same database.
template <class Reference>
struct Subject {
    std::string target;
    quint16 port;
    Reference* reference;
};

// Each subject's validation call held against echo + its REFERENCE, all interleaved; with two
// subjects (SQLite's rollback journal and WAL), the second is also held against the first.
template <class Reference>
void validation(const std::vector<Subject<Reference>>& subjects, const std::string& what,
                double bound) {
    const Validation v;
    const Period p = period(2022, 1, 1, 2026, 12, 31);
    std::vector<std::unique_ptr<Screen>> screens;
    for (const auto& s : subjects) {
        screens.push_back(std::make_unique<Screen>(s.port));
        if (screens.back()->getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31) != 1)
            die("the validation call did not find its row");
        if (s.reference->run(v.sgCia, v.nr, p) != 1) die("the reference did not find its row");
    }
    const std::string request = requestLine(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31);
    Echo echo(replySize(subjects[0].port, request));
    // The calls, then the echo, then the references.
    std::vector<std::function<void()>> fns;
    for (const auto& screen : screens)
        fns.push_back(
            [&v, s = screen.get()] { s->getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31); });
    const size_t echoAt = fns.size();
    fns.push_back([&] { echo.roundTrip(request); });
    for (const auto& s : subjects)
        fns.push_back([&, ref = s.reference] { ref->run(v.sgCia, v.nr, p); });
    const Interleaved r = interleave(20, 200, fns);
    for (size_t i = 0; i < subjects.size(); ++i) {
        const size_t ref = echoAt + 1 + i;
        report(
            subjects[i].target, spread(r.all[i]),
            "echo " + spread(r.all[echoAt], false) + " + " + what + " " + spread(r.all[ref], false),
            ratioOf(r, i, {echoAt, ref}), bound, true);
    }
    if (subjects.size() == 2)
        beside(subjects[1].target + ", against the first", spread(r.all[1]),
               subjects[0].target + " " + spread(r.all[0], false), ratioOf(r, 1, {0}));
}

void listCall(const std::string& target, quint16 port, SqliteReference& reference, double first,
              double last, const Period& p, int rows, int blocks, int steps) {
    Screen screen(port);
    if (screen.getDelivery("", "", first, last) != rows || reference.run("", "", p) != rows)
        die(target + ": not " + std::to_string(rows) + " rows");
    const Interleaved r = interleave(
        blocks, steps,
        {[&] { screen.getDelivery("", "", first, last); }, [&] { reference.run("", "", p); }});
    report(target, spread(r.all[0]), "C API, rows read in place " + spread(r.all[1], false),
           ratioOf(r, 0, {1}), 1.3, true);
}

void decoding(quint16 port) {
    std::string line;
    {
        const int fd = bench::connectLoopback(port);
        const std::string request = requestLine("", "", kOle2022Jan1, kOle2026Dec31);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string buffer;
        while (buffer.find('\n') == std::string::npos) {
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) die("the list reply was cut");
            buffer.append(chunk, static_cast<size_t>(n));
        }
        line = buffer.substr(0, buffer.find('\n'));
        ::close(fd);
    }
    const Interleaved r = interleave(
        9, 5,
        {[&] {
             if (host::net::DecodeReplyLine(line, 1).reply.packet.rows.size() != kSmallRows)
                 die("the simdjson decoder lost rows");
         },
         [&] {
             if (bench::decodeReplyWithQt(line, 1).packet.rows.size() != kSmallRows)
                 die("the Qt decoder lost rows");
         }});
    char size[64];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(line.size()) / 1e6);
    report(std::string("2 decoding the reply (") + size + "): simdjson, chosen",
           spread(r.all[0], false), "Qt QJsonDocument " + spread(r.all[1], false),
           ratioOf(r, 0, {1}), 1.0, true);
}

void bigBranch(quint16 smallPort, quint16 largePort) {
    Screen onSmall(smallPort), onLarge(largePort);
    const Validation v;
    if (onLarge.getDelivery(v.sgCia, v.nr, kOle2017Jan1, kOle2026Dec31) != 1 ||
        onSmall.getDelivery(v.sgCia, v.nr, kOle2017Jan1, kOle2026Dec31) != 1)
        die("the validation row is missing");
    Interleaved r =
        interleave(20, 200,
                   {[&] { onLarge.getDelivery(v.sgCia, v.nr, kOle2017Jan1, kOle2026Dec31); },
                    [&] { onSmall.getDelivery(v.sgCia, v.nr, kOle2017Jan1, kOle2026Dec31); }});
    report("5 validation, 2,000,000 in the branch", spread(r.all[0]),
           "on 10,000 " + spread(r.all[1], false), ratioOf(r, 0, {1}), 1.2, true);
    // A month of the large branch holds about 16,000 deliveries, more than the small database
    // has in all; the month's list is held against the small one's 10,000-row list, per row.
    const int month = onLarge.getDelivery("", "", kOle2024Nov1, kOle2024Nov30);
    r = interleave(7, 3,
                   {[&] { onLarge.getDelivery("", "", kOle2024Nov1, kOle2024Nov30); },
                    [&] { onSmall.getDelivery("", "", kOle2022Jan1, kOle2026Dec31); }});
    report("5 month's list on 2,000,000 (" + std::to_string(month) + " rows), per row",
           spread(r.all[0], false), "10,000-row list on 10,000 " + spread(r.all[1], false),
           ratioOf(r, 0, {1}, 1.0 / month, 1.0 / kSmallRows), 1.2, true);
}

// ---- Throughput -------------------------------------------------------------------------------

// The client threads of a throughput run, ours and pgbench's (-j) alike: one a core.
int clientThreads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Throughput {
    double perSecond = 0, p99 = 0;
};

// Validation calls on CLIENTS connections, each making one call at a time, driven as pgbench
// drives its clients: one thread a core (pgbench's -j), each thread waiting on its share of the
// connections with epoll, so that neither side pays for 64 sleeping threads the other does not
// have. The clock starts when every connection is open.
Throughput throughput(quint16 port, int clients, double seconds) {
    const Validation v;
    const std::string request = requestLine(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31);
    const int threadCount = std::min(clients, clientThreads());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, failed{false};
    std::atomic<long long> calls{0};
    std::mutex latencyMutex;
    std::vector<double> latencies;
    Clock::time_point start, deadline;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        const int mine = clients / threadCount + (t < clients % threadCount ? 1 : 0);
        threads.emplace_back([&, mine] {
            struct Client {
                int fd = -1;
                std::string buffer;
                Clock::time_point sent;
            };
            std::vector<Client> own(static_cast<std::size_t>(mine));
            const int poller = ::epoll_create1(EPOLL_CLOEXEC);
            for (std::size_t i = 0; i < own.size(); ++i) {
                own[i].fd = bench::connectLoopback(port);
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = i;
                ::epoll_ctl(poller, EPOLL_CTL_ADD, own[i].fd, &e);
            }
            ready += mine;
            while (!go) std::this_thread::yield();
            std::vector<double> times;
            times.reserve(1 << 16);
            const auto send = [&](Client& c) {
                c.sent = Clock::now();
                if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) failed = true;
            };
            for (Client& c : own) send(c);
            int busy = mine;
            epoll_event events[64];
            while (busy > 0 && !failed) {
                const int n = ::epoll_wait(poller, events, 64, 1000);
                for (int k = 0; k < n; ++k) {
                    Client& c = own[events[k].data.u64];
                    char chunk[4096];
                    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
                    if (got <= 0) {
                        failed = true;
                        break;
                    }
                    c.buffer.append(chunk, static_cast<std::size_t>(got));
                    const std::size_t end = c.buffer.find('\n');
                    if (end == std::string::npos) continue;
                    c.buffer.erase(0, end + 1);
                    const auto now = Clock::now();
                    times.push_back(std::chrono::duration<double>(now - c.sent).count());
                    if (now < deadline)
                        send(c);
                    else
                        --busy;
                }
            }
            for (Client& c : own) ::close(c.fd);
            ::close(poller);
            calls += static_cast<long long>(times.size());
            std::lock_guard<std::mutex> lock(latencyMutex);
            latencies.insert(latencies.end(), times.begin(), times.end());
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = Clock::now();
    deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto& t : threads) t.join();
    if (failed) die("a throughput client lost its connection");
    return {static_cast<double>(calls) / secondsSince(start), quantile(latencies, 0.99)};
}

struct Pg {
    QString url;  // postgresql://delivery@127.0.0.1:PORT/delivery, no password
    QString host, port, user, name, passfile;
    QProcessEnvironment env;
    std::string conninfo() const {
        return ("host=" + host + " port=" + port + " user=" + user + " dbname=" + name +
                " passfile=" + passfile)
            .toStdString();
    }
};

// pgbench -S -M prepared at 64 clients; its tps leaves out the connecting, and the p99 comes
// from a sample of its transaction log.
Throughput pgbench(const Pg& pg, double seconds, const QString& logDir) {
    QDir(logDir).removeRecursively();
    QDir().mkpath(logDir);
    QProcess bench;
    bench.setProcessEnvironment(pg.env);
    bench.setWorkingDirectory(logDir);
    dieWithParent(bench);
    bench.start(QStringLiteral("pgbench"),
                {QStringLiteral("-h"), pg.host, QStringLiteral("-p"), pg.port, QStringLiteral("-U"),
                 pg.user, QStringLiteral("-S"), QStringLiteral("-M"), QStringLiteral("prepared"),
                 QStringLiteral("-c"), QStringLiteral("64"), QStringLiteral("-j"),
                 QString::number(std::min(clientThreads(), 64)), QStringLiteral("-T"),
                 QString::number(std::max(1, static_cast<int>(seconds))), QStringLiteral("-l"),
                 QStringLiteral("--sampling-rate=0.05"), pg.name});
    if (bench.waitForStarted(10000)) remember(static_cast<pid_t>(bench.processId()));
    bench.waitForFinished(600000);
    forget(static_cast<pid_t>(bench.processId()));
    const QString out = QString::fromUtf8(bench.readAllStandardOutput());
    const auto tps = QRegularExpression(QStringLiteral("tps = ([0-9.]+)")).match(out);
    if (!tps.hasMatch())
        die("pgbench gave no figure: " +
            QString::fromUtf8(bench.readAllStandardError()).toStdString());
    std::vector<double> latencies;
    for (const QString& name : QDir(logDir).entryList({QStringLiteral("pgbench_log.*")})) {
        QFile f(logDir + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 3) latencies.push_back(fields[2].toDouble() / 1e6);
        }
    }
    return {tps.captured(1).toDouble(), quantile(latencies, 0.99)};
}

// The most the server's connections could carry: the validation statement prepared once on
// each connection (pgbench -M prepared, its values as parameters), sent by pgbench on as many
// connections as the server's cap (8), 16 calls pipelined at a time (libpq's pipeline mode).
// Calls a second.
Throughput pgbenchCeiling(const Pg& pg, double seconds, const QString& dir) {
    QDir().mkpath(dir);
    const Period p = period(2022, 1, 1, 2026, 12, 31);
    std::string statement = deliverySql(true, true, false);
    const Validation v;
    for (const char* name : {":branch", ":start", ":end", ":cia", ":nr"})
        statement.replace(statement.find('?'), 1, name);
    QFile script(dir + QStringLiteral("/ceiling.sql"));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) die("cannot write ceiling.sql");
    constexpr int kPipelined = 16;
    script.write("\\startpipeline\n");
    for (int i = 0; i < kPipelined; ++i) script.write((statement + ";\n").c_str());
    script.write("\\endpipeline\n");
    script.close();
    const auto define = [](const char* name, const std::string& value) {
        return QStringList{QStringLiteral("-D"),
                           QString::fromLatin1(name) + u'=' + QString::fromStdString(value)};
    };
    QStringList arguments = {
        QStringLiteral("-h"),      pg.host, QStringLiteral("-p"), pg.port,
        QStringLiteral("-U"),      pg.user, QStringLiteral("-n"), QStringLiteral("-M"),
        QStringLiteral("prepared")};
    arguments << define("branch", "0001") << define("start", p.start) << define("end", p.end)
              << define("cia", v.sgCia) << define("nr", v.nr);
    arguments << QStringLiteral("-f") << script.fileName() << QStringLiteral("-c")
              << QStringLiteral("8") << QStringLiteral("-j") << QStringLiteral("8")
              << QStringLiteral("-T") << QString::number(std::max(1, static_cast<int>(seconds)))
              << pg.name;
    QProcess bench;
    bench.setProcessEnvironment(pg.env);
    dieWithParent(bench);
    bench.start(QStringLiteral("pgbench"), arguments);
    if (bench.waitForStarted(10000)) remember(static_cast<pid_t>(bench.processId()));
    bench.waitForFinished(600000);
    forget(static_cast<pid_t>(bench.processId()));
    const auto tps = QRegularExpression(QStringLiteral("tps = ([0-9.]+)"))
                         .match(QString::fromUtf8(bench.readAllStandardOutput()));
    if (!tps.hasMatch())
        die("pgbench (ceiling) gave no figure: " +
            QString::fromUtf8(bench.readAllStandardError()).toStdString());
    return {tps.captured(1).toDouble() * kPipelined, 0};
}

std::string rate(const std::vector<Throughput>& runs) {
    std::vector<double> v, p;
    for (const auto& t : runs) {
        v.push_back(t.perSecond);
        p.push_back(t.p99);
    }
    char b[128];
    std::snprintf(b, sizeof b, "%.0f/s (%.0f-%.0f)", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    std::string text = b;
    // The ceiling's pgbench keeps no log of its transactions: no tail to give.
    if (median(p) > 0) {
        std::snprintf(b, sizeof b, ", p99 %.2f ms", median(p) * 1000);
        text += b;
    }
    return text;
}

Ratio rateRatio(const std::vector<Throughput>& ours, const std::vector<Throughput>& theirs) {
    std::vector<double> a, b;
    Ratio r{0, 1e300, 0};
    for (size_t i = 0; i < ours.size(); ++i) {
        a.push_back(ours[i].perSecond);
        b.push_back(theirs[i].perSecond);
        const double x = ours[i].perSecond / theirs[i].perSecond;
        r.low = std::min(r.low, x);
        r.high = std::max(r.high, x);
    }
    r.median = median(a) / median(b);
    return r;
}

// ---- PostgreSQL -------------------------------------------------------------------------------

// A private cluster holding the small database's deliveries and pgbench's tables.
bool startPg(const QString& tool, const QString& dir, Pg* pg) {
    QProcess start;
    start.start(tool, {QStringLiteral("start"), dir});
    start.waitForFinished(180000);
    if (start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0) {
        std::fprintf(stderr, "delivery_bench: %s", start.readAllStandardError().constData());
        return false;
    }
    pgClusterTool = tool;
    pgClusterDir = dir;
    std::snprintf(pgStopTool, sizeof pgStopTool, "%s", tool.toLocal8Bit().constData());
    std::snprintf(pgStopDir, sizeof pgStopDir, "%s", dir.toLocal8Bit().constData());
    pg->url = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    const auto m = QRegularExpression(QStringLiteral("^postgresql://([^@]+)@([^:]+):(\\d+)/(.+)$"))
                       .match(pg->url);
    if (!m.hasMatch()) die("pg-cluster printed " + pg->url.toStdString());
    pg->user = m.captured(1);
    pg->host = m.captured(2);
    pg->port = m.captured(3);
    pg->name = m.captured(4);
    pg->passfile = dir + QStringLiteral("/pgpass");
    pg->env = QProcessEnvironment::systemEnvironment();
    pg->env.insert(QStringLiteral("PGPASSFILE"), pg->passfile);

    PgReference load(pg->conninfo());
    load.exec(schemaText());
    load.exec("INSERT INTO FILIAL VALUES ('0001', 'Filial 1')");
    for (int c = 0; c < 4; ++c)
        load.exec("INSERT INTO COMPANHIA VALUES ('000" + std::to_string(c + 1) + "', '" +
                  kCiaCodes[c] + "', '" + kCiaNames[c] + "')");
    std::string insert;
    long long n = 0;
    eachDelivery(kSmall, [&](const std::array<std::string, 7>& f) {
        insert += insert.empty() ? "INSERT INTO DELIVERY VALUES " : ",";
        insert += "('" + f[0] + "','" + f[1] + "','" + f[2] + "','" + f[3] + "','" + f[4] + "','" +
                  f[5] + "','" + f[6] + "')";
        if (++n % 1000 == 0) {
            load.exec(insert);
            insert.clear();
        }
    });
    if (!insert.empty()) load.exec(insert);
    load.exec("ANALYZE");

    QProcess init;
    init.setProcessEnvironment(pg->env);
    init.start(QStringLiteral("pgbench"),
               {QStringLiteral("-h"), pg->host, QStringLiteral("-p"), pg->port,
                QStringLiteral("-U"), pg->user, QStringLiteral("-i"), QStringLiteral("-q"),
                QStringLiteral("-s"), QStringLiteral("10"), pg->name});
    init.waitForFinished(300000);
    if (init.exitCode() != 0)
        die("pgbench -i failed: " + init.readAllStandardError().toStdString());

    // The server signs in as the role an administrator makes with db/roles-postgresql.sql, with
    // that role's rights and session defaults; pgbench and the in-process reference keep the
    // cluster's owner.
    const QString role = QStringLiteral("delivery_server");
    QProcess roles;
    roles.setProcessEnvironment(pg->env);
    roles.start(QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), pg->host,
                 QStringLiteral("-p"), pg->port, QStringLiteral("-U"), pg->user,
                 QStringLiteral("-d"), pg->name, QStringLiteral("-v"),
                 QStringLiteral("server_role=") + role, QStringLiteral("-f"),
                 QDir::cleanPath(QStringLiteral(DELIVERY_SCHEMA_SQL "/../roles-postgresql.sql"))});
    roles.waitForFinished(60000);
    if (roles.exitStatus() != QProcess::NormalExit || roles.exitCode() != 0)
        die("db/roles-postgresql.sql failed: " + roles.readAllStandardError().toStdString());
    PGresult* made = PQexec(load.conn(), "SELECT md5(random()::text || clock_timestamp()::text)");
    const std::string password = PQntuples(made) == 1 ? PQgetvalue(made, 0, 0) : "";
    PQclear(made);
    if (password.empty()) die("no password for the server's role");
    load.exec("ALTER ROLE " + role.toStdString() + " PASSWORD '" + password + "'");
    QFile passfile(pg->passfile);
    if (!passfile.open(QIODevice::Append))
        die("cannot add the server's role to " + pg->passfile.toStdString());
    passfile.write(
        ("*:" + pg->port.toStdString() + ":*:" + role.toStdString() + ":" + password + "\n")
            .c_str());
    passfile.close();
    pg->url = QStringLiteral("postgresql://%1@%2:%3/%4").arg(role, pg->host, pg->port, pg->name);
    return true;
}

// The plans PostgreSQL makes once for the server's statements prepared once (its generic
// plans, as used for every value), for the README.
void printPlans(PgReference& pg) {
    const Period p = period(2022, 1, 1, 2026, 12, 31);
    pg.exec("SET plan_cache_mode = force_generic_plan");
    for (const bool nr : {true, false}) {
        const std::string name = nr ? "plan_validation" : "plan_list";
        pg.exec("PREPARE " + name + " AS " + deliverySql(nr, nr, true));
        std::string execute = "EXPLAIN EXECUTE " + name + "('0001', '" + p.start + "', '" + p.end +
                              "'" + (nr ? ", 'VS', '1005001')" : ")");
        PGresult* r = PQexec(pg.conn(), execute.c_str());
        std::printf("plan (generic), %s:\n", nr ? "validation" : "10,000-row list");
        for (int i = 0; i < PQntuples(r); ++i) std::printf("    %s\n", PQgetvalue(r, i, 0));
        PQclear(r);
        pg.exec("DEALLOCATE " + name);
    }
    pg.exec("RESET plan_cache_mode");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::Arguments args(argc, argv);
    const QString binary = args.text("--server"), data = args.text("--data");
    const QString pgTool = args.text("--pg-cluster");
    const double seconds = args.number("--seconds", 5);
    const int rounds = std::max(1, args.whole("--rounds", 4)), port = args.whole("--port", 0),
              calls = args.whole("--calls", 0);
    // --only N: target N's rows alone (3 and 4's throughput are one run; 4 is PostgreSQL's).
    const QString only = args.text("--only");
    const auto wanted = [&](const char* target) {
        return only.isEmpty() || only == QLatin1String(target);
    };
    const bool list = args.text("--list") == QLatin1String("1");
    bench::onDie(stopChildren);
    host::RegisterDataClasses();
    host::RegisterNetClasses();
    if (port > 0) {
        // The validation loop alone (or the list's), for a profile of the client or the server.
        Screen screen(static_cast<quint16>(port));
        const Validation v;
        for (int i = 0; i < std::max(calls, 1); ++i) {
            if (list)
                screen.getDelivery("", "", kOle2017Jan1, kOle2026Dec31);
            else if (screen.getDelivery(v.sgCia, v.nr, kOle2022Jan1, kOle2026Dec31) != 1)
                die("the validation call did not find its row");
        }
        return 0;
    }
    if (binary.isEmpty() || data.isEmpty()) die("usage: delivery_bench --server BIN --data DIR");
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);
    ::signal(SIGHUP, onSignal);
    ::signal(SIGPIPE, SIG_IGN);
    QDir().mkpath(data);
    const QString small = data + QStringLiteral("/deliveries-10k.sqlite");
    const QString large = data + QStringLiteral("/deliveries-2m-branch.sqlite");
    const QString year = data + QStringLiteral("/deliveries-50k-year.sqlite");
    const QString logs = data + QStringLiteral("/logs");
    QDir(logs).removeRecursively();
    QDir().mkpath(logs);
    makeDatabase(small, kSmall);
    if (wanted("5")) makeDatabase(large, kLarge);
    if (wanted("7")) makeDatabase(year, kYear);
    auto log = [&](const char* name) { return logs + u'/' + QLatin1String(name) + ".log"; };

    if (wanted("1") || wanted("2")) {
        Server server(binary, small, log("sqlite-10k"));
        SqliteReference reference(small);
        if (wanted("1")) {
            // The same file in WAL mode beside it, each with its own server and reference.
            const QString wal = data + QStringLiteral("/deliveries-10k-wal.sqlite");
            makeWalCopy(small, wal);
            Server onWal(binary, wal, log("sqlite-10k-wal"));
            SqliteReference walReference(wal);
            validation<SqliteReference>(
                {{"1 validation call", server.port(), &reference},
                 {"1 validation call, WAL database", onWal.port(), &walReference}},
                "C API", 1.3);
        }
        if (wanted("2")) {
            listCall("2 list of 10,000", server.port(), reference, kOle2022Jan1, kOle2026Dec31,
                     period(2022, 1, 1, 2026, 12, 31), kSmallRows, 10, 10);
            decoding(server.port());
        }
    }
    if (wanted("5")) {
        Server onSmall(binary, small, log("sqlite-10k-b")),
            onLarge(binary, large, log("sqlite-2m"));
        bigBranch(onSmall.port(), onLarge.port());
    }
    if (wanted("7")) {
        Server server(binary, year, log("sqlite-year"));
        SqliteReference reference(year);
        listCall("7 pre-check of a year, 50,000 rows", server.port(), reference, kOle2025Jan1,
                 kOle2025Dec31, period(2025, 1, 1, 2025, 12, 31), kYearRows, 10, 4);
    }
    if (wanted("3") || wanted("4")) {
        std::unique_ptr<QTemporaryDir> pgDir;
        Pg pg;
        bool havePg = false;
        if (!pgTool.isEmpty()) {
            // The cluster's owner (postgres, when run as root) must reach it: under /tmp.
            pgDir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/bench-pg.XXXXXX"));
            QFile::setPermissions(pgDir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther | QFile::ReadGroup |
                                                     QFile::ExeGroup);
            havePg = startPg(pgTool, pgDir->filePath(QStringLiteral("pg")), &pg);
        }
        if (!havePg) {
            missing("3 throughput, 64 clients", "PostgreSQL (pgbench) cannot run here");
            missing("4 PostgreSQL", "PostgreSQL cannot run here");
        } else {
            if (wanted("4")) {
                Server server(binary, pg.url, log("pg-10k"), pg.env);
                PgReference reference(pg.conninfo());
                validation<PgReference>(
                    {{"4 validation call, PostgreSQL", server.port(), &reference}},
                    "libpq prepared", 1.5);
                printPlans(reference);
            }
            // pgbench, the server on SQLite, the server on PostgreSQL and the ceiling, in turn,
            // the order rotated from round to round.
            std::vector<Throughput> theirs, onSqlite, onPg, ceiling;
            const std::function<void()> steps[] = {
                [&] {
                    theirs.push_back(pgbench(pg, seconds, data + QStringLiteral("/pgbench-log")));
                },
                [&] {
                    Server server(binary, small, log("sqlite-throughput"));
                    onSqlite.push_back(throughput(server.port(), 64, seconds));
                },
                [&] {
                    Server server(binary, pg.url, log("pg-throughput"), pg.env);
                    onPg.push_back(throughput(server.port(), 64, seconds));
                },
                [&] {
                    ceiling.push_back(
                        pgbenchCeiling(pg, seconds, data + QStringLiteral("/ceiling")));
                }};
            constexpr int kSteps = sizeof steps / sizeof steps[0];
            for (int r = 0; r < rounds; ++r) {
                for (int k = 0; k < kSteps; ++k) steps[(k + r) % kSteps]();
                std::fprintf(stderr,
                             "delivery_bench: round %d: pgbench %.0f/s, SQLite %.0f/s, "
                             "PostgreSQL %.0f/s, 8 connections at most %.0f/s\n",
                             r + 1, theirs.back().perSecond, onSqlite.back().perSecond,
                             onPg.back().perSecond, ceiling.back().perSecond);
            }
            report("3 throughput, 64 clients, SQLite", rate(onSqlite),
                   "pgbench -S -M prepared " + rate(theirs), rateRatio(onSqlite, theirs), 1.0,
                   false);
            report("4 throughput, 64 clients, PostgreSQL", rate(onPg),
                   "pgbench -S -M prepared " + rate(theirs), rateRatio(onPg, theirs), 0.5, false);
            beside("4 throughput, PostgreSQL, against what 8 connections carry", rate(onPg),
                   "the validation statement prepared once, 16 pipelined on each of 8 "
                   "connections (pgbench -M prepared) " +
                       rate(ceiling),
                   rateRatio(onPg, ceiling));
        }
        stopChildren();
    }

    std::printf(
        "| target | measured: median (p10-p90, p99) | against | ratio (range over blocks or "
        "rounds) | bound | holds |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : table)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.target.c_str(), r.measured.c_str(),
                    r.against.c_str(), r.ratio.c_str(), r.bound.c_str(),
                    r.measure ? ""
                    : r.holds ? "yes"
                              : "**no**");
    return 0;
}
