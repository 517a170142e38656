#include "StatementPrinter.h"

#include <QPrinter>

#include "StatementRenderer.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"

namespace host {

namespace {

void SetUp(QPrinter& printer, const TStatement& statement) {
    printer.setDocName(QString::fromStdString(statement.Title));
    printer.setCreator(QStringLiteral("delivery-host"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // The layout keeps its own margins: the page is drawn from the paper's corner, as the PDF.
    printer.setFullPage(true);
}

}  // namespace

bool PrintStatement(const TStatement& statement, const TProgressFn& progress) {
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, statement);
    TStatementLayout layout(statement);
    if (!Dialogs().PrintDialog({statement.Title, layout.PageCount()}, printer)) return false;
    return PaintStatementPages(layout, printer, "Imprimindo",
                               "Não foi possível começar a impressão do relatório \"" +
                                   statement.Title +
                                   "\". Verifique a impressora escolhida e tente de novo.",
                               progress);
}

void PrintStatementToPdf(const TStatement& statement, const std::string& path) {
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, statement);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    PaintStatementPages(TStatementLayout(statement), printer, "Imprimindo",
                        "Não foi possível gravar o arquivo " + path +
                            " da impressão. Escolha outra pasta e tente de novo.",
                        nullptr);
}

}  // namespace host
