// The statement over a small database: which rows the report's query selects for a filter, and
// what the PDF (read back with pdftotext) and the CSV then hold; saving that is cancelled or
// cannot write; the definition's format; the preview window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <map>

#include "Fixture.h"
#include "host/data/DBGeral.h"
#include "host/data/DateTimeText.h"
#include "host/report/ReportDefinition.h"
#include "host/report/ReportPreview.h"
#include "host/report/Statement.h"
#include "host/report/StatementPrinter.h"
#include "host/report/StatementProducer.h"
#include "host/report/StatementRenderer.h"
#include "host/runtime/Exceptions.h"

namespace {

using host::TStatement;
using reporttest::Database;
using reporttest::Date;
using reporttest::PdfText;
using reporttest::ReadFile;
using reporttest::Source;
using reporttest::Synthetic;

// True only when the file opened and took every byte. The QFile closes as the function returns, so
// a caller can read the file back at once.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every delivery as its CSV line.
const std::map<std::string, std::string> kCsvLine = {
    {"1001", "1001;AB;3301;GRU-BSB;01/11/2026 00:00:00;Nf"},
    {"1002", "1002;AB;3302;GRU-GIG;10/11/2026 14:00:00;Ft"},
    {"2001", "2001;CEL;710;GRU-POA;30/11/2026 23:59:00;Ca"},
    {"2002", "2002;CEL;711;GRU-REC;30/11/2026 23:59:59;9"},
    {"4001", "4001;AB;55;GRU-CGR;01/12/2026 00:00:00;Nf"},
    {"4002", "4002;CEL;56;GRU-CGR;31/10/2026 23:59:59;Nf"},
    {"5001", "5001;AB;77;CGH-SDU;12/11/2026 12:00:00;Nf"},
};

// Reads the definition from the source tree again on each call, so a test may change its own copy,
// as some do with Code or a column's Field, without touching another test.
host::TReportDefinition Statement() {
    return host::LoadReportDefinition(Source("reports/espelho-delivery.report.json"));
}

// Fills parameters made by the definition itself, so the statement has to be run with that same
// report. Dates are day first, and "T" for the airline or the delivery stands for all of them.
host::TParams Params(const host::TReportDefinition& report, const char* from, const char* to,
                     const char* branch, const char* airline, const char* delivery) {
    host::TParams p = report.CreateParams();
    reporttest::Fill(p, from, to, branch, airline, delivery);
    return p;
}

// Branch 0003's November among 150 deliveries: a statement of three pages.
TStatement LongStatement() {
    // The database goes when the function returns; the callers work on the statement alone, with
    // no query behind it any more.
    Database db(150);
    const host::TReportDefinition report = Statement();
    TStatement s;
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value and does not compile in a
    // function that returns one. A failed run therefore still hands back a statement, and callers
    // check HasFailure() before they use it.
    EXPECT_TRUE(host::RunStatement(
        report, Params(report, "01/11/2026", "30/11/2026", "0003", "T", "T"), nullptr, nullptr, s));
    return s;
}

// A row of the statement starts with its delivery number.
bool HasRow(const std::string& text, const std::string& number) {
    // The blank asked for after the number keeps 1001 from matching a row of 10010, and the
    // multiline option lets ^ match at each line and not only at the start of the text. The number
    // goes into the pattern unescaped, so it must hold no regular expression signs.
    return QString::fromStdString(text).contains(QRegularExpression(
        QStringLiteral("^\\s*%1\\s").arg(number.c_str()), QRegularExpression::MultilineOption));
}

// One filter and what must come of it. Each entry of rows must be a key of kCsvLine, since the
// expected line is looked up there; an empty list means a CSV of the heading alone.
struct FilterCase {
    const char* name;
    const char *from, *to, *branch, *airline, *delivery;
    std::vector<std::string> rows;   // in the statement's order
    std::vector<std::string> words;  // the filter as the PDF must show it
};

// gtest finds this by the argument's type, so it has to stay in the same namespace as FilterCase.
// Without it a failure would show the case as raw bytes instead of its name.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class StatementFilter : public testing::TestWithParam<FilterCase> {};

// The CSV is compared as a whole, so a missing row, an extra one or a wrong order fails. The PDF
// is searched row by row, for the deliveries that must be there and for those that must not.
TEST_P(StatementFilter, PdfAndCsvHoldExactlyTheRowsTheFilterSelects) {
    const FilterCase& c = GetParam();
    Database db;
    host::TReportDefinition report = Statement();
    TStatement s;
    ASSERT_TRUE(host::RunStatement(report,
                                   Params(report, c.from, c.to, c.branch, c.airline, c.delivery),
                                   nullptr, nullptr, s));
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("s.pdf")),
                  csv = out.filePath(QStringLiteral("s.csv"));
    ASSERT_TRUE(host::WriteStatementPdf(s, pdf.toStdString(), nullptr));
    ASSERT_TRUE(host::WriteStatementCsv(s, csv.toStdString(), nullptr));

