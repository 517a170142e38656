#pragma once
// The statement on a printer: the print dialog (through the dialog service) and the same pages
// as the preview and the PDF, painted by the same routine.
#include <string>

#include "Statement.h"
#include "StatementRenderer.h"

namespace host {

// Asks for the printer in the print dialog, then prints the layout's pages there (the progress
// window shows only from then on, never over the dialog). False when the dialog was closed
// without printing, or the person cancelled the printing, which a message then tells (with what
// was printed of it). A printer that cannot start or refuses a page is an Exception saying how
// many pages went. Printed into a file, the file is put in place only complete.
bool PrintStatement(const TStatementLayout& layout);

// Prints through the printer path into a PDF file at path, with no dialog (automation's
// --report-out): what a printer would get.
void PrintStatementToPdf(const TStatement& statement, const std::string& path);

}  // namespace host
