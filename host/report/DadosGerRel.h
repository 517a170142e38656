#pragma once
// The base report form: the report list, the buttons that run the chosen report, the message
// table and the report dialog. Screens derive from it and answer the dialog's parameter event.
#include <vector>

#include "ReportDefinition.h"
#include "ReportDesignerDialog.h"
#include "host/controls/ExtCtrls.h"
#include "host/controls/Form.h"
#include "host/controls/Menus.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/Messages.h"
#include "host/runtime/Events.h"

namespace host {

class TfrmDadosGerRel : public TForm {
    HOST_CLASS(TfrmDadosGerRel)
  public:
    explicit TfrmDadosGerRel(TComponent* owner) : TForm(owner) {}

    HOST_COMPONENT(TLabel, lblCodTela);
    HOST_COMPONENT(TGroupBox, grbDadosRel);
    HOST_COMPONENT(TBevel, bvlSeparator);
    HOST_COMPONENT(TPanel, panRelat);
    HOST_COMPONENT(TLabel, lblRelat);
    HOST_COMPONENT(TComboBox, cbbReportNames);
    HOST_COMPONENT(TPanel, panMenu);
    HOST_COMPONENT(TLabel, lblCodRel);
    HOST_COMPONENT(TButton, btnVisualizar);
    HOST_COMPONENT(TButton, btnSalvar);
    HOST_COMPONENT(TMessages, msgPadrao);
    HOST_COMPONENT(TReportDesignerDialog, rpddPadrao);
    HOST_COMPONENT(TSaveDialog, svdSaveReport);
    HOST_COMPONENT(TPopupMenu, ppmSalvarRelatorio);

    // The hooks that a derived form's operations of the same names replace and call.
    HOST_HANDLER(FormCreate)(TObject* Sender);
    HOST_HANDLER(FormActivate)(TObject* Sender);
    HOST_HANDLER(FormClose)(TObject* Sender, TCloseAction& Action);

    // Chooses the report of that title in the list and runs it, as a person would.
    bool RunReport(const std::string& title);
    const std::vector<TReportDefinition>& Reports() const { return reports_; }

    HOST_HANDLER(btnVisualizarClick)(TObject* Sender);
    HOST_HANDLER(btnSalvarClick)(TObject* Sender);
    HOST_HANDLER(mniSalvarPdfClick)(TObject* Sender);
    HOST_HANDLER(mniSalvarCsvClick)(TObject* Sender);
    HOST_HANDLER(mniImprimirClick)(TObject* Sender);

    // What a run of this form's reports is given: OUTPUT, the form's message table and save
    // dialog, the rows where the desk's sign-in chose.
    TReportRun RunFor(TReportOutput output) const;

  private:
    void LoadReports();
    void RunChosen(TReportOutput output);
    std::vector<TReportDefinition> reports_;
    std::string reportsProblem_;
};

void RegisterBaseReportForm();

}  // namespace host
