#pragma once
// What one run of a report needs from the form that asks for it, handed down to whatever
// produces the statement: where it goes, the screen's texts, the dialog that asks for a file,
// and where the rows come from.
#include <functional>
#include <memory>
#include <string>

#include "ReportDefinition.h"
#include "StatementRows.h"
#include "host/data/Params.h"

namespace host {

class TSaveDialog;

// The screen's message table; an empty answer means the key is not there.
using TMessageLookup = std::function<std::string(const std::string& key)>;
// The rows of a report's query with these parameters.
using TRowSource =
    std::function<std::unique_ptr<IStatementRows>(const TReportDefinition&, const TParams&)>;

// The preview, a file the person chooses, or the printer.
enum class TReportOutput { Preview, Pdf, Csv, Print };

struct TReportRun {
    TReportOutput Output = TReportOutput::Preview;
    TMessageLookup Messages;            // none: the definition's own texts
    TSaveDialog* SaveDialog = nullptr;  // asks for the file of Pdf and Csv
    TRowSource Rows = StatementRows;    // by default as the desk's sign-in chose
};

}  // namespace host
