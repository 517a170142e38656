// Time and peak memory of the delivery statement over a month of N deliveries (100,000 unless
// --rows says; counted in 64 bits, so 1,000,000 and beyond): reading the rows through the
// report's query, writing the PDF and the CSV, painting one preview page; and the longest
// stretch between two looks at the window (the progress calls), which is how long the window
// would go without repainting or answering its Cancel button, with the progress text that ended
// it (or "before the first look", "after the last look").
//
//   statement_bench [--rows N] [--data DIR] [--server]
//
// DIR keeps the generated database between runs. With --server the rows come from
// delivery-appserver (Report.OpenRows and its pages, as for a signed-in desk), started over the
// same database; the server's own peak RSS and the time of the first page are printed too.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/data/DBGeral.h"
#include "host/data/DateTimeText.h"
#include "host/net/NetConnection.h"
#include "host/report/ReportDefinition.h"
#include "host/report/Statement.h"
#include "host/report/StatementRenderer.h"
#include "host/report/StatementRows.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool Populate(const QString& path, long long rows) {
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("populate"));
    db.setDatabaseName(path);
    if (!db.open()) return false;
    QSqlQuery q(db);
    QFile schema(QStringLiteral(DELIVERY_SCHEMA_SQL));
    if (!schema.open(QIODevice::ReadOnly)) return false;
    QString text;
    for (const QString& line : QString::fromUtf8(schema.readAll()).split('\n'))
        if (!line.trimmed().startsWith(QLatin1String("--"))) text += line + '\n';
    for (const QString& s : text.split(';'))
        if (!s.trimmed().isEmpty() && !q.exec(s)) return false;
    q.exec(
        QStringLiteral("INSERT INTO FILIAL VALUES ('0001', 'Guarulhos'), ('0002', 'Congonhas')"));
    q.exec(QStringLiteral(
        "INSERT INTO COMPANHIA VALUES ('0010','AB','Aerolinhas Brasil'), "
        "('0020','CEL','Céu Celeste Linhas Aéreas'), ('0030','IG','Iguaçu Linhas Aéreas')"));
    db.transaction();
    q.prepare(QStringLiteral("INSERT INTO DELIVERY VALUES (?, ?, ?, ?, ?, ?, ?)"));
    const char* airlines[] = {"0010", "0020", "0030"};
    const char* legs[] = {"GRU-BSB", "GRU-GIG", "GRU-POA", "GRU-REC", "GRU-SSA"};
    // The month's rows for branch 0001, and as many again around it that the filter leaves out.
    // 64-bit throughout: N * 2591 passes 2^31 at some 830,000 rows.
    for (long long i = 0; i < 2LL * rows; ++i) {
        const bool in = i % 2 == 0;
        const long long n = i / 2;
        const long long second = (n * 2591) % (30LL * 86400);
        char when[32];
        std::snprintf(when, sizeof when, "2026-%s-%02lld %02lld:%02lld:%02lld", in ? "11" : "12",
                      1 + second / 86400, second % 86400 / 3600, second % 3600 / 60, second % 60);
        q.addBindValue(QString::fromLatin1(in ? "0001" : (n % 2 ? "0002" : "0001")));
        q.addBindValue(QString::fromLatin1(airlines[n % 3]));
        q.addBindValue(QString::number((in ? 1000000 : 5000000) + n));
        q.addBindValue(QString::number(100 + n % 900));
        q.addBindValue(QString::fromLatin1(legs[n % 5]));
        q.addBindValue(QString::fromLatin1(when));
        q.addBindValue(QString::number(1 + n % 3));
        if (!q.exec()) {
            std::fprintf(stderr, "%s\n", q.lastError().text().toUtf8().constData());
            return false;
        }
    }
    db.commit();
    q.exec(QStringLiteral("ANALYZE"));
    return true;
}

// The peak resident set of process PID, from /proc (VmHWM), in kB.
long PeakKbOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// Keeps the longest time between two calls.
struct Gaps {
    Clock::time_point last = Clock::now();
    double longest = 0;
    std::string where = "before the first look";  // the progress text that ended the longest
    int calls = 0;
    host::TProgressFn Fn() {
        return [this](const std::string& text, int, int) {
            if (Seconds(last) > longest) {
                longest = Seconds(last);
                where = calls ? text : "before the first look";
            }
            last = Clock::now();
            ++calls;
            return true;
        };
    }
    // The longest stretch so far, the one after the last look included.
    double Longest() {
        if (Seconds(last) > longest) {
            longest = Seconds(last);
            where = "after the last look";
        }
        return longest;
    }
};

// The longest stretch of the whole run without a look at the window; a step that makes no
// progress calls counts whole.
double longestStretch = 0;

