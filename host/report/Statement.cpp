/*
 * Runs a report's query and fills a statement from it: the filter in words, the cells, and a count
 * of rows for each value of one column. RunStatement clears the statement, copies the headings and
 * gets a row source; ReadStatement then does the filter's look-ups, opens the query, reads the
 * rows and adds up the totals, in that order. A false from the progress callback ends the run with
 * false. Cells are kept as raw values, row after row in one list, and become shown text only when
 * Text or DataText reads them.
 */
#include "Statement.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "ReportDesignerDialog.h"
#include "StatementRows.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/DateTimeText.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Trace.h"
#include "wire/ReportDefinition.h"

namespace host {

namespace {

// What a filter item's All parameter holds when nothing is restricted; the comparison is exact, so
// "t" does not count.
const char* kAllMarker = "T";
const int kChunk = 2000;  // rows read between two looks at the window, at the most

// A steady clock, so that setting the system time cannot upset the pace.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Looks at the length and the separators, not the digits. Shown and DataText cut the text at fixed
// positions and depend on this test first.
bool IsIsoDateTime(const std::string& s) {
    return s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' &&
           s[16] == ':';
}

// A value of a datetime column as the statement keeps it: yyyy-mm-dd hh:mm:ss.
std::string DateTimeValue(const std::string& text, const std::string& field,
                          const std::string& what) {
    if (IsIsoDateTime(text)) return text;
    return FormatIsoDateTime(ColumnDateTime(text, field, what));
}

// A date value loses its time of day before it is formatted: 45000.75 is formatted as 45000.
std::string ParamText(const TParam& p) {
    if (auto* d = std::get_if<TDateValue>(&p.Value())) return FormatDateTime(std::floor(d->value));
    return p.AsString();
}

// Puts values in place of {NAME}, written in either case; a name without a value leaves nothing,
// and a brace that is never closed stays as text. The keys of the map must be in capitals. With
// CODE "0009" and NAME empty, "{code} - {name}" first gives "0009 - " and ends as "0009".
std::string Fill(const std::string& pattern, const std::map<std::string, std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += pattern[i];
            continue;
        }
        std::string name = pattern.substr(i + 1, close - i - 1);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto it = values.find(name);
        if (it != values.end()) out += it->second;
        i = close;
    }
    // A look-up that found nothing leaves "0009 - ": the code alone reads better.
    while (!out.empty() && (out.back() == ' ' || out.back() == '-')) out.pop_back();
    return out;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TProgressPace::TProgressPace(long long every) : every_(every), last_(Now()) {}

// True on a multiple of every_, or once kLookMs milliseconds have gone by since it was last true,
// so slow rows still get a look. With 2000, step 2000 is due at once and step 2001 only if time
// has run out. every_ must not be zero, as it divides.
bool TProgressPace::Due(long long step) {
    const std::int64_t now = Now();
    if (step % every_ != 0 && now - last_ < std::int64_t{kLookMs} * 1000000) return false;
    last_ = now;
    return true;
}

// Turns days into seconds, cuts to a whole second and turns back. The 1e-4 makes up for
// floating-point error: ten seconds may come out as 9.99999 and would be cut to nine.
std::string IsoToTheSecond(TDateTime value) {
    // A fraction of a second is dropped, never rounded up into the next second (or day).
    // Before 1899-12-30 the fraction counts forward from a negative day, so both cut towards 0.
    return FormatIsoDateTime(std::trunc(value * 86400 + (value < 0 ? -1e-4 : 1e-4)) / 86400);
}

// A dot goes in wherever the digits left are a multiple of three: 1234567 gets one at i = 1 and i
// = 4, giving 1.234.567. The count must not be negative, as the sign would pass for a digit.
std::string FormatCount(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

std::string BoundDateText(const TReportDefinition& report, const TParam& param) {
    auto* d = std::get_if<TDateValue>(&param.Value());
    if (!d) return param.AsString();
    return wire::boundDateText(report, param.Name(), d->value);
}

// "2024-03-05 14:07:09" in a datetime column shows as "05/03/2024 14:07". For a message column the
// screen's table decides alone when there is one; the definition's own texts serve only without
// it, and a value missing there shows as it is.
std::string TStatement::Shown(std::size_t column, const std::string& value) const {
    const TReportColumn& c = Columns[column];
    if (c.Format == "datetime" && IsIsoDateTime(value))
        return value.substr(8, 2) + "/" + value.substr(5, 2) + "/" + value.substr(0, 4) + " " +
               value.substr(11, 5);
    if (c.Format == "message") {
        // As the screen shows it: its table's text, and for a key the table lacks, nothing.
        if (Messages) return Messages(c.Key + value);
        auto it = c.Texts.find(value);
        if (it != c.Texts.end()) return it->second;
    }
    return value;
}

// With four columns, row 2 and column 1 is cell 2 * 4 + 1 = 9, both counted from zero.
std::string TStatement::Text(std::size_t row, std::size_t column) const {
    return Shown(column, cells_.At(row * Columns.size() + column));
}

std::string TStatement::DataText(std::size_t row, std::size_t column) const {
    const std::string& value = cells_.At(row * Columns.size() + column);
    // Shown stops at the minutes; position 16 of the raw value starts the seconds, such as ":09",
    // which are put back here.
    if (Columns[column].Format == "datetime" && IsIsoDateTime(value))
        return Shown(column, value) + value.substr(16);
    return Shown(column, value);
}

namespace {

// The filter in words, the rows and the totals, read from SOURCE.
bool ReadStatement(const TReportDefinition& report, const TParams& params,
                   const TProgressFn& progress, const std::string& what, IStatementRows& source,
                   TStatement& out) {
    for (const TReportFilterItem& item : report.Filter) {
        const TParam* all = item.All.empty() ? nullptr : params.FindParam(item.All);
        if (all && all->AsString() == kAllMarker) {
            out.Filter.emplace_back(item.Label, item.AllText);
            continue;
        }
        std::map<std::string, std::string> values;
        for (const TParam& p : params) values[Upper(p.Name())] = ParamText(p);
        // Written after the parameters, so a looked-up value replaces a parameter's under the same
        // name.
        if (!item.Lookup.empty())
            for (auto& [name, value] : source.Lookup(item)) values[name] = std::move(value);
        out.Filter.emplace_back(item.Label, Fill(item.Text, values));
    }

    const std::vector<std::string> names = source.Open();
    std::vector<std::size_t> columns;
    int totalsColumn = -1;  // index into the statement's columns
    // Ties each statement column to a query column once, before the rows: by name when it has a
    // field, otherwise by its own position.
    for (std::size_t i = 0; i < out.Columns.size(); ++i) {
        const TReportColumn& c = out.Columns[i];
        std::size_t at = i;
        if (!c.Field.empty()) {
            at = 0;
            while (at < names.size() && !SameName(names[at], c.Field)) ++at;
        }
        // Both kinds of miss end here: a name not found leaves at equal to the number of names,
        // and a column without a field may lie beyond the query's last one.
        if (at >= names.size())
            throw EDatabaseError("A consulta " + what + " não traz a coluna " +
                                 (c.Field.empty() ? c.Title : c.Field) +
                                 " que o relatório mostra. Verifique a definição " + report.File +
                                 ".");
        columns.push_back(at);
        // The totals' field has to be one of the shown columns; if not, the index stays -1 and
        // nothing is counted.
        if (!report.Totals.Field.empty() && SameName(c.Field, report.Totals.Field))
            totalsColumn = static_cast<int>(i);
    }

    std::map<std::string, int> totals;
    long long rows = 0;
    TProgressPace pace(kChunk);
    // The look-ups and the query's start may have taken a while already.
    if (progress && !progress("Lendo as linhas do relatório.", 0, 0)) return false;
    std::vector<std::optional<std::string>> row;
    while (source.Next(row)) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::optional<std::string>& v = row[columns[i]];
            // A null is kept as an empty cell and not skipped, since Text finds cells by position
            // and a gap would shift all that follow.
            if (!v)
                out.AddCell({});
            else if (out.Columns[i].Format == "datetime")
                out.AddCell(DateTimeValue(*v, out.Columns[i].Field, what));
            else
                out.AddCell(*v);
        }
        // Counts raw values, a null as empty, so that Shown runs once for a distinct value and not
        // for every row.
        if (totalsColumn >= 0)
            ++totals[row[columns[static_cast<std::size_t>(totalsColumn)]].value_or(std::string())];
        ++rows;
        if (progress && pace.Due(rows) &&
            !progress("Lendo as linhas do relatório: " + FormatCount(rows) + " lidas.",
                      static_cast<int>(rows), 0))
            return false;
    }
    if (TraceOn())
        Trace("query " + report.Code + " " + DescribeParams(params) + " -> " +
              std::to_string(rows) + " rows");
    // Values shown alike (every situation the table lacks shows nothing) count together.
    for (const auto& [value, n] : totals) {
        // The map is in order of raw value, which sets the order of the totals; a merged value
        // keeps the place of the first. If "7" and "9" both show nothing, with 3 and 2 rows, they
        // make one line "—" with 5.
        std::string shown = out.Shown(static_cast<std::size_t>(totalsColumn), value);
        if (shown.empty()) shown = "—";
        auto same = std::find_if(out.Totals.begin(), out.Totals.end(),
                                 [&](const auto& t) { return t.first == shown; });
        if (same != out.Totals.end())
            same->second += n;
        else
            out.Totals.emplace_back(shown, n);
    }
    return true;
}

}  // namespace