    // The byte order mark stands in a literal of its own because a hex escape takes every hex
    // digit after it: joined to "Delivery", the \xBF would swallow the D and the e as well.
    std::string expected =
        "\xEF\xBB\xBF"
        "Delivery;Companhia;Vôo;Trecho;Emissão;Situação\r\n";
    // at() throws on a number kCsvLine lacks, so a mistyped case fails instead of adding an empty
    // line to what is expected.
    for (const std::string& r : c.rows) expected += kCsvLine.at(r) + "\r\n";
    EXPECT_EQ(ReadFile(csv), expected);

    const std::string text = PdfText(pdf);
    // Goes through every known delivery and not only the wanted ones, so a row that slips in from
    // another branch, airline or month is caught too.
    for (const auto& [number, line] : kCsvLine) {
        bool wanted = std::find(c.rows.begin(), c.rows.end(), number) != c.rows.end();
        EXPECT_EQ(HasRow(text, number), wanted) << number << " in\n" << text;
    }
    for (const std::string& w : c.words)
        EXPECT_NE(text.find(w), std::string::npos) << w << " in\n" << text;
    EXPECT_NE(text.find("Espelho do Delivery"), std::string::npos);
    EXPECT_NE(text.find("Relatório Ate013"), std::string::npos);
    EXPECT_NE(text.find("Tela ATE01300"), std::string::npos);
    EXPECT_NE(text.find("Página 1 de 1"), std::string::npos);
    // The time of issue changes with each run, so only its shape is checked.
    EXPECT_TRUE(QString::fromStdString(text).contains(
        QRegularExpression(QStringLiteral("Emitido em \\d\\d/\\d\\d/\\d{4} às \\d\\d:\\d\\d"))));
    EXPECT_NE(text.find("Total de deliveries"), std::string::npos);
}

