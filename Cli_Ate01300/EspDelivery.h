/*
 * Holds the controls, data sets and handlers of a report filter built on TfrmDadosGerRel. Each of
 * the three choices, branch, airline and delivery, follows one pattern: a code field, a search
 * button whose handlers load the list and copy the chosen row, and a description field cleared
 * when the code changes. The report handler reads the same controls and data sets, so the state of
 * a run lives in the form itself. The globals at the end let the module entry reuse an open
 * screen.
 */
#pragma once
// The delivery statement screen: the filter of the "Espelho do Delivery" report.
#include <string>

#include "host/controls/ExtCtrls.h"
#include "host/controls/StdCtrls.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/ClientDataSet.h"
#include "host/data/DataSource.h"
#include "host/lib/BtnPesquisa.h"
#include "host/lib/DateEditPlus.h"
#include "host/net/NetConnection.h"
#include "host/report/DadosGerRel.h"
#include "host/runtime/Events.h"

namespace ate01300 {

using host::TField;
using host::TObject;

class TfrmEspDelivery : public host::TfrmDadosGerRel {
    HOST_CLASS(TfrmEspDelivery)
  public:
    explicit TfrmEspDelivery(host::TComponent* owner) : TfrmDadosGerRel(owner) {}

    HOST_COMPONENT(host::TDataSource, dtsDelivery);
    HOST_COMPONENT(host::TDataSource, dtsCompanhia);
    HOST_COMPONENT(host::TPanel, Panel1);
    HOST_COMPONENT(host::TEdit, edtSgCia);
    HOST_COMPONENT(host::TLabel, Label1);
    HOST_COMPONENT(host::TLabel, Label2);
    // Start of the period sent with each airline and delivery request; a change here clears the
    // airline.
    HOST_COMPONENT(host::TDateEditPlus, depDataIni);
    HOST_COMPONENT(host::TLabel, Label3);
    HOST_COMPONENT(host::TDateEditPlus, depDataFin);
    HOST_COMPONENT(host::TBtnPesquisa, btpCompanhia);
    // Empty means the airline code has not been resolved since the last change of code or branch.
    HOST_COMPONENT(host::TEdit, edtNmCia);
    HOST_COMPONENT(host::TBtnPesquisa, btpDelivery);
    HOST_COMPONENT(host::TLabel, Label4);
    HOST_COMPONENT(host::TEdit, edtNrDelivery);
    HOST_COMPONENT(host::TPanel, Panel2);
    // Plays the same part for the delivery number: filled means already looked up.
    HOST_COMPONENT(host::TEdit, edtDsDelivery);
    HOST_COMPONENT(host::TPanel, Panel3);
    HOST_COMPONENT(host::TEdit, edtSitDel);
    HOST_COMPONENT(host::TLabel, lblFilial);
    // Disabled while the branch is fixed by ModuFili().
    HOST_COMPONENT(host::TMaskEdit, medFilial);
    HOST_COMPONENT(host::TBtnPesquisa, btnFilial);
    HOST_COMPONENT(host::TEdit, edtNmFilial);
    HOST_COMPONENT(host::TDataSource, dtsFilial);
    // Holds either one branch or the search list, depending on the last CarregaFilial call.
    HOST_COMPONENT(host::TADOIBQuery, qryFilial);
    HOST_COMPONENT(host::TADOIBStringField, qryFilialCDFILIAL);
    HOST_COMPONENT(host::TADOIBStringField, qryFilialNMFILIAL);
    // Reloaded by the exit handler, the search button and CdCiaDoFiltro, so its current row need
    // not match the airline on screen.
    HOST_COMPONENT(host::TClientDataSet, cdsCompanhia);
    HOST_COMPONENT(host::TNetConnection, netEspDelivery);
    // The code the report receives, as opposed to SGCIA, which the user types.
    HOST_COMPONENT(host::TStringField, cdsCompanhiaCDCIA);
    HOST_COMPONENT(host::TStringField, cdsCompanhiaSGCIA);
    HOST_COMPONENT(host::TStringField, cdsCompanhiaNMCIA);
    // Also reloaded by the check before a run, which then reads the situation and number from it.
    HOST_COMPONENT(host::TClientDataSet, cdsDelivery);
    HOST_COMPONENT(host::TStringField, cdsDeliveryNRDELIVERY);
    // Carries a raw code for comparisons and colours; its display text comes from the GetText
    // handler.
    HOST_COMPONENT(host::TStringField, cdsDeliveryIDSITDEL);
    HOST_COMPONENT(host::TStringField, cdsDeliverySGCIA);
    HOST_COMPONENT(host::TStringField, cdsDeliveryNRVOO);
    HOST_COMPONENT(host::TDateTimeField, cdsDeliveryDTEMISDEL);
    HOST_COMPONENT(host::TStringField, cdsDeliverySGTRECHO);
    HOST_COMPONENT(host::TStringField, cdsDeliveryCIA_VOO);

