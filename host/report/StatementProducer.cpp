#include "StatementProducer.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "ReportPreview.h"
#include "SaveFolder.h"
#include "Statement.h"
#include "StatementPrinter.h"
#include "StatementRenderer.h"
#include "host/controls/Menus.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "wire/ControlText.h"

namespace host {

namespace {

// One run at a time: while one reads or writes, the window goes on painting but a second
// one would only compete for the same database connection.
struct TRunning {
    static bool& Flag() {
        static bool on = false;
        return on;
    }
    TRunning() { Flag() = true; }
    ~TRunning() { Flag() = false; }
};

// The report's code as a plain file name: it comes from a definition file, and neither a
// folder in it ("../../x", "/etc/x") nor a leading dot may take the files out of the folder
// asked for or hide them.
QString PlainFileName(const std::string& code) {
    QString name;
    for (QChar c : QString::fromStdString(code))
        name += c == u'/' || c == u'\\' || wire::isHiddenControl(c.unicode()) ? u'_' : c;
    while (name.startsWith(u'.')) name.remove(0, 1);
    return name.trimmed().isEmpty() ? QStringLiteral("relatorio") : name;
}

// What a save proposes: the report's code, the branch (the parameter CDFILIAL) and the period
// (the first and the last date parameter), "Ate013-0001-2026-11-01-a-2026-11-30.pdf", so that
// the statements of other filters do not overwrite each other; in the folder of the last save.
std::string ProposedPath(const TReportDefinition& report, const TParams& params,
                         const std::string& ext) {
    QStringList parts{PlainFileName(report.Code)};
    if (const TParam* branch = params.FindParam("CDFILIAL"); branch && !branch->AsString().empty())
        parts << PlainFileName(branch->AsString());
    QStringList dates;
    for (const TReportParam& p : report.Params) {
        const TParam* value = p.Type == "date" ? params.FindParam(p.Name) : nullptr;
        if (value && std::holds_alternative<TDateValue>(value->Value()))
            dates << QString::fromStdString(IsoToTheSecond(value->AsDateTime()).substr(0, 10));
    }
    if (!dates.isEmpty()) parts << dates.front();
    if (dates.size() > 1) parts << QStringLiteral("a") << dates.back();
    const QString name = parts.join(u'-') + u'.' + QString::fromStdString(ext);
    const std::string folder = LastSaveFolder();
    return folder.empty() ? name.toStdString()
                          : QDir(QString::fromStdString(folder)).filePath(name).toStdString();
}

}  // namespace

void ProduceStatement(const TReportDefinition& report, const TParams& params,
                      const TReportRun& run) {
    if (TRunning::Flag()) {
        Dialogs().MessageDlg(
            "Um relatório já está sendo gerado. Aguarde o fim dele ou cancele-o "
            "antes de pedir outro.",
            TMsgDlgType::mtInformation, {mbOK}, 0);
        return;
    }
    TRunning running;
    const TReportOutput output =
        run.SaveDialog || run.Output == TReportOutput::Print ? run.Output : TReportOutput::Preview;
    const bool pdf = output == TReportOutput::Pdf;
    const bool print = output == TReportOutput::Print;
    std::string path;
    if (output != TReportOutput::Preview && !print) {
        TSaveDialog* save = run.SaveDialog;
        const std::string ext = pdf ? "pdf" : "csv";
        save->Filters = {pdf ? "PDF (*.pdf)" : "CSV (*.csv)"};
        save->DefaultExt = ext;
        save->FileName = ProposedPath(report, params, ext);
        if (!save->Execute()) return;
        path = save->FileName;
        if (QFileInfo::exists(QString::fromStdString(path)) &&
            Dialogs().MessageDlg("O arquivo " + path + " já existe. Deseja substituí-lo?",
                                 TMsgDlgType::mtConfirmation, {mbYes, mbNo}, 0) != mrYes)
            return;
    }

    std::unique_ptr<IProgress> window = Dialogs().Progress(report.Title);
    TProgressFn progress = [&](const std::string& text, int done, int total) {
        return window->Update(text, done, total);
    };
    auto statement = std::make_shared<TStatement>();
    if (!RunStatement(report, params, run, progress, *statement)) return;
    if (output == TReportOutput::Preview) {
        window.reset();
        TReportPreview::Open(statement);
        return;
    }
    if (print) {
        // The print dialog comes once the pages are counted, so that it can offer their range;
        // the reading's progress window is gone by then.
        window.reset();
        PrintStatement(TStatementLayout(*statement));
        return;
    }
    bool done = pdf ? WriteStatementPdf(*statement, path, progress)
                    : WriteStatementCsv(*statement, path, progress);
    window.reset();
    if (done)
        RememberSaveFolder(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
    if (done)
        Dialogs().MessageDlg("O relatório \"" + report.Title + "\" foi gravado em " + path + ".",
                             TMsgDlgType::mtInformation, {mbOK}, 0);
}

TStatementFiles WriteStatementFiles(const TReportDefinition& report, const TParams& params,
                                    const std::string& dir, const TReportRun& run) {
    QDir target(QString::fromStdString(dir));
    if (!target.mkpath(QStringLiteral(".")))
        throw Exception("Não foi possível criar a pasta " + dir +
                        " para os relatórios. Indique em --report-out uma pasta que possa ser "
                        "criada e gravada.");
    // A second run of the same report in one session does not overwrite the first one's files.
    static int runs = 0;
    ++runs;
    QString base = PlainFileName(report.Code);
    if (runs > 1) base += QStringLiteral("-%1").arg(runs);
    TStatementFiles files;
    files.Pdf = target.absoluteFilePath(base + QStringLiteral(".pdf")).toStdString();
    files.Csv = target.absoluteFilePath(base + QStringLiteral(".csv")).toStdString();
    files.Printed = target.absoluteFilePath(base + QStringLiteral("-impresso.pdf")).toStdString();
    // A symbolic link already in the folder would take the files elsewhere: refused, not followed
    // (the files are written beside their names and renamed into place, which never follows one).
    for (const std::string* path : {&files.Pdf, &files.Csv, &files.Printed}) {
        struct stat st;
        if (::lstat(QFile::encodeName(QString::fromStdString(*path)).constData(), &st) == 0 &&
            S_ISLNK(st.st_mode))
            throw Exception("O arquivo " + *path +
                            " é um link simbólico, e o relatório não é gravado através de um. "
                            "Apague o link ou indique em --report-out outra pasta.");
    }
    TStatement statement;
    RunStatement(report, params, run, nullptr, statement);
    WriteStatementPdf(statement, files.Pdf, nullptr);
    WriteStatementCsv(statement, files.Csv, nullptr);
    PrintStatementToPdf(statement, files.Printed);
    return files;
}

}  // namespace host
