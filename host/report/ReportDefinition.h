#pragma once
// A report definition: a file "*.report.json" in the settings' report folder giving the report's
// title, code, the screens that list it, its query text and the types of its parameters.
#include <utility>
#include <string>
#include <vector>

#include "host/data/Params.h"

namespace host {

struct TReportDefinition {
    std::string Title, Code, File;
    std::vector<std::string> Screens;     // screen codes that list it; empty: every screen
    std::vector<std::string> Query;       // lines of SQL, parameters written :NAME
    // The declared parameters in order, each "date" or "text".
    std::vector<std::pair<std::string, std::string>> Params;
    std::vector<std::string> Columns;     // optional: the statement's column titles

    // The query's :NAME parameters: the declared ones in their order, then any other in the
    // order it first appears (as a text).
    TParams CreateParams() const;
    std::string QueryText() const;
};

// The :NAME parameters of a query text, outside quoted literals, in order of first appearance.
std::vector<std::string> QueryParamNames(const std::string& sql);

// Reads one definition; a bad file is an Exception naming it and what is wrong.
TReportDefinition LoadReportDefinition(const std::string& path);
// Every definition in dir, by title; files that cannot be read are skipped and listed in errors.
std::vector<TReportDefinition> LoadReportDefinitions(const std::string& dir,
                                                     std::vector<std::string>* errors);

}  // namespace host