// The deliveries sit on the edges of the month: 2002 at 23:59:59 on 30/11 belongs to November,
// while 4001 at midnight on 01/12 and 4002 at 23:59:59 on 31/10 do not. In the last case the line
// end after 0099 is part of what is searched for, so nothing may follow the code of an unknown
// branch.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatementFilter,
    testing::Values(FilterCase{"WholeMonthEveryAirline",
                               "01/11/2026",
                               "30/11/2026",
                               "0001",
                               "T",
                               "T",
                               {"1001", "1002", "2001", "2002"},
                               {"Período: 01/11/2026 a 30/11/2026", "Filial: 0001 - Guarulhos",
                                "Companhia: todas", "Delivery: todos"}},
                    FilterCase{"OneAirline",
                               "01/11/2026",
                               "30/11/2026",
                               "0001",
                               "0020",
                               "T",
                               {"2001", "2002"},
                               {"Companhia: CEL - Céu Celeste Linhas Aéreas", "Delivery: todos"}},
                    FilterCase{"OneDelivery",
                               "01/11/2026",
                               "30/11/2026",
                               "0001",
                               "T",
                               "1002",
                               {"1002"},
                               {"Companhia: todas", "Delivery: 1002"}},
                    FilterCase{"DeliveryOfAnotherAirline",
                               "01/11/2026",
                               "30/11/2026",
                               "0001",
                               "0010",
                               "2001",
                               {},
                               {"Nenhuma linha atende ao filtro."}},
                    FilterCase{"OnlyTheFinalDay",
                               "30/11/2026",
                               "30/11/2026",
                               "0001",
                               "T",
                               "T",
                               {"2001", "2002"},
                               {"Período: 30/11/2026 a 30/11/2026"}},
                    FilterCase{"AnotherBranch",
                               "01/11/2026",
                               "30/11/2026",
                               "0002",
                               "T",
                               "T",
                               {"5001"},
                               {"Filial: 0002 - Congonhas"}},
                    FilterCase{"ABranchWithoutDeliveries",
                               "01/11/2026",
                               "30/11/2026",
                               "0003",
                               "T",
                               "T",
                               {},
                               {"Filial: 0003 - Galeão"}},
                    FilterCase{"AnUnknownBranchShowsItsCode",
                               "01/11/2026",
                               "30/11/2026",
                               "0099",
                               "T",
                               "T",
                               {},
                               {"Filial: 0099\n"}}),
    [](const testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

// Totals is a vector of pairs, so the order counts as well as the numbers; here it is the order in
// which the situations first appear in rows 1001, 1002, 2001 and 2002.
TEST(StatementTotals, CountEachSituationAsTheScreenNamesIt) {
    Database db;
    host::TReportDefinition report = Statement();
    TStatement s;
    ASSERT_TRUE(host::RunStatement(
        report, Params(report, "01/11/2026", "30/11/2026", "0001", "T", "T"), nullptr, nullptr, s));
    // Without the screen's table the definition's own texts; an unknown code as it is.
    EXPECT_EQ(s.Totals, (std::vector<std::pair<std::string, int>>{
                            {"Nf", 1}, {"Ft", 1}, {"Ca", 1}, {"9", 1}}));
    // Stands in for the screen's table and knows only Sit2; for any other key it answers with an
    // empty text.
    auto table = [](const std::string& key) {
        return key == "Sit2" ? std::string("Faturado") : std::string();
    };
    // The same statement is filled a second time. Had the first run's totals stayed, Totals[1]
    // would still be Ft and the check below would fail.
    ASSERT_TRUE(host::RunStatement(
        report, Params(report, "01/11/2026", "30/11/2026", "0001", "T", "T"), table, nullptr, s));
    // Rows and columns count from zero: row 1 is delivery 1002 and column 5 the situation, whose
    // code 2 becomes the key Sit2.
    EXPECT_EQ(s.Text(1, 5), "Faturado");
    EXPECT_EQ(s.Totals[1], (std::pair<std::string, int>{"Faturado", 1}));
}

// The words of a PDF in reading order, blanks and line ends dropped.
std::string Squeezed(const QString& pdf) {
    // Needs pdftotext on the PATH; the "-" sends the text to standard output. Cells that stand
    // side by side come out joined, so whatever is searched for in the result must be written
    // without blanks, as in "Página3de3". If the tool cannot run, the check fails and the text is
    // empty.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput())
        .remove(QRegularExpression(QStringLiteral("\\s")))
        .toStdString();
}

// The statement is put together by hand, without a database, so that its cells can hold values
// chosen for their length and their code. Only the columns come from the real definition.
TEST(StatementRows, PrintLongIdentifiersWholeAndUnknownSituationsAsTheScreenShowsThem) {
    TStatement s;
    s.Title = "Espelho do Delivery";
    s.ReportCode = "Ate013";
    s.Columns = Statement().Columns;
    // Once a table is set, its answer stands even when it is empty: Sit9 gives a blank here, while
    // a run without a table shows the code 9 itself.
    s.Messages = [](const std::string& key) {
        return key == "Sit1" ? std::string("Nf") : std::string();
    };
    // 26 letters, ten digits and WXYZ again make the 40 characters.
    const std::string longest = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";  // 40, as the column
    // Cells go in row by row, and a row is complete when each column has one: twelve cells over
    // six columns make two rows.
    for (const std::string& cell :
         {longest, std::string("CELES"), std::string("71122"), std::string("GRU-REC-POA"),
          std::string("2026-11-15 08:00:00"), std::string("1"), std::string("20020000123"),
          std::string("CEL"), std::string("711"), std::string("GRU-REC"),
          std::string("2026-11-16 08:00:00"), std::string("9")})
        s.AddCell(cell);
    EXPECT_EQ(s.Text(1, 5), "");  // the screen's table has no Sit9
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("s.pdf"));
    ASSERT_TRUE(host::WriteStatementPdf(s, pdf.toStdString(), nullptr));
    const std::string text = Squeezed(pdf);
    EXPECT_NE(text.find(longest), std::string::npos) << text;
    // An ellipsis anywhere would mean that a cell was cut to fit its column.
    EXPECT_EQ(text.find("…"), std::string::npos) << text;
    // The whole first row with its blanks dropped. The cell's 2026-11-15 08:00:00 is printed day
    // first and without seconds, and situation 1 as the table's Nf.
    EXPECT_NE(text.find(longest + "CELES71122GRU-REC-POA15/11/202608:00Nf"), std::string::npos)
        << text;
    // The situation the table lacks prints nothing, as the screen shows it; not its code.
    const QString layout = QString::fromStdString(PdfText(pdf));
    // The dot stops at the line end, so the match is the one printed line of the second row. Once
    // simplified() has brought the gaps between columns down to single blanks, a line that ends at
    // 08:00 shows that the situation's column is empty.
    const QRegularExpression row(QStringLiteral("^\\s*20020000123\\s.*$"),
                                 QRegularExpression::MultilineOption);
    EXPECT_EQ(row.match(layout).captured().simplified(),
              QStringLiteral("20020000123 CEL 711 GRU-REC 16/11/2026 08:00"))
        << layout.toStdString();
}