bool RunStatement(const TReportDefinition& report, const TParams& params,
                  const TMessageLookup& messages, const TProgressFn& progress, TStatement& out) {
    // Where the rows come from is left at the default of TReportRun.
    TReportRun run;
    run.Messages = messages;
    return RunStatement(report, params, run, progress, out);
}

// Clears out first, so nothing of an earlier run remains. After false or an exception it may hold
// only part of the rows.
bool RunStatement(const TReportDefinition& report, const TParams& params, const TReportRun& run,
                  const TProgressFn& progress, TStatement& out) {
    out = TStatement();
    out.Title = report.Title;
    out.ReportCode = report.Code;
    out.ScreenCode = report.Screens.empty() ? std::string() : report.Screens.front();
    out.Columns = report.Columns;
    out.Messages = run.Messages;
    out.TotalsTitle = report.Totals.Title;
    out.GrandLabel = report.Totals.Grand;
    out.ProducedAt = QDateTime::currentDateTime()
                         .toString(QStringLiteral("dd/MM/yyyy 'às' HH:mm"))
                         .toStdString();
    const std::string what = "do relatório \"" + report.Title + "\"";
    std::unique_ptr<IStatementRows> source = run.Rows(report, params);
    // A signed-in desk's query runs on the server: the window answers while it waits.
    if (progress)
        source->WhileWaiting(
            [&progress] { return progress("Lendo as linhas do relatório.", 0, 0); });
    // A cancel that arrives as an exception gives the same false as one answered through progress;
    // other exceptions go on to the caller.
    try {
        return ReadStatement(report, params, progress, what, *source, out);
    } catch (const ECancelled&) {
        return false;
    }
}

}  // namespace host