void Row(const char* what, double seconds, Gaps* gaps, long peakKb) {
    longestStretch = std::max(longestStretch, gaps ? gaps->Longest() : seconds);
    if (gaps)
        std::printf("%-34s %8.3f s   longest stretch %6.1f ms   peak RSS %7.1f MB   (%s)\n", what,
                    seconds, 1000 * gaps->longest, peakKb / 1024.0, gaps->where.c_str());
    else
        std::printf("%-34s %8.3f s   %28s peak RSS %7.1f MB\n", what, seconds, "", peakKb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    long long rows = 100000;
    QString data;
    bool server = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--data") && i + 1 < argc)
            data = argv[++i];
        else if (!std::strcmp(argv[i], "--server"))
            server = true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = data.isEmpty() ? temp.path() : data;
    QDir().mkpath(dir);
    const QString db = dir + QStringLiteral("/statement-%1.db").arg(rows);
    if (!QFileInfo::exists(db)) {
        std::printf("creating %s ...\n", db.toUtf8().constData());
        if (!Populate(db, rows)) {
            QFile::remove(db);
            std::fprintf(stderr, "statement_bench: could not create %s\n", db.toUtf8().constData());
            return 1;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("populate"));
    }
    const std::string url = db.toStdString();
    host::SetDatabaseUrlProvider([url] { return url; });

    host::TReportDefinition report = host::LoadReportDefinition(DELIVERY_REPORT_JSON);
    host::TParams params = report.CreateParams();
    host::TDateTime from = 0, to = 0;
    host::ParseDateTime("01/11/2026", from);
    host::ParseDateTime("30/11/2026", to);
    params.ParamByName("DATAINI")->SetAsDate(from);
    params.ParamByName("DATAFIN")->SetAsDate(to);
    params.ParamByName("CDFILIAL")->SetAsString("0001");
    params.ParamByName("CDCIA")->SetAsString("T");
    params.ParamByName("DELIVERY")->SetAsString("T");

    QProcess appserver;
    host::TSocketConnection connection(nullptr);
    if (server) {
        // Its log is written to a file, as in service, so that writing it is paid for.
        appserver.setStandardErrorFile(temp.path() + QStringLiteral("/appserver.log"));
        appserver.start(
            QStringLiteral(DELIVERY_APPSERVER_BIN),
            {QStringLiteral("--database"), db, QStringLiteral("--listen"),
             QStringLiteral("127.0.0.1:0"), QStringLiteral("--threads"), QStringLiteral("1"),
             QStringLiteral("--auth"), QStringLiteral("none"), QStringLiteral("--reports"),
             QFileInfo(QStringLiteral(DELIVERY_REPORT_JSON)).path()});
        if (!appserver.waitForReadyRead(20000)) {
            std::fprintf(stderr, "statement_bench: delivery-appserver did not start\n");
            return 1;
        }
        connection.SetHost("127.0.0.1");
        connection.SetPort(
            QString::fromUtf8(appserver.readLine()).trimmed().section(u':', -1).toInt());
        host::SetReportServer([&connection] { return &connection; });
    }
    std::printf("statement of %lld deliveries%s (peak RSS before it: %.1f MB)\n", rows,
                server ? " through the server" : "", PeakKb() / 1024.0);
    host::TStatement s;
    Gaps read;
    auto t = Clock::now();
    host::RunStatement(report, params, nullptr, read.Fn(), s);
    Row(server ? "read the rows (Report pages)" : "read the rows (query)", Seconds(t), &read,
        PeakKb());
    if (server) {
        std::printf("%-34s %8.1f MB\n", "  server's peak RSS",
                    PeakKbOf(appserver.processId()) / 1024.0);
        // The wait before the first row, asked once more on a plain call: the server runs the
        // whole query before it answers the first page.
        std::vector<host::TVariant> args{report.Code};
        for (const host::TParam& p : params) {
            args.emplace_back(p.Name());
            args.push_back(p.Value());
        }
        connection.ServerName = "Report";
        t = Clock::now();
        host::TServerReply reply = connection.AppServer().Call("OpenRows", args);
        std::printf("%-34s %8.3f s   %zu rows\n", "  Report.OpenRows (first page)", Seconds(t),
                    reply.packet.rows.size());
        for (const auto& [name, value] : reply.members)
            if (name == "more")
                connection.AppServer().Call("CloseRows", {value}, host::net::TResultShape::Done);
        host::SetReportServer(nullptr);
    }
    if (static_cast<long long>(s.RowCount()) != rows) {
        std::fprintf(stderr, "statement_bench: %zu rows, expected %lld\n", s.RowCount(), rows);
        return 1;
    }

    t = Clock::now();
    host::TStatementLayout layout(s);
    QImage page = layout.PageImage(layout.PageCount() / 2, 96);
    Row("paint one preview page (96 dpi)", Seconds(t), nullptr, PeakKb());

    Gaps pdf;
    t = Clock::now();
    const auto pdfStart = t;
    host::WriteStatementPdf(s, (temp.path() + QStringLiteral("/s.pdf")).toStdString(), pdf.Fn());
    const double pdfSeconds = Seconds(pdfStart);
    Row(("write the PDF (" + std::to_string(layout.PageCount()) + " pages)").c_str(), pdfSeconds,
        &pdf, PeakKb());
    std::printf("%-34s %8.1f MB   %.2f ms a page\n", "  PDF size",
                QFileInfo(temp.path() + QStringLiteral("/s.pdf")).size() / 1048576.0,
                1000 * pdfSeconds / std::max(1, layout.PageCount()));

    Gaps csv;
    t = Clock::now();
    host::WriteStatementCsv(s, (temp.path() + QStringLiteral("/s.csv")).toStdString(), csv.Fn());
    Row("write the CSV", Seconds(t), &csv, PeakKb());
    if (server) {
        connection.Close();
        appserver.terminate();
        appserver.waitForFinished(20000);
    }
    // Peak memory at most 100 MB at any size and never 50 ms without a look at the window.
    const double peakMb = PeakKb() / 1024.0;
    std::printf(
        "6 statement of %lld: peak RSS %.1f MB (<= 100), longest stretch %.1f ms (<= 50): "
        "%s\n",
        rows, peakMb, 1000 * longestStretch,
        peakMb <= 100 && longestStretch <= 0.050 ? "holds" : "**does not hold**");
    return page.isNull() ? 1 : 0;
}
