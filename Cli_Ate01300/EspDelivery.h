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

namespace ate01300 {

using host::TObject;

class TfrmEspDelivery : public host::TfrmDadosGerRel {
    HOST_CLASS(TfrmEspDelivery)
  public:
    explicit TfrmEspDelivery(host::TComponent* owner) : TfrmDadosGerRel(owner) {}

    host::TDataSource* dtsDelivery = nullptr;
    host::TDataSource* dtsCompanhia = nullptr;
    host::TPanel* Panel1 = nullptr;
    host::TEdit* edtSgCia = nullptr;
    host::TLabel* Label1 = nullptr;
    host::TLabel* Label2 = nullptr;
    host::TDateEditPlus* depDataIni = nullptr;
    host::TLabel* Label3 = nullptr;
    host::TDateEditPlus* depDataFin = nullptr;
    host::TBtnPesquisa* btpCompanhia = nullptr;
    host::TEdit* edtNmCia = nullptr;
    host::TBtnPesquisa* btpDelivery = nullptr;
    host::TLabel* Label4 = nullptr;
    host::TEdit* edtNrDelivery = nullptr;
    host::TPanel* Panel2 = nullptr;
    host::TEdit* edtDsDelivery = nullptr;
    host::TPanel* Panel3 = nullptr;
    host::TEdit* edtSitDel = nullptr;
    host::TLabel* lblFilial = nullptr;
    host::TMaskEdit* medFilial = nullptr;
    host::TBtnPesquisa* btnFilial = nullptr;
    host::TEdit* edtNmFilial = nullptr;
    host::TDataSource* dtsFilial = nullptr;
    host::TADOIBQuery* qryFilial = nullptr;
    host::TADOIBStringField* qryFilialCDFILIAL = nullptr;
    host::TADOIBStringField* qryFilialNMFILIAL = nullptr;
    host::TClientDataSet* cdsCompanhia = nullptr;
    host::TNetConnection* netEspDelivery = nullptr;
    host::TStringField* cdsCompanhiaCDCIA = nullptr;
    host::TStringField* cdsCompanhiaSGCIA = nullptr;
    host::TStringField* cdsCompanhiaNMCIA = nullptr;
    host::TClientDataSet* cdsDelivery = nullptr;
    host::TStringField* cdsDeliveryNRDELIVERY = nullptr;
    host::TStringField* cdsDeliveryIDSITDEL = nullptr;
    host::TStringField* cdsDeliverySGCIA = nullptr;
    host::TStringField* cdsDeliveryNRVOO = nullptr;
    host::TDateTimeField* cdsDeliveryDTEMISDEL = nullptr;
    host::TStringField* cdsDeliverySGTRECHO = nullptr;
    host::TStringField* cdsDeliveryCIA_VOO = nullptr;

    // Lifecycle.
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, host::TCloseAction& Action);
    void netEspDeliveryBeforeConnect(TObject* Sender);

    // Branch.
    void FormActivate(TObject* Sender);
    void medFilialChange(TObject* Sender);
    void medFilialExit(TObject* Sender);
    void btnFilialBeforePesq(TObject* Sender, bool& Cancel);
    void btnFilialAfterPesq(TObject* Sender);
    void Vd_Filial(bool required);

    // Airline.
    void depDataIniDateChange(TObject* Sender);
    void depDataFinDateChange(TObject* Sender);
    void edtSgCiaChange(TObject* Sender);
    void edtSgCiaExit(TObject* Sender);
    void btpCompanhiaBeforePesq(TObject* Sender, bool& Cancel);
    void btpCompanhiaAfterPesq(TObject* Sender);

    // Delivery.
    void edtNrDeliveryChange(TObject* Sender);
    void edtNrDeliveryExit(TObject* Sender);
    void btpDeliveryBeforePesq(TObject* Sender, bool& Cancel);
    void btpDeliveryAfterPesq(TObject* Sender);
    void cdsDeliveryIDSITDELGetText(host::TField* Sender, std::string& Text, bool DisplayText);

    // Report.
    void rpddPadraoBeforeGetQueryParams(host::TParams& Params, bool& Cancel);
    void depDataIniExit(TObject* Sender);
    void depDataFinExit(TObject* Sender);

    void PublishHandlers(host::THandlerTable& t) override;
    void PublishComponents(host::TComponentBinder& b) override;

  private:
    void CarregaFilial(const std::string& cdFilial, const std::string& todas);
    void MostraFilialAtual();
    void Rejeita(host::TWinControl* campo, const std::string& chave);
    host::TServerReply GetCompanhia(const std::string& sgCia);
    host::TServerReply GetDelivery(const std::string& sgCia, const std::string& nrDelivery);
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
