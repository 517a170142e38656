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

namespace host {

class TfrmDadosGerRel : public TForm {
    HOST_CLASS(TfrmDadosGerRel)
  public:
    explicit TfrmDadosGerRel(TComponent* owner) : TForm(owner) {}

    TLabel* lblCodTela = nullptr;
    TGroupBox* grbDadosRel = nullptr;
    TBevel* bvlSeparator = nullptr;
    TPanel* panRelat = nullptr;
    TLabel* lblRelat = nullptr;
    TComboBox* cbbReportNames = nullptr;
    TPanel* panMenu = nullptr;
    TLabel* lblCodRel = nullptr;
    TButton* btnVisualizar = nullptr;
    TButton* btnSalvar = nullptr;
    TMessages* msgPadrao = nullptr;
    TReportDesignerDialog* rpddPadrao = nullptr;
    TSaveDialog* svdSaveReport = nullptr;
    TPopupMenu* ppmSalvarRelatorio = nullptr;

    // The hooks that a derived form's operations of the same names replace and call.
    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);

    // Chooses the report of that title in the list and runs it, as a person would.
    bool RunReport(const std::string& title);
    const std::vector<TReportDefinition>& Reports() const { return reports_; }

    void PublishHandlers(THandlerTable& t) override;
    void PublishComponents(TComponentBinder& b) override;

    void btnVisualizarClick(TObject* Sender);
    void btnSalvarClick(TObject* Sender);
    void mniSalvarPdfClick(TObject* Sender);
    void mniSalvarCsvClick(TObject* Sender);
    void mniImprimirClick(TObject* Sender);

    // Where the run going on sends its statement: the preview, a file the person chooses, or
    // the printer.
    enum class TOutput { Preview, Pdf, Csv, Print };
    TOutput Output() const { return output_; }

  private:
    void LoadReports();
    void RunChosen(TOutput output);
    TOutput output_ = TOutput::Preview;
    std::vector<TReportDefinition> reports_;
    std::string reportsProblem_;
};

void RegisterBaseReportForm();

}  // namespace host
