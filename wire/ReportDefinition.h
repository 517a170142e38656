#pragma once
// A report definition: a file "*.report.json" giving the report's title, code, the screens that
// list it, its query, its parameters and how its statement shows the rows. The desk lists and
// prints them; the application server runs their queries for a signed-in desk. The format is
// described in host/report/README.md.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wire {

struct ReportParam {
    std::string Name;
    std::string Type;  // "date" or "text"
    // How a date goes to the query (wire/PeriodBounds.h): "" the start of its day, "end-of-day"
    // its last instant, so that "<= :DATAFIN" takes in the whole final day on every database;
    // "next-day", of older definitions, the start of the day after, for "< :DATAFIN".
    std::string Bind;
};

struct ReportColumn {
    std::string Title;
    std::string Field;   // the result column it shows
    std::string Format;  // "" as it comes, "datetime", or "message"
    int Width = 10;      // share of the line's width, in characters
    // For "message": the text is the screen's message Key + value, or else Texts[value].
    std::string Key;
    std::map<std::string, std::string> Texts;
};

// One line of the filter in words: "Label: text", the text's {NAME} taken from the parameters
// and from the first row of Lookup (run with the same parameters). When the parameter All
// names holds the all-marker "T", the text is AllText instead.
struct ReportFilterItem {
    std::string Label, Text, All, AllText;
    std::vector<std::string> Lookup;
};

struct ReportTotals {
    std::string Field;  // rows are counted by this column's value, shown as its column shows it
    std::string Title;  // "Totais por situação"
    std::string Grand;  // "Total de deliveries"
};

struct ReportDefinition {
    std::string Title, Code, File;
    std::vector<std::string> Screens;  // screen codes that list it; empty: every screen
    std::vector<std::string> Query;    // lines of SQL, parameters written :NAME
    std::vector<ReportParam> Params;   // the declared parameters, in order
    std::vector<ReportColumn> Columns;
    std::vector<ReportFilterItem> Filter;
    ReportTotals Totals;

    std::string QueryText() const;
    const ReportParam* FindParam(const std::string& name) const;
    // The column of the statement that shows FIELD, or null.
    const ReportColumn* FindColumn(const std::string& field) const;
};

// Lines of SQL as one text, each line ended.
std::string joinLines(const std::vector<std::string>& lines);

// Reads one definition; nullopt with ERROR saying, in Portuguese, which file and what is wrong.
std::optional<ReportDefinition> readReportDefinition(const std::string& path, std::string* error);

// The text a date parameter gives the query, by its "bind": the start of the day of OLEDATE
// (its whole part; the time of day is ignored), the end of that day, or the start of the next
// (wire/PeriodBounds.h); empty for a date outside the wire's range. Both the desk and the
// server bind dates through it.
std::string boundDateText(const ReportDefinition& report, const std::string& name, double oleDate);

}  // namespace wire