    // Lifecycle.
    HOST_HANDLER(FormCreate)(TObject* Sender);
    HOST_HANDLER(FormClose)(TObject* Sender, host::TCloseAction& Action);
    HOST_HANDLER(netEspDeliveryBeforeConnect)(TObject* Sender);

    // Branch.
    HOST_HANDLER(FormActivate)(TObject* Sender);
    HOST_HANDLER(medFilialChange)(TObject* Sender);
    HOST_HANDLER(medFilialExit)(TObject* Sender);
    HOST_HANDLER(btnFilialBeforePesq)(TObject* Sender, bool& Cancel);
    HOST_HANDLER(btnFilialAfterPesq)(TObject* Sender);
    // Completes the typed branch code and loads its name; required decides whether an empty or
    // unknown branch is an error.
    void Vd_Filial(bool required);

    // Airline.
    HOST_HANDLER(depDataIniDateChange)(TObject* Sender);
    HOST_HANDLER(depDataFinDateChange)(TObject* Sender);
    HOST_HANDLER(edtSgCiaChange)(TObject* Sender);
    HOST_HANDLER(edtSgCiaExit)(TObject* Sender);
    HOST_HANDLER(btpCompanhiaBeforePesq)(TObject* Sender, bool& Cancel);
    HOST_HANDLER(btpCompanhiaAfterPesq)(TObject* Sender);

    // Delivery.
    HOST_HANDLER(edtNrDeliveryChange)(TObject* Sender);
    HOST_HANDLER(edtNrDeliveryExit)(TObject* Sender);
    HOST_HANDLER(btpDeliveryBeforePesq)(TObject* Sender, bool& Cancel);
    HOST_HANDLER(btpDeliveryAfterPesq)(TObject* Sender);
    HOST_HANDLER(cdsDeliveryIDSITDELGetText)(TField* Sender, std::string& Text, bool DisplayText);

    // Report.
    HOST_HANDLER(rpddPadraoBeforeGetQueryParams)(host::TParams& Params, bool& Cancel);
    HOST_HANDLER(depDataIniExit)(TObject* Sender);
    HOST_HANDLER(depDataFinExit)(TObject* Sender);

  private:
    void CarregaFilial(const std::string& cdFilial, const std::string& todas);
    void MostraFilialAtual();
    // Puts the focus on campo and shows the message stored under chave.
    void Rejeita(host::TWinControl* campo, const std::string& chave);
    host::TServerReply GetCompanhia(const std::string& sgCia);
    host::TServerReply GetDelivery(const std::string& sgCia, const std::string& nrDelivery);
    // Expects a filled airline field; may call the server and replace the rows of cdsCompanhia.
    std::string CdCiaDoFiltro();
};

// The current screen; set by the form factory before the screen's creation handler runs and
// replaced by the next creation.
extern TfrmEspDelivery* frmEspDelivery;
// A screen has been created and not closed since.
extern bool boStCriado;
// The branch has been filled in once for this screen.
extern bool boActive;

}  // namespace ate01300
