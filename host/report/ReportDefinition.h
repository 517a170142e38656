#pragma once
// A report definition: a file "*.report.json" in the settings' report folder giving the report's
// title, code, the screens that list it, its query text, its parameters and how its statement
// shows the rows (the format is described in host/report/README.md; wire/ReportDefinition.h
// reads it, for the desk and the server alike).
#include <string>
#include <vector>

#include "host/data/Params.h"
#include "wire/ReportDefinition.h"

namespace host {

using TReportParam = wire::ReportParam;
using TReportColumn = wire::ReportColumn;
using TReportFilterItem = wire::ReportFilterItem;
using TReportTotals = wire::ReportTotals;

struct TReportDefinition : wire::ReportDefinition {
    TReportDefinition() = default;
    explicit TReportDefinition(wire::ReportDefinition d) : wire::ReportDefinition(std::move(d)) {}

    // The query's :NAME parameters: the declared ones in their order, then any other in the
    // order it first appears (as a text).
    TParams CreateParams() const;
};

// The :NAME parameters of a query text, outside quoted literals and comments, in order of first
// appearance.
std::vector<std::string> QueryParamNames(const std::string& sql);

// Reads one definition; a bad file is an Exception naming it and what is wrong.
TReportDefinition LoadReportDefinition(const std::string& path);
// Every definition in dir, by title; files that cannot be read are skipped and listed in errors.
std::vector<TReportDefinition> LoadReportDefinitions(const std::string& dir,
                                                     std::vector<std::string>* errors);

}  // namespace host
