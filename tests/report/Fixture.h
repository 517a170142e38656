#pragma once
// What the report tests share: a small database of November 2026 that the shared database
// module reads, the report's parameters, and the PDF's text as pdftotext reads it.
#include <QString>
#include <QTemporaryDir>
#include <string>

#include "host/data/Params.h"
#include "host/report/Statement.h"
#include "host/runtime/Types.h"

namespace reporttest {

std::string Source(const std::string& relative);  // a file of the project
host::TDateTime Date(const char* text);           // dd/mm/yyyy [hh:mm]

// A fresh database file from the project's schema: two branches with deliveries and one
// without, two airlines; November 2026 with deliveries on its first instant, late on its last
// day and just outside it on both sides; one delivery of another branch. extraRowsOfBranch3
// more deliveries of branch 0003 on 15/11/2026, numbered from 900000.
class Database {
  public:
    explicit Database(int extraRowsOfBranch3 = 0);
    ~Database();
    const std::string& Path() const { return path_; }

  private:
    QTemporaryDir dir_;
    std::string path_;
};

void Fill(host::TParams& p, const char* from, const char* to, const char* branch,
          const char* airline, const char* delivery);
std::string PdfText(const QString& path);
// pdfinfo's page count of a PDF file (-1 when it cannot be read).
int PdfPages(const QString& path);
// A statement of rows lines, two columns ("0", "linha"; "1", "linha"; ...), no filter nor totals.
host::TStatement Synthetic(int rows);
std::string ReadFile(const QString& path);

}  // namespace reporttest
