#pragma once
// A report definition: a file "*.report.json" in the settings' report folder giving the report's
// title, code, the screens that list it, its query text, its parameters and how its statement
// shows the rows (the format is described in host/report/README.md).
#include <map>
#include <string>
#include <vector>

#include "host/data/Params.h"

namespace host {

struct TReportParam {
    std::string Name;
    std::string Type;  // "date" or "text"
    // How a date goes to the query: "" the start of its day, "next-day" the start of the day
    // after, so that "< :DATAFIN" takes in the whole final day on every database.
    std::string Bind;
};

struct TReportColumn {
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
struct TReportFilterItem {
    std::string Label, Text, All, AllText;
    std::vector<std::string> Lookup;
};

struct TReportTotals {
    std::string Field;  // rows are counted by this column's value, shown as its column shows it
    std::string Title;  // "Totais por situação"
    std::string Grand;  // "Total de deliveries"
};

struct TReportDefinition {
    std::string Title, Code, File;
    std::vector<std::string> Screens;  // screen codes that list it; empty: every screen
    std::vector<std::string> Query;    // lines of SQL, parameters written :NAME
    std::vector<TReportParam> Params;  // the declared parameters, in order
    std::vector<TReportColumn> Columns;
    std::vector<TReportFilterItem> Filter;
    TReportTotals Totals;

    // The query's :NAME parameters: the declared ones in their order, then any other in the
    // order it first appears (as a text).
    TParams CreateParams() const;
    std::string QueryText() const;
    const TReportParam* FindParam(const std::string& name) const;
};

// The :NAME parameters of a query text, outside quoted literals, in order of first appearance.
std::vector<std::string> QueryParamNames(const std::string& sql);

// Reads one definition; a bad file is an Exception naming it and what is wrong.
TReportDefinition LoadReportDefinition(const std::string& path);
// Every definition in dir, by title; files that cannot be read are skipped and listed in errors.
std::vector<TReportDefinition> LoadReportDefinitions(const std::string& dir,
                                                     std::vector<std::string>* errors);

}  // namespace host