TEST(StatementPrinting, ThePrinterGetsThePagesOfThePdf) {
    const TStatement s = LongStatement();
    // A failed check inside LongStatement does not stop this test by itself; without this line the
    // checks below would go on with a statement that was not filled.
    ASSERT_FALSE(HasFailure());
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("a.pdf")),
                  printed = out.filePath(QStringLiteral("a-impresso.pdf"));
    ASSERT_TRUE(host::WriteStatementPdf(s, pdf.toStdString(), nullptr));
    host::PrintStatementToPdf(s, printed.toStdString());
    const std::string text = Squeezed(pdf);
    // Also makes sure that there is text to compare: two empty texts would pass as equal in the
    // next check.
    EXPECT_NE(text.find("Página3de3"), std::string::npos);
    // Blanks are left out of the comparison, so the two files have to agree in their words and the
    // order of them, not in the exact spacing.
    EXPECT_EQ(Squeezed(printed), text);
    EXPECT_THROW(host::PrintStatementToPdf(s, "/nonexistent-folder/x.pdf"), host::Exception);
}

TEST(StatementPages, ALongStatementNumbersEveryPage) {
    const TStatement s = LongStatement();
    ASSERT_FALSE(HasFailure());
    host::TStatementLayout layout(s);
    // The page count follows from the 150 rows and the height of the page; a change to the
    // layout's measures or to the number of rows moves it, and the page texts below with it.
    ASSERT_EQ(layout.PageCount(), 3);
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("long.pdf"));
    ASSERT_TRUE(host::WriteStatementPdf(s, pdf.toStdString(), nullptr));
    const std::string text = PdfText(pdf);
    for (const char* page : {"Página 1 de 3", "Página 2 de 3", "Página 3 de 3"})
        EXPECT_NE(text.find(page), std::string::npos) << page;
    // Every page repeats the heading and the column titles.
    EXPECT_EQ(QString::fromStdString(text).count(QStringLiteral("Espelho do Delivery")), 3);
    // The first and the last of the 150 deliveries, numbered from 900000 to 900149, so that
    // neither end of the statement is lost at a page break.
    EXPECT_TRUE(HasRow(text, "900000"));
    EXPECT_TRUE(HasRow(text, "900149"));
    EXPECT_TRUE(QString::fromStdString(text).contains(
        QRegularExpression(QStringLiteral("Total de deliveries\\s+150"))));
}

// A statement built in memory, long enough for several progress reports while it is written.
struct SaveKind {
    // Lets the same tests run over both writers. WriteStatementPdf and WriteStatementCsv must keep
    // the signature of the pointer below: statement, path and progress function, with false
    // returned for a cancelled run.
    const char* name;
    bool (*write)(const TStatement&, const std::string&, const host::TProgressFn&);
};

void PrintTo(const SaveKind& k, std::ostream* os) {
    *os << k.name;
}

class StatementSave : public testing::TestWithParam<SaveKind> {};

