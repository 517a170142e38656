/*
 * Turns report files into definitions, and a definition's query text into the parameter list that
 * a run fills. Reading the file and finding the markers are left to wire; this code adds
 * exceptions, the order of the list and the parameter types. A folder is read through the
 * single-file load, so a bad file costs its own entry and not the whole list.
 */
#include "ReportDefinition.h"

#include <QDir>
#include <algorithm>

#include "host/runtime/Exceptions.h"
#include "wire/SqlMarkers.h"

namespace host {

std::vector<std::string> QueryParamNames(const std::string& sql) {
    return wire::markerNames(sql);
}

// A declared parameter the query does not use is left out. With A (a date) and B declared and a
// query that uses :C and :A, the list is A as a date, then C as a text.
TParams TReportDefinition::CreateParams() const {
    TParams params;
    std::vector<std::string> inQuery = QueryParamNames(QueryText());
    auto used = [&](const std::string& name) {
        return std::any_of(inQuery.begin(), inQuery.end(),
                           [&](const std::string& q) { return SameName(q, name); });
    };
    for (const TReportParam& p : Params)
        if (used(p.Name))
            params.CreateParam(p.Type == "date" ? TDataType::ftDate : TDataType::ftString, p.Name,
                               TParamType::ptInput);
    for (const std::string& name : inQuery)
        if (!params.FindParam(name))
            params.CreateParam(TDataType::ftString, name, TParamType::ptInput);
    return params;
}

TReportDefinition LoadReportDefinition(const std::string& path) {
    std::string error;
    std::optional<wire::ReportDefinition> d = wire::readReportDefinition(path, &error);
    if (!d) throw Exception(error);
    return TReportDefinition(std::move(*d));
}

std::vector<TReportDefinition> LoadReportDefinitions(const std::string& dir,
                                                     std::vector<std::string>* errors) {
    std::vector<TReportDefinition> list;
    QDir d(QString::fromStdString(dir));
    for (const QString& name : d.entryList({"*.report.json"}, QDir::Files, QDir::Name)) {
        try {
            list.push_back(LoadReportDefinition(d.filePath(name).toStdString()));
        } catch (const Exception& e) {
            if (errors) errors->push_back(e.Message());
        }
    }
    // Titles compare byte by byte, so capitals come before small letters and accented letters
    // after both.
    std::sort(list.begin(), list.end(), [](const TReportDefinition& a, const TReportDefinition& b) {
        return a.Title < b.Title;
    });
    return list;
}

}  // namespace host
