// The statement's page as the PDF has it (the preview and the printer paint the same): heading
// texts wrap instead of being cut, and a delivery number up to its field's 40 characters prints
// whole, at 7 points or more, never broken inside its digits. Read back with pdftotext -bbox.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

#include "Fixture.h"
#include "host/report/ReportDefinition.h"
#include "host/report/StatementRenderer.h"

namespace {

using host::TStatement;

struct Word {
    double left, top, right, bottom;
    QString text;
    double Height() const { return bottom - top; }
};

// The words of a PDF's first page with their boxes, in points.
std::vector<Word> Words(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-l"),
                                          QStringLiteral("1"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << "pdftotext -bbox";
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    std::vector<Word> words;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (auto m = word.globalMatch(out); m.hasNext();) {
        const auto w = m.next();
        words.push_back({w.captured(1).toDouble(), w.captured(2).toDouble(),
                         w.captured(3).toDouble(), w.captured(4).toDouble(), w.captured(5)});
    }
    return words;
}

// One delivery of the project's statement, the filter as the screen gives it for an airline.
TStatement OneDelivery(const std::string& number, const std::string& airline) {
    const host::TReportDefinition report =
        host::LoadReportDefinition(reporttest::Source("reports/espelho-delivery.report.json"));
    TStatement s;
    s.Title = report.Title;
    s.ReportCode = report.Code;
    s.ScreenCode = "ATE01300";
    s.Columns = report.Columns;
    s.Filter = {{"Período", "01/11/2026 a 30/11/2026"},
                {"Filial", "0001 - Guarulhos"},
                {"Companhia", airline},
                {"Delivery", number}};
    for (const char* cell : {"", "NORDE", "3301", "GRU-BSB", "2026-11-15 08:00:00", "2"})
        s.AddCell(*cell ? cell : number);
    s.TotalsTitle = "Totais por situação";
    s.GrandLabel = "Total de deliveries";
    s.Totals = {{"Ft", 1}};
    return s;
}

std::vector<Word> Printed(const TStatement& s) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("s.pdf"));
    EXPECT_TRUE(host::WriteStatementPdf(s, pdf.toStdString(), nullptr));
    return Words(pdf);
}

TEST(StatementLayout, HeadingTextsWrapWhole) {
    const std::string airline = "NORDE - Nordeste Aviação Comercial de Passageiros e Cargas";
    const std::vector<Word> words = Printed(OneDelivery("1005001", airline));
    QStringList heading;
    double top = 0, bottom = 0;
    for (const Word& w : words) {
        EXPECT_FALSE(w.text.contains(u'…')) << w.text.toStdString();
        if (w.text == QStringLiteral("Companhia:")) top = w.top;
        if (top > 0 && w.top >= top && w.left < 290 && w.top < top + 20) heading << w.text;
        if (w.text == QStringLiteral("Cargas")) bottom = w.bottom;
    }
    EXPECT_EQ(heading.join(u' ').toStdString(), "Companhia: " + airline);
    EXPECT_GT(bottom - top, 15) << "the name takes a second line";
    // The column titles and the rows come below the taller heading, not over it.
    for (const Word& w : words) {
        if (w.text == QStringLiteral("Vôo") || w.text == QStringLiteral("GRU-BSB")) {
            EXPECT_GT(w.top, bottom) << w.text.toStdString();
        }
    }
}

struct NumberCase {
    const char* name;
    const char* number;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class DeliveryNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(DeliveryNumber, PrintsWholeAtSevenPointsOrMoreAndNeverInsideItsDigits) {
    const QString number = QString::fromLatin1(GetParam().number);
    const std::vector<Word> words = Printed(OneDelivery(GetParam().number, "todas"));
    // The row's words left of the airline's column are the number's; the airline's code is set
    // in the body's 8.2 points, the measure of the others.
    const auto code = std::find_if(words.begin(), words.end(),
                                   [](const Word& w) { return w.text == QStringLiteral("NORDE"); });
    ASSERT_NE(code, words.end());
    QStringList parts;
    for (const Word& w : words) {
        if (w.right > code->left || w.top < code->top - 8 || w.bottom > code->bottom + 8) continue;
        parts << w.text;
        EXPECT_GE(8.2 * w.Height() / code->Height(), 6.95) << w.text.toStdString() << " is smaller";
    }
    EXPECT_EQ(parts.join(QString()), number) << parts.join(u'|').toStdString();
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    for (auto m = digits.globalMatch(number); m.hasNext();) {
        const QString run = m.next().captured();
        EXPECT_TRUE(std::any_of(parts.begin(), parts.end(),
                                [&](const QString& p) { return p.contains(run); }))
            << run.toStdString() << " broken: " << parts.join(u'|').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statement, DeliveryNumber,
    testing::Values(NumberCase{"Short", "1005001"},
                    NumberCase{"FortyDigits", "1234567890123456789012345678901234567890"},
                    NumberCase{"PrefixAndDigits", "EXT-0001-1234567890123456789012345678901"},
                    NumberCase{"DigitsAndLetters", "20020000123ABCDEFGHIJKLMNOPQRSTUVWXYZAB"}),
    [](const testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });

}  // namespace
