// The statement's cells beyond memory: what goes into the temporary file comes back the same,
// in any order and in copies, the file goes with the statement, and a folder that cannot hold it
// is a message saying what to do; a statement of many rows still prints its totals and counts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <string>
#include <vector>

#include "Fixture.h"
#include "host/report/Statement.h"
#include "host/report/StatementRenderer.h"
#include "host/report/StatementStore.h"
#include "host/runtime/Exceptions.h"

namespace {

using host::TStatementStore;
constexpr std::size_t kBlock = TStatementStore::kBlockCells;

// The i-th cell of a store: lengths that cross the one- and two-byte length marks, empty
// cells, accents and bytes a text file would not keep.
std::string CellText(std::size_t i) {
    if (i % 997 == 996) return std::string(20000 + i % 7, 'z');
    switch (i % 7) {
        case 0:
            return {};
        case 1:
            return std::to_string(i);
        case 2:
            return std::string(127, 'a') + std::to_string(i);
        case 3:
            return std::string(128 + i % 300, 'b');
        case 4:
            return "Céu Celeste; \"aspas\"\r\n" + std::to_string(i);
        case 5:
            return std::string("\0\x80\xff", 3) + std::to_string(i);
        default:
            return std::string(16383, 'y') + std::to_string(i);
    }
}

// Points the temporary files at a folder of the test's own while it lives.
struct TempFolder {
    QTemporaryDir dir;
    QByteArray was = qgetenv("TMPDIR");
    explicit TempFolder(const QString& path = {}) {
        qputenv("TMPDIR", (path.isEmpty() ? dir.path() : path).toUtf8());
    }
    ~TempFolder() { qputenv("TMPDIR", was); }
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

class StatementStoreSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(StatementStoreSizes, GivesBackEveryCellInOrderOutOfOrderAndInCopies) {
    TempFolder temp;
    const std::size_t n = GetParam();
    TStatementStore store;
    for (std::size_t i = 0; i < n; ++i) store.Add(CellText(i));
    ASSERT_EQ(store.Size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(store.At(i), CellText(i)) << i;

    std::mt19937 random(7);
    for (int k = 0; k < 200 && n > 0; ++k) {
        const std::size_t i = random() % n;
        ASSERT_EQ(store.At(i), CellText(i)) << i;
    }

    // A copy shares what is written; each goes on growing on its own.
    TStatementStore copy = store;
    copy.Add("cópia");
    for (std::size_t i = 0; i < kBlock; ++i) store.Add("original");
    ASSERT_EQ(copy.Size(), n + 1);
    EXPECT_EQ(copy.At(n), "cópia");
    EXPECT_EQ(store.At(n), "original");
    EXPECT_EQ(store.At(n + kBlock - 1), "original");
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(copy.At(i), CellText(i)) << i;
        ASSERT_EQ(store.At(i), CellText(i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StatementStoreSizes,
                         testing::Values(0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5));

TEST(StatementStore, NoFileIsLeftBehind) {
    TempFolder temp;
    {
        TStatementStore store;
        for (std::size_t i = 0; i < 2 * kBlock; ++i) store.Add(CellText(i));
        TStatementStore kept = store;
        store = TStatementStore();
        EXPECT_EQ(kept.At(2 * kBlock - 1), CellText(2 * kBlock - 1));
    }
    EXPECT_EQ(temp.Files(), QStringList());
}

TEST(StatementStore, AFolderThatCannotHoldTheRowsIsAMessageThatSaysWhatToDo) {
    TempFolder folder;
    // A file where the folder should be: nothing can be made in it, even by root.
    const QString notAFolder = folder.dir.filePath(QStringLiteral("arquivo"));
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TempFolder temp(notAFolder);
    TStatementStore store;
    try {
        for (std::size_t i = 0; i < kBlock; ++i) store.Add("x");
        FAIL() << "no exception";
    } catch (const host::Exception& e) {
        EXPECT_NE(e.Message().find("Não foi possível guardar as linhas do relatório no arquivo "
                                   "temporário em " +
                                   notAFolder.toStdString()),
                  std::string::npos)
            << e.Message();
        EXPECT_NE(e.Message().find("TMPDIR"), std::string::npos) << e.Message();
    }
}

// Many blocks of rows: the CSV holds each row once, in order, and the last page counts them all.
TEST(StatementStore, AStatementOfManyBlocksWritesEveryRowAndTheRightCount) {
    TempFolder temp;
    const int rows = 3 * static_cast<int>(kBlock) + 17;  // two cells a row: six blocks and more
    host::TStatement s;
    s.Title = "Teste";
    s.ReportCode = "T01";
    s.GrandLabel = "Total de linhas";
    s.Columns = {{"Número", "N", "", 10, "", {}}, {"Quando", "Q", "datetime", 10, "", {}}};
    std::string expected = "\xEF\xBB\xBFNúmero;Quando\r\n";
    for (int i = 0; i < rows; ++i) {
        s.AddCell(std::to_string(i));
        s.AddCell("2026-11-" + std::string(i % 30 < 9 ? "0" : "") + std::to_string(1 + i % 30) +
                  " 10:20:30");
        expected += std::to_string(i) + ";" + (i % 30 < 9 ? "0" : "") + std::to_string(1 + i % 30) +
                    "/11/2026 10:20:30\r\n";
    }
    ASSERT_EQ(s.RowCount(), static_cast<std::size_t>(rows));
    QTemporaryDir out;
    const std::string csv = out.filePath(QStringLiteral("s.csv")).toStdString();
    const std::string pdf = out.filePath(QStringLiteral("s.pdf")).toStdString();
    ASSERT_TRUE(host::WriteStatementCsv(s, csv, nullptr));
    EXPECT_EQ(reporttest::ReadFile(QString::fromStdString(csv)), expected);
    ASSERT_TRUE(host::WriteStatementPdf(s, pdf, nullptr));
    const std::string text = reporttest::PdfText(QString::fromStdString(pdf));
    const int pages = host::TStatementLayout(s).PageCount();
    EXPECT_NE(text.find("Página " + std::to_string(pages) + " de " + std::to_string(pages)),
              std::string::npos);
    EXPECT_NE(text.find("Total de linhas"), std::string::npos);
    EXPECT_NE(text.find(host::FormatCount(rows)), std::string::npos);
}

}  // namespace
