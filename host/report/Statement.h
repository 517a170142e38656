#pragma once
// A report's statement: its query run with the values the screen set,
// the filter in words, the rows and the totals, ready to be previewed or saved.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ReportDefinition.h"
#include "ReportRun.h"
#include "StatementStore.h"
#include "host/data/Params.h"

namespace host {

// Told how far a long task has gone (total 0 while its end is unknown); false cancels it.
using TProgressFn = std::function<bool(const std::string& text, int done, int total)>;

// When a long task on the window's thread tells its progress (and so lets the window paint and
// answer Cancelar): at every `every`-th step, and at any step once kLookMs have gone by since
// the last time, however slow the steps are on a busy machine.
class TProgressPace {
  public:
    static constexpr int kLookMs = 10;
    explicit TProgressPace(long long every);
    bool Due(long long step);

  private:
    long long every_;
    std::int64_t last_;  // steady clock, in ns
};

class TStatement {
  public:
    std::string Title, ReportCode, ScreenCode;
    std::string ProducedAt;                                   // "18/12/2026 às 10:15"
    std::vector<std::pair<std::string, std::string>> Filter;  // label, text
    std::vector<TReportColumn> Columns;
    std::string TotalsTitle, GrandLabel;
    std::vector<std::pair<std::string, int>> Totals;  // the value as shown, how many rows

    std::size_t RowCount() const { return Columns.empty() ? 0 : cells_.Size() / Columns.size(); }
    // A cell as the statement prints it, and as a spreadsheet gets it (dates keep seconds).
    std::string Text(std::size_t row, std::size_t column) const;
    std::string DataText(std::size_t row, std::size_t column) const;

    // Used while the rows are read: the values as they came (a date as yyyy-mm-dd hh:mm:ss).
    // Rows beyond the first few hundred go to a temporary file, so memory stays the same
    // whatever their number; they are best read in order, as the pages and files do.
    void AddCell(std::string value) { cells_.Add(std::move(value)); }
    std::string Shown(std::size_t column, const std::string& value) const;
    TMessageLookup Messages;

  private:
    TStatementStore cells_;
};

// The value that a parameter gives the query: a date as its definition's "bind" says
// (wire::boundDateText: the start of its day, or its end); texts as they are.
std::string BoundDateText(const TReportDefinition& report, const TParam& param);

// yyyy-mm-dd hh:mm:ss, to the second the value is in: how the statement keeps a date.
std::string IsoToTheSecond(TDateTime value);

// "1.234": a count as a Portuguese reader writes it.
std::string FormatCount(long long n);

// Runs the report's query and its filter look-ups where the run's row source says (the shared
// database, or the server for a signed-in desk), every value bound, with the run's texts. False
// when the progress function cancelled it; a query that fails or is refused is an
// EDatabaseError.
bool RunStatement(const TReportDefinition& report, const TParams& params, const TReportRun& run,
                  const TProgressFn& progress, TStatement& out);
// The same with the rows where StatementRows says.
bool RunStatement(const TReportDefinition& report, const TParams& params,
                  const TMessageLookup& messages, const TProgressFn& progress, TStatement& out);

}  // namespace host
