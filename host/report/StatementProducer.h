#pragma once
// What the host does with a report once the screen has filled its parameters: the statement
// runs and goes to the preview or to the file the person chose from the base form's menu.
#include <string>

#include "ReportDefinition.h"
#include "ReportRun.h"
#include "host/data/Params.h"

namespace host {

// The producer that the host installs with SetReportProducer: the statement goes where the run
// says, a file asked for through the run's save dialog.
void ProduceStatement(const TReportDefinition& report, const TParams& params,
                      const TReportRun& run);

struct TStatementFiles {
    std::string Pdf, Csv;
    std::string Printed;  // what the printer would get, printed into a PDF file
};
// Runs the statement as RUN reads it (its rows and message table; not its output) and writes
// it as a PDF and a CSV in dir (created when missing), named after the report's code, and
// prints it through the printer path into CODE-impresso.pdf; automation's --report-out.
// Failures are Exceptions.
TStatementFiles WriteStatementFiles(const TReportDefinition& report, const TParams& params,
                                    const std::string& dir, const TReportRun& run = {});

}  // namespace host
