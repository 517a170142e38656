#pragma once
// The statement on a printer: the print dialog (through the dialog service) and the same pages
// as the PDF, painted by the same routine.
#include <string>

#include "Statement.h"

namespace host {

// Asks for the printer in the print dialog and prints the statement there. False when the
// dialog was closed without printing or progress cancelled; a printer that cannot start is an
// Exception.
bool PrintStatement(const TStatement& statement, const TProgressFn& progress);

// Prints through the printer path into a PDF file at path, with no dialog (automation's
// --report-out): what a printer would get.
void PrintStatementToPdf(const TStatement& statement, const std::string& path);

}  // namespace host