// Cancelling is done through the progress function: its false makes the writer stop and return
// false, and the file that already had the name keeps its content.
TEST_P(StatementSave, ACancelledRunLeavesTheFolderAsItWas) {
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("saida"));
    ASSERT_TRUE(WriteFile(path, "anterior"));
    int asked = 0;
    // The 12000 rows make the writer report progress at least once; a statement too short for that
    // would be written to the end, with nobody asked.
    bool done =
        GetParam().write(Synthetic(12000), path.toStdString(), [&](const std::string&, int, int) {
            ++asked;
            return false;
        });
    EXPECT_FALSE(done);
    // One refusal is enough: after the first false the writer must not ask again.
    EXPECT_EQ(asked, 1);
    // Hidden files are listed too, so a temporary file left behind under a dotted name would also
    // show.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("saida")});
    EXPECT_EQ(ReadFile(path), "anterior");
}

// A save over a symbolic link replaces the link with the file, and never writes where it points.
TEST_P(StatementSave, ASymlinkAtTheNameIsReplacedNotFollowed) {
    QTemporaryDir out;
    const QString outside = out.filePath(QStringLiteral("fora"));
    const QString path = out.filePath(QStringLiteral("saida"));
    ASSERT_TRUE(WriteFile(outside, "intocado"));
    // The link is made at path and points to outside, which is the order QFile::link takes them
    // in.
    ASSERT_TRUE(QFile::link(outside, path));
    ASSERT_TRUE(GetParam().write(Synthetic(3), path.toStdString(), nullptr));
    EXPECT_EQ(ReadFile(outside), "intocado");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    // QFileInfo follows links when it gives a size, so this speaks of the saved file itself only
    // because the check above has found no link there.
    EXPECT_GT(QFileInfo(path).size(), 0);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("fora"), QStringLiteral("saida")}));
}

// The message has to carry three things: the full path, what the user can do, and the reason. The
// test counts on /nonexistent-folder not being there.
TEST_P(StatementSave, AFolderThatCannotBeWrittenIsAMessageThatSaysWhatToDo) {
    try {
        GetParam().write(Synthetic(3), "/nonexistent-folder/saida", nullptr);
        // FAIL returns from the test and throws nothing, so the handler below sees only what the
        // writer threw.
        FAIL() << "no exception";
    } catch (const host::Exception& e) {
        EXPECT_NE(e.Message().find("Não foi possível gravar o arquivo /nonexistent-folder/saida"),
                  std::string::npos)
            << e.Message();
        EXPECT_NE(e.Message().find("Escolha outra pasta"), std::string::npos) << e.Message();
        // The reason in Portuguese, not the system's English words.
        EXPECT_NE(e.Message().find("a pasta /nonexistent-folder não existe"), std::string::npos)
            << e.Message();
        EXPECT_EQ(e.Message().find("No such file"), std::string::npos) << e.Message();
    }
}

// gtest takes only letters, digits and underscores in these names, and no two alike, so a new kind
// needs a name of its own in that form.
INSTANTIATE_TEST_SUITE_P(Kinds, StatementSave,
                         testing::Values(SaveKind{"Pdf", host::WriteStatementPdf},
                                         SaveKind{"Csv", host::WriteStatementCsv}),
                         [](const testing::TestParamInfo<SaveKind>& i) {
                             return std::string(i.param.name);
                         });

TEST(StatementCsv, QuotesSeparatorsAndKeepsFormulasOut) {
    // Synthetic(0) brings the two columns Número and Texto and no rows, so the file holds just the
    // cells added here, two to a line.
    TStatement s = Synthetic(0);
    for (const char* v : {"a;b", "diz \"oi\"", "=1+1", "-5", "Céu"}) {
        s.AddCell(v);
        s.AddCell("x");
    }
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("q.csv"));
    ASSERT_TRUE(host::WriteStatementCsv(s, path.toStdString(), nullptr));
    // A semicolon or a quote puts the cell in quotes, and each inner quote is doubled: diz "oi"
    // becomes "diz ""oi""". The formula gets an apostrophe in front, while -5 and the accented
    // word stay as they are.
    EXPECT_EQ(ReadFile(path),
              "\xEF\xBB\xBFNúmero;Texto\r\n\"a;b\";x\r\n\"diz "
              "\"\"oi\"\"\";x\r\n'=1+1;x\r\n-5;x\r\nCéu;x\r\n");
}

