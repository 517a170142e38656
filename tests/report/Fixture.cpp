/*
 * Builds the data and reads the results that the report tests compare. A Database writes a SQLite
 * file in its own temporary folder from the project's schema plus fixed rows, then points the
 * shared data module at it through the URL provider. Fill sets the five report parameters on a
 * TParams, with its dates going through Date. PdfText and PdfPages run the poppler tools on a
 * finished PDF, while Synthetic makes a statement with no database at all. Most helpers record a
 * gtest failure and carry on, so a broken setup shows up in the test that called them.
 */
#include "Fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "host/data/DBGeral.h"
#include "host/data/DateTimeText.h"

namespace reporttest {

namespace {
// The VALUES are positional, so their order must follow the columns in db/schema.sql. For branch
// 0001, November 2026 holds 1001, 1002, 2001 and 2002. 4001 falls one second after 2002 and 4002
// one second before 1001, so a bound that is off by a second changes the result.
const char* const kFixture[] = {
    "INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')",
    "INSERT INTO FILIAL VALUES ('0002', 'Congonhas')",
    "INSERT INTO FILIAL VALUES ('0003', 'Galeão')",
    "INSERT INTO COMPANHIA VALUES ('0010', 'AB', 'Aerolinhas Brasil')",
    "INSERT INTO COMPANHIA VALUES ('0020', 'CEL', 'Céu Celeste Linhas Aéreas')",
    "INSERT INTO DELIVERY VALUES ('0001','0010','1001','3301','GRU-BSB','2026-11-01 00:00:00','1')",
    "INSERT INTO DELIVERY VALUES ('0001','0010','1002','3302','GRU-GIG','2026-11-10 14:00:00','2')",
    "INSERT INTO DELIVERY VALUES ('0001','0020','2001','710','GRU-POA','2026-11-30 23:59:00','3')",
    "INSERT INTO DELIVERY VALUES ('0001','0020','2002','711','GRU-REC','2026-11-30 23:59:59','9')",
    "INSERT INTO DELIVERY VALUES ('0001','0010','4001','55','GRU-CGR','2026-12-01 00:00:00','1')",
    "INSERT INTO DELIVERY VALUES ('0001','0020','4002','56','GRU-CGR','2026-10-31 23:59:59','1')",
    "INSERT INTO DELIVERY VALUES ('0002','0010','5001','77','CGH-SDU','2026-11-12 12:00:00','1')",
};

}  // namespace

std::string Source(const std::string& relative) {
    return std::string(DELIVERY_SOURCE_DIR) + "/" + relative;
}

// A text that does not parse is recorded as a failure showing that text, and the test goes on.
host::TDateTime Date(const char* text) {
    host::TDateTime d = 0;
    EXPECT_TRUE(host::ParseDateTime(text, d)) << text;
    return d;
}

Database::Database(int extraRowsOfBranch3) {
    path_ = dir_.filePath(QStringLiteral("fixture.db")).toStdString();
    {
        // The handle and the query live in this inner block because Qt wants no object using a
        // connection when removeDatabase is called.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(QString::fromStdString(path_));
        EXPECT_TRUE(db.open());
        QFile schema(QString::fromStdString(Source("db/schema.sql")));
        EXPECT_TRUE(schema.open(QIODevice::ReadOnly));
        QString text;
        // Comment lines go before the split, since a semicolon inside one would cut a statement in
        // two. Only whole-line comments are dropped; the schema must not hold a semicolon inside a
        // literal.
        for (const QString& line : QString::fromUtf8(schema.readAll()).split('\n'))
            if (!line.trimmed().startsWith(QLatin1String("--"))) text += line + '\n';
        QSqlQuery q(db);
        for (const QString& statement : text.split(';')) {
            if (!statement.trimmed().isEmpty()) {
                EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
            }
        }
        for (const char* row : kFixture) EXPECT_TRUE(q.exec(QString::fromUtf8(row))) << row;
        // One transaction for the extra rows, as SQLite would otherwise commit each insert
        // separately, which is slow for thousands of them.
        db.transaction();
        q.prepare(
            QStringLiteral("INSERT INTO DELIVERY VALUES ('0003','0010',?,'1','GIG-GRU','2026-11-15 "
                           "10:00:00','2')"));
        for (int i = 0; i < extraRowsOfBranch3; ++i) {
            // Pads i to five digits after a 9: 0 gives 900000 and 42 gives 900042. Numbers stay
            // six digits long up to i = 99999.
            q.addBindValue(QStringLiteral("9%1").arg(i, 5, 10, QLatin1Char('0')));
            EXPECT_TRUE(q.exec());
        }
        db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    // The provider captures a copy of the path, not this object, so calling it never touches a
    // destroyed Database.
    const std::string path = path_;
    host::SetDatabaseUrlProvider([path] { return path; });
}

Database::~Database() {
    // Closes the shared connection while the file still exists: dir_ is destroyed after this body
    // and takes the folder with it.
    host::dtmDBGeral().adcGeral->Close();
}

void Fill(host::TParams& p, const char* from, const char* to, const char* branch,
          const char* airline, const char* delivery) {
    p.ParamByName("DATAINI")->SetAsDate(Date(from));
    p.ParamByName("DATAFIN")->SetAsDate(Date(to));
    p.ParamByName("CDFILIAL")->SetAsString(branch);
    p.ParamByName("CDCIA")->SetAsString(airline);
    p.ParamByName("DELIVERY")->SetAsString(delivery);
}

std::string PdfText(const QString& path) {
    QProcess p;
    // The final "-" sends the text to standard output, and -layout keeps the cells of a row on one
    // line.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext (poppler-utils, installed by tools/bootstrap) did not read "
                      << path.toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).toStdString();
}

int PdfPages(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    // Unlike PdfText, this records no failure; the -1 makes the caller's page comparison fail.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
    // Multiline lets ^ and $ match at each line, as the page count is one line among others in the
    // output.
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                   QRegularExpression::MultilineOption);
    const auto m = pages.match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

host::TStatement Synthetic(int rows) {
    host::TStatement s;
    s.Title = "Teste";
    s.ReportCode = "T01";
    s.Columns = {{"Número", "N", "", 10, "", {}}, {"Texto", "X", "", 10, "", {}}};
    // Cells are added row by row, one per column: two rows give "0", "linha", "1", "linha".
    for (int i = 0; i < rows; ++i) {
        s.AddCell(std::to_string(i));
        s.AddCell("linha");
    }
    return s;
}

std::string ReadFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll().toStdString();
}

}  // namespace reporttest
