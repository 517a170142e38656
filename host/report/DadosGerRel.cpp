/*
 * Fills the base report form's list and runs the chosen report to preview, PDF, CSV or print.
 * FormCreate loads the definitions once; the buttons and menu entries go through RunChosen, and
 * RunReport picks by title. Both hand rpddPadrao a definition and a run made by RunFor. Problems
 * met while loading are kept as text in reportsProblem_ and told later, so the form still opens.
 */
#include "DadosGerRel.h"

#include "host/runtime/ClassRegistry.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Events.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

extern const char* const kDadosGerRelForm;

namespace host {

void TfrmDadosGerRel::FormCreate(TObject*) {
    LoadReports();
}

void TfrmDadosGerRel::FormActivate(TObject*) {}

void TfrmDadosGerRel::FormClose(TObject*, TCloseAction& Action) {
    Action = TCloseAction::caFree;
}

void TfrmDadosGerRel::LoadReports() {
    reports_.clear();
    reportsProblem_.clear();
    std::string dir;
    try {
        // A settings error leaves dir empty, which skips loading and gives an empty list with the
        // reason kept.
        dir = TSettings::Path("reports", "dir");
    } catch (const ESettingsError& e) {
        reportsProblem_ = e.Message();
    }
    std::vector<std::string> errors;
    if (!dir.empty()) {
        std::string screen = lblCodTela ? lblCodTela->Caption() : std::string();
        for (auto& r : LoadReportDefinitions(dir, &errors)) {
            // A report that names no screens is listed on every one; otherwise one of its names
            // must equal the caption of lblCodTela. Without that label the screen is empty text.
            bool listed = r.Screens.empty();
            for (const auto& s : r.Screens) listed = listed || s == screen;
            if (listed) reports_.push_back(std::move(r));
        }
        if (reports_.empty())
            reportsProblem_ = "Nenhum relatório desta tela foi encontrado na pasta " + dir +
                              ". Verifique [reports] dir no arquivo de configuração.";
    }
    // Only the first loading error is shown. It can be set even when other reports were listed.
    if (!errors.empty()) reportsProblem_ += (reportsProblem_.empty() ? "" : " ") + errors.front();
    // Titles keep the order of reports_, so an index in the combo box is also an index into
    // reports_. Sorting or filtering just one of them would run the wrong report.
    std::vector<std::string> titles;
    for (const auto& r : reports_) titles.push_back(r.Title);
    cbbReportNames->SetItems(titles);
    if (!titles.empty()) cbbReportNames->SetItemIndex(0);
    // An empty list says why at once, not only when a run is asked for.
    cbbReportNames->SetPlaceholderText(titles.empty() ? "Nenhum relatório encontrado" : "");
    cbbReportNames->SetHint(reportsProblem_);
}

// With duplicate titles the first one runs. Selecting it in the list keeps the form in step with
// what is executed.
bool TfrmDadosGerRel::RunReport(const std::string& title) {
    for (std::size_t i = 0; i < reports_.size(); ++i) {
        if (reports_[i].Title != title) continue;
        cbbReportNames->SetItemIndex(static_cast<int>(i));
        return rpddPadrao->Execute(reports_[i], RunFor(TReportOutput::Preview));
    }
    throw Exception("O relatório \"" + title + "\" não está na lista desta tela." +
                    (reportsProblem_.empty() ? "" : " " + reportsProblem_));
}

TReportRun TfrmDadosGerRel::RunFor(TReportOutput output) const {
    TReportRun run;
    run.Output = output;
    // The lambda keeps the plain pointer, so the message table must outlive the run. Without a
    // table, run.Messages stays as TReportRun sets it.
    if (TMessages* table = msgPadrao)
        run.Messages = [table](const std::string& key) { return table->Msg(key); };
    run.SaveDialog = svdSaveReport;
    return run;
}

void TfrmDadosGerRel::RunChosen(TReportOutput output) {
    int i = cbbReportNames->ItemIndex();
    // Covers an empty list and no selection; the loading problem, if there is one, explains more
    // than asking for a choice.
    if (i < 0 || i >= static_cast<int>(reports_.size())) {
        Dialogs().MessageDlg(
            reportsProblem_.empty() ? "Escolha um relatório na lista." : reportsProblem_,
            TMsgDlgType::mtInformation, {mbOK}, 0);
        return;
    }
    rpddPadrao->Execute(reports_[static_cast<std::size_t>(i)], RunFor(output));
}

void TfrmDadosGerRel::btnVisualizarClick(TObject*) {
    RunChosen(TReportOutput::Preview);
}
void TfrmDadosGerRel::btnSalvarClick(TObject*) {
    // Runs nothing itself: the menu entries choose the output and call RunChosen.
    ppmSalvarRelatorio->Popup(btnSalvar);
}
void TfrmDadosGerRel::mniSalvarPdfClick(TObject*) {
    RunChosen(TReportOutput::Pdf);
}
void TfrmDadosGerRel::mniSalvarCsvClick(TObject*) {
    RunChosen(TReportOutput::Csv);
}
void TfrmDadosGerRel::mniImprimirClick(TObject*) {
    RunChosen(TReportOutput::Print);
}

// Ties the class name to its factory and form text, so it has to run before the form is created by
// name.
void RegisterBaseReportForm() {
    TClassRegistry::Instance().RegisterForm(
        "TfrmDadosGerRel", "TForm", [](TComponent* o) { return new TfrmDadosGerRel(o); },
        kDadosGerRelForm, "DadosGerRel.form");
}

}  // namespace host