// What a spreadsheet would run as a formula becomes text; negative amounts stay numbers.
TEST(StatementCsv, EveryFormulaStartBecomesText) {
    // Each pair is a cell and how the file must hold it. The apostrophe goes in before the
    // quoting, so =1;2 becomes "'=1;2" with the apostrophe inside the quotes. Leading spaces do
    // not hide a formula, yet a cell of spaces alone stays as it is. A minus is left alone only
    // before a plain number: -1.234,56 passes, while -1.23.4, "- 5" and a lone - get the
    // apostrophe. The wide forms of the signs count as well.
    const std::pair<const char*, const char*> cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1+1", "'+1+1"},
        {"-1+1", "'-1+1"},
        {"-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1+1", "'\t=1+1"},
        {"\r=1+1", "\"'\r=1+1\""},
        {"=1;2", "\"'=1;2\""},
        {" =1+1", "' =1+1"},
        {"   @SUM(A1)", "'   @SUM(A1)"},
        {" -5", "' -5"},
        {"\xEF\xBC\x9D"
         "1+1",
         "'\xEF\xBC\x9D"
         "1+1"},  // ＝
        {"\xEF\xBC\x8B"
         "1+1",
         "'\xEF\xBC\x8B"
         "1+1"},  // ＋
        {"\xEF\xBC\x8D"
         "1+1",
         "'\xEF\xBC\x8D"
         "1+1"},  // －
        {"\xEF\xBC\xA0"
         "SUM(A1)",
         "'\xEF\xBC\xA0"
         "SUM(A1)"},  // ＠
        {"  \xEF\xBC\x9D"
         "1+1",
         "'  \xEF\xBC\x9D"
         "1+1"},  // spaces, then ＝
        {"   ", "   "},
        {"a \xEF\xBC\x9D b", "a \xEF\xBC\x9D b"},
        {"-", "'-"},
        {"-5\n", "\"'-5\n\""},
        {"-12", "-12"},
        {"-1.234,56", "-1.234,56"},
        {"-0.5", "-0.5"},
        {"-1.23.4", "'-1.23.4"},
        {"- 5", "'- 5"},
        {"a=b", "a=b"},
        {"1-2", "1-2"},
        {"", ""},
    };
    // A statement and a folder for each case, so that the file holds one row and a failure names
    // the cell it belongs to.
    for (const auto& [cell, written] : cases) {
        TStatement s = Synthetic(0);
        s.AddCell(cell);
        s.AddCell("x");
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("f.csv"));
        ASSERT_TRUE(host::WriteStatementCsv(s, path.toStdString(), nullptr));
        // The plain x in the second column marks where the first cell ends, which makes the empty
        // cell visible too: its line is just ";x".
        EXPECT_EQ(ReadFile(path), std::string("\xEF\xBB\xBFNúmero;Texto\r\n") + written + ";x\r\n")
            << cell;
    }
}

// --report-out: a symbolic link already in the folder at one of the files' names is refused, and
// what it points to is left as it was.
class StatementFilesLink : public testing::TestWithParam<const char*> {};

