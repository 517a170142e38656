/*
 * Sends a statement's pages to a QPrinter, chosen in the print dialog or fixed to a PDF path. Both
 * ways prepare the printer alike and leave the drawing to PaintStatementPages, whose result or
 * EPagesRefused decides what the person is told. The interactive way keeps a strict order: dialog,
 * redirection to a temporary file if the output is a file, painting, then the rename. Its outcomes
 * are true for complete, false for cancelled, and an Exception for a refusal.
 */
#include "StatementPrinter.h"

#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryFile>
#include <cstdio>
#include <memory>

#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/FileErrors.h"

namespace host {

namespace {

// Called before the dialog, so the choice there starts from A4 portrait.
void SetUp(QPrinter& printer, const TStatement& statement) {
    printer.setDocName(QString::fromStdString(statement.Title));
    printer.setCreator(QStringLiteral("delivery-host"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // The layout keeps its own margins: the page is drawn from the paper's corner, as the PDF.
    printer.setFullPage(true);
}

std::string Pages(int n) {
    return FormatCount(n) + (n == 1 ? " página" : " páginas");
}

// Printing into a file goes to a temporary file beside it, put in its place only complete: a
// cancelled or failed print leaves the folder as it was, an older file of that name included.
class TPrintFile {
  public:
    // Must run after the dialog, when format and file name are settled, and before painting, which
    // opens the output. For a real printer temp_ stays null, and that null is what IsFile and
    // Commit test.
    explicit TPrintFile(QPrinter& printer) {
        if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty())
            return;
        target_ = printer.outputFileName();
        // Same folder as the target, so the rename stays within one file system: "a.pdf" is first
        // written as something like "a.pdf.k3TzQw.pdf".
        temp_ = std::make_unique<QTemporaryFile>(target_ + QStringLiteral(".XXXXXX.pdf"));
        if (!temp_->open())
            throw Exception("Não foi possível gravar o arquivo " + Target() +
                            " da impressão: " + FileErrorText(*temp_) +
                            ". Escolha outra pasta ou outro nome e " + "imprima de novo.");
        // The printer opens the file itself by name; the object still owns that name and deletes
        // it when destroyed.
        temp_->close();
        printer.setOutputFileName(temp_->fileName());
    }
    bool IsFile() const { return temp_ != nullptr; }
    std::string Target() const { return target_.toStdString(); }
    void Commit() {
        if (!temp_) return;
        if (std::rename(QFile::encodeName(temp_->fileName()).constData(),
                        QFile::encodeName(target_).constData()) != 0)
            throw Exception("Não foi possível pôr a impressão no arquivo " + Target() +
                            ". Escolha outra pasta ou outro nome e imprima de novo.");
        // Reached only after the rename worked; when it fails, the exception leaves removal on and
        // the temporary file goes.
        temp_->setAutoRemove(false);
    }

  private:
    QString target_;
    std::unique_ptr<QTemporaryFile> temp_;  // removed with it unless committed
};

}  // namespace

bool PrintStatement(const TStatementLayout& layout) {
    const TStatement& statement = layout.Statement();
    const std::string title = "\"" + statement.Title + "\"";
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, statement);
    if (!Dialogs().PrintDialog({statement.Title, layout.PageCount()}, printer)) return false;
    TPrintFile file(printer);
    // The block below ends the progress window's life before the cancellation message shows.
    TPagesSent sent;
    {
        // Only now, with the printer chosen: nothing stands over the dialog.
        std::unique_ptr<IProgress> window = Dialogs().Progress(statement.Title);
        try {
            sent =
                PaintStatementPages(layout, printer, "Imprimindo",
                                    "Não foi possível começar a impressão do relatório " + title +
                                        ". Verifique a impressora escolhida e tente de novo.",
                                    [&](const std::string& text, int done, int total) {
                                        return window->Update(text, done, total);
                                    });
        } catch (const EPagesRefused& e) {
            const std::string what = file.IsFile() ? "o arquivo " + file.Target() : "a impressora";
            if (e.AtEnd)
                throw Exception(
                    "A impressão do relatório " + title + " não foi concluída: " + what +
                    " não aceitou o trabalho de " + Pages(e.Asked) + ". Verifique " +
                    (file.IsFile() ? "a pasta" : "a impressora") + " e imprima de novo.");
            // Sent counts pages already accepted, so with 3 of 10 sent the text says it stopped at
            // page 4 of 10. Asked covers just the range picked in the dialog.
            throw Exception("A impressão do relatório " + title + " parou na página " +
                            FormatCount(e.Sent + 1) + " de " + FormatCount(e.Asked) + ": " + what +
                            " não a aceitou. " +
                            (file.IsFile() ? std::string("Nada foi gravado")
                                           : Pages(e.Sent) + " foram enviadas") +
                            ". Verifique " + (file.IsFile() ? "a pasta" : "a impressora") +
                            " e imprima de novo.");
        }
    }
    // Complete is set once the painter has ended successfully, so the PDF is whole before it takes
    // the target's name.
    if (sent.Complete) {
        file.Commit();
        return true;
    }
    // Only a cancellation gets here. What remains on paper depends on the output: a file is
    // discarded, a job the printer could abort prints nothing, and otherwise the pages sent, say 5
    // of 12, may still come out.
    std::string told = "A impressão do relatório " + title + " foi cancelada";
    if (file.IsFile())
        told += ": o arquivo " + file.Target() + " não foi gravado.";
    else if (sent.Dropped || sent.Sent == 0)
        told += ": nenhuma página foi impressa.";
    else
        told += " depois de " + FormatCount(sent.Sent) + " de " + Pages(sent.Asked) + ": essas " +
                FormatCount(sent.Sent) +
                " já estavam na impressora e podem sair nela; as demais não serão impressas.";
    Dialogs().MessageDlg(told, TMsgDlgType::mtInformation, {mbOK}, 0);
    return false;
}

void PrintStatementToPdf(const TStatement& statement, const std::string& path) {
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, statement);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    // With no progress function nothing can cancel, so a return means every page was written and
    // the result needs no check; failures leave as exceptions.
    PaintStatementPages(TStatementLayout(statement), printer, "Imprimindo",
                        "Não foi possível gravar o arquivo " + path +
                            " da impressão. Escolha outra pasta e tente de novo.",
                        nullptr);
}

}  // namespace host