// Runs once for each of the three files a report writes, with the link waiting at that one name; a
// link at any of them has to stop the run.
TEST_P(StatementFilesLink, ASymlinkedReportFileIsRefused) {
    Database db;
    QTemporaryDir top;
    const QString dir = top.filePath(QStringLiteral("saida"));
    const QString outside = top.filePath(QStringLiteral("fora.txt"));
    ASSERT_TRUE(WriteFile(outside, "intocado"));
    host::TReportDefinition report = Statement();
    // Set here because the names below are built from it; the test must not depend on the code
    // written in the definition.
    report.Code = "Ate013";
    const auto params = Params(report, "01/11/2026", "30/11/2026", "0001", "T", "T");
    // Each run names its files after the runs before it: the first tells the next one's name.
    const host::TStatementFiles first =
        host::WriteStatementFiles(report, params, dir.toStdString());
    const QString firstBase = QFileInfo(QString::fromStdString(first.Csv)).completeBaseName();
    // The first run's file has no number and counts as 1; later ones carry theirs after the
    // hyphen. If the file is Ate013-3.csv, the base is Ate013-3, run is 3, and the link is laid at
    // Ate013-4 with the suffix under test.
    const int run = firstBase == QStringLiteral("Ate013") ? 1 : firstBase.section(u'-', 1).toInt();
    const QString link = QDir(dir).filePath(
        QStringLiteral("Ate013-%1%2").arg(run + 1).arg(QLatin1String(GetParam())));
    ASSERT_TRUE(QFile::link(outside, link));
    EXPECT_THROW(host::WriteStatementFiles(report, params, dir.toStdString()), host::Exception);
    EXPECT_EQ(ReadFile(outside), "intocado");
    // The refusal must leave the link itself in place, neither removed nor replaced by a file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

INSTANTIATE_TEST_SUITE_P(Files, StatementFilesLink,
                         testing::Values(".pdf", ".csv", "-impresso.pdf"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             // Test names take no dots or hyphens, so only letters and digits are
                             // kept: "-impresso.pdf" becomes impressopdf. The three suffixes stay
                             // distinct, as gtest requires.
                             std::string name;
                             for (const char* p = i.param; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// --report-out: the files stay in the folder asked for, whatever the report's code says.
TEST(StatementFiles, AReportCodeCannotLeaveTheFolder) {
    Database db;
    // Each pair is a report code and how the files' names must begin. Leading dots are dropped,
    // and a slash, a line end or a direction mark becomes one underscore: "../../fora" loses its
    // first two dots and its slashes turn into underscores, which leaves "_.._fora". A code of
    // dots alone leaves nothing, and "relatorio" takes its place.
    const std::pair<const char*, const char*> cases[] = {
        {"../../fora", "_.._fora"},
        {"/tmp/absoluto", "_tmp_absoluto"},
        {"..", "relatorio"},
        {"a/../b", "a_.._b"},
        {".oculto", "oculto"},
        {"linha\nnova", "linha_nova"},
        {"fdp\xE2\x80\xAE"
         "fdp.exe",
         "fdp_fdp.exe"},  // U+202E, right-to-left override
        {"a\xE2\x81\xA6"
         "b",
         "a_b"},  // U+2066, left-to-right isolate
        {"Ate013", "Ate013"}};
    for (const auto& [code, base] : cases) {
        QTemporaryDir top;
        // None of these three levels exists yet; WriteStatementFiles has to make them.
        const QString dir = top.filePath(QStringLiteral("a/b/saida"));
        host::TReportDefinition report = Statement();
        report.Code = code;
        const host::TStatementFiles files = host::WriteStatementFiles(
            report, Params(report, "01/11/2026", "30/11/2026", "0001", "T", "T"),
            dir.toStdString());
        const QStringList written = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        // Three files and no more: the PDF, the CSV and the printed PDF. Hidden ones count, so a
        // leftover temporary file would show.
        ASSERT_EQ(written.size(), 3) << code << ": " << written.join(u' ').toStdString();
        for (const std::string& path : {files.Pdf, files.Csv, files.Printed}) {
            const QFileInfo info(QString::fromStdString(path));
            EXPECT_EQ(info.absolutePath(), QDir(dir).absolutePath()) << code << ": " << path;
            // Only the beginning is compared, since a later run in the same process may add its
            // number to the name.
            EXPECT_TRUE(info.fileName().startsWith(QString::fromUtf8(base)))
                << code << ": " << path;
            EXPECT_TRUE(info.isFile()) << path;
        }
        // Nothing beside the folder or above it.
        EXPECT_EQ(QDir(top.filePath(QStringLiteral("a/b")))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{QStringLiteral("saida")})
            << code;
        EXPECT_EQ(
            QDir(top.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{QStringLiteral("a")})
            << code;
    }
    // The one place checked outside the test's own folder: it is where the code /tmp/absoluto
    // would lead if taken as a path. The check needs that no such file was there before.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/absoluto.pdf")));
}

// The first day is bound at its midnight, whatever time it was given, so 15:30 is dropped. The
// final day is bound at its last microsecond, which takes in a delivery at 23:59:59 and leaves out
// one at midnight of the next day.
TEST(StatementBinding, TheFinalDayRunsToItsLastInstant) {
    host::TReportDefinition report = Statement();
    host::TParams p = report.CreateParams();
    p.ParamByName("DATAINI")->SetAsDateTime(Date("01/11/2026 15:30"));
    p.ParamByName("DATAFIN")->SetAsDate(Date("30/11/2026"));
    EXPECT_EQ(host::BoundDateText(report, *p.ParamByName("DATAINI")), "2026-11-01 00:00:00");
    EXPECT_EQ(host::BoundDateText(report, *p.ParamByName("DATAFIN")), "2026-11-30 23:59:59.999999");
}

// A definition that must be refused, with a piece of the message that has to say why; the piece is
// searched for and is not the whole text.
struct BadDefinition {
    const char* name;
    const char* json;
    const char* message;
};

void PrintTo(const BadDefinition& d, std::ostream* os) {
    *os << d.name;
}

class DefinitionFormat : public testing::TestWithParam<BadDefinition> {};

TEST_P(DefinitionFormat, RefusesWhatItCannotRunAndSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.report.json"));
    ASSERT_TRUE(WriteFile(path, GetParam().json));
    try {
        host::LoadReportDefinition(path.toStdString());
        FAIL() << "accepted";
    } catch (const host::Exception& e) {
        EXPECT_NE(e.Message().find(GetParam().message), std::string::npos) << e.Message();
    }
}

// Each definition has its title, code and query in order and a single thing wrong, so the refusal
// can only come from that. The bind "next-day" is one that a date may have; the first case fails
// because it stands on a text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionFormat,
    testing::Values(
        BadDefinition{
            "BindOnAText",
            R"({"title":"T","code":"C","query":["SELECT 1"],"params":[{"name":"A","type":"text","bind":"next-day"}]})",
            "só uma data aceita \"bind\""},
        BadDefinition{
            "UnknownBind",
            R"({"title":"T","code":"C","query":["SELECT 1"],"params":[{"name":"A","type":"date","bind":"end"}]})",
            "pede \"bind\": \"end\""},
        BadDefinition{
            "UnknownColumnFormat",
            R"({"title":"T","code":"C","query":["SELECT 1"],"columns":[{"title":"A","format":"money"}]})",
            "de formato 'money'"},
        BadDefinition{"FilterWithoutLabel",
                      R"({"title":"T","code":"C","query":["SELECT 1"],"filter":[{"text":"x"}]})",
                      "sem \"label\""}),
    [](const testing::TestParamInfo<BadDefinition>& i) { return std::string(i.param.name); });

TEST(StatementQuery, AColumnTheQueryLacksIsAMessageNamingIt) {
    Database db;
    host::TReportDefinition report = Statement();
    // Changes this test's copy only. The query stays as it was, so its result has no such column.
    report.Columns[0].Field = "NRPEDIDO";
    TStatement s;
    try {
        host::RunStatement(report, Params(report, "01/11/2026", "30/11/2026", "0001", "T", "T"),
                           nullptr, nullptr, s);
        FAIL() << "no exception";
    } catch (const host::EDatabaseError& e) {
        EXPECT_NE(e.Message().find("não traz a coluna NRPEDIDO"), std::string::npos) << e.Message();
    }
}

TEST(StatementQuery, ReadingCanBeCancelled) {
    // Enough rows in branch 0003 for the reading to report progress before it ends; with only a
    // few the function that cancels might not be called.
    Database db(4500);
    host::TReportDefinition report = Statement();
    TStatement s;
    EXPECT_FALSE(host::RunStatement(
        report, Params(report, "01/11/2026", "30/11/2026", "0003", "T", "T"), nullptr,
        [](const std::string&, int, int) { return false; }, s));
}

TEST(ReportPreview, GoesThroughThePagesItHas) {
    auto s = std::make_shared<TStatement>(Synthetic(120));
    host::TReportPreview preview(s);
    preview.show();
    ASSERT_EQ(preview.PageCount(), 3);
    // Found by its object name, so renaming the label in the window breaks this test. findChild
    // gives null when there is none, hence the check before the label is used.
    auto* label = preview.findChild<QLabel*>(QStringLiteral("lblPagina"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Página 1 de 3"));
    // Pages count from zero in the code and from one in the label. A number past either end goes
    // to the nearest page: 7 shows page 2, labelled "Página 3 de 3", and -1 shows page 0.
    preview.ShowPage(7);
    EXPECT_EQ(preview.Page(), 2);
    EXPECT_EQ(label->text(), QStringLiteral("Página 3 de 3"));
    preview.ShowPage(-1);
    EXPECT_EQ(preview.Page(), 0);
    // Draws the window into an image, so the painting code runs as well.
    const QImage page = preview.grab().toImage();
    EXPECT_FALSE(page.isNull());
}

}  // namespace
