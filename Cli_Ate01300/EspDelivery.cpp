/*
 * Runs the filter of a delivery report: the user picks a period, a branch, an airline and a
 * delivery, and the accepted values become the report's parameters. Branches come from a query on
 * the form, airlines and deliveries from calls through netEspDelivery, which FormCreate connects
 * and FormClose disconnects. Change handlers clear what depended on the edited field, and exit
 * handlers take an empty name or description as the sign that a lookup is due, so a code must be
 * written before its description. rpddPadraoBeforeGetQueryParams checks the filter again before a
 * run.
 */
#include "EspDelivery.h"

#include "host/data/CheckResultServ.h"
#include "host/lib/HostRoutines.h"
#include "host/lib/ShowAvi.h"
#include "host/lib/UserContext.h"
#include "host/report/ReportDesignerDialog.h"
#include "host/runtime/Events.h"
#include "host/runtime/Exceptions.h"

namespace ate01300 {

using namespace host;

TfrmEspDelivery* frmEspDelivery = nullptr;
bool boStCriado = false;
bool boActive = false;

// --- lifecycle ---------------------------------------------------------------------------------

void TfrmEspDelivery::FormCreate(TObject* Sender) {
    TfrmDadosGerRel::FormCreate(Sender);
    boActive = false;
    ActiveShowAvi(frmEspDelivery, TShowAvi::saConectando);
    try {
        netEspDelivery->SetConnected(true);
    } catch (...) {
        // The display raised above must come down on failure too, before the exception goes on.
        DeactiveShowAvi();
        throw;
    }
    DeactiveShowAvi();
}

void TfrmEspDelivery::FormClose(TObject* Sender, TCloseAction& Action) {
    // With the flag down, the next CriaEspDelivery builds a new form instead of showing this
    // closed one.
    boStCriado = false;
    netEspDelivery->SetConnected(false);
    TfrmDadosGerRel::FormClose(Sender, Action);
}

void TfrmEspDelivery::netEspDeliveryBeforeConnect(TObject*) {
    netEspDelivery->SetHost(WebURL());
    netEspDelivery->SetPort(WebPort());
}

// --- branch ------------------------------------------------------------------------------------

void TfrmEspDelivery::CarregaFilial(const std::string& cdFilial, const std::string& todas) {
    // A branch code with an empty second argument fetches that branch; an empty code with "T"
    // loads the search list. Closing first makes Open run the query with the new values.
    qryFilial->Close();
    qryFilial->ParamByName("P_TCDFILIAL")->SetAsString(todas);
    qryFilial->ParamByName("P_CDFILIAL")->SetAsString(cdFilial);
    qryFilial->Open();
}

// The code first, then the name: writing the code raises the field's change handler, which
// clears the name.
void TfrmEspDelivery::MostraFilialAtual() {
    medFilial->SetText(qryFilialCDFILIAL->AsString());
    edtNmFilial->SetText(qryFilialNMFILIAL->AsString());
}

// When ModuFili() holds, the branch is fixed to FiliProc() and reloaded at each activation.
// Otherwise it is only prefilled the first time, so coming back to the window keeps the user's
// choice.
void TfrmEspDelivery::FormActivate(TObject* Sender) {
    TfrmDadosGerRel::FormActivate(Sender);
    Repaint();
    if (ModuFili()) {
        lblFilial->SetEnabled(false);
        medFilial->SetEnabled(false);
        btnFilial->SetEnabled(false);
        CarregaFilial(FiliProc(), "");
        MostraFilialAtual();
    } else {
        lblFilial->SetEnabled(true);
        medFilial->SetEnabled(true);
        btnFilial->SetEnabled(true);
        if (!boActive) {
            CarregaFilial(FiliProc(), "");
            MostraFilialAtual();
            boActive = true;
        }
    }
}

// The airline was looked up for the old branch: clearing its name makes edtSgCiaExit ask again.
void TfrmEspDelivery::medFilialChange(TObject*) {
    edtNmFilial->Clear();
    edtNmCia->Clear();
    if (!EmptyString(edtSgCia->Text())) edtNrDelivery->Clear();
}

void TfrmEspDelivery::medFilialExit(TObject*) {
    Vd_Filial(false);
}

void TfrmEspDelivery::btnFilialBeforePesq(TObject*, bool&) {
    CarregaFilial("", "T");
}

void TfrmEspDelivery::btnFilialAfterPesq(TObject*) {
    MostraFilialAtual();
}

// With required false, as on leaving the field, an empty or unknown branch raises no message; the
// report run passes true and is refused in both cases.
void TfrmEspDelivery::Vd_Filial(bool required) {
    try {
        if (EmptyString(medFilial->Text())) {
            if (required) MensErro(msgPadrao->Msg("FILIAL_ni"), true);
            return;
        }
        // Writing the adjusted code can clear the name through medFilialChange, so the name is
        // written last.
        medFilial->SetText(Ajusta(medFilial->Text(), 4));
        CarregaFilial(medFilial->Text(), "");
        if (required && qryFilial->IsEmpty()) MensErro(msgPadrao->Msg("FILIAL_nc"), true);
        edtNmFilial->SetText(qryFilialNMFILIAL->AsString());
    } catch (...) {
        // In locked mode the field is disabled: the focus stays where it is.
        medFilial->SetFocus();
        throw;
    }
}

// --- airline -----------------------------------------------------------------------------------

TServerReply TfrmEspDelivery::GetCompanhia(const std::string& sgCia) {
    // The arguments go by position, and branch and dates are read from the screen at the moment of
    // the call.
    return netEspDelivery->AppServer().Call(
        "GetCompanhia", {sgCia, medFilial->Text(), TDateValue{depDataIni->GetDate()},
                         TDateValue{depDataFin->GetDate()}});
}

// The airline lookup depends on the period, so a new date drops the chosen airline.
void TfrmEspDelivery::depDataIniDateChange(TObject*) {
    if (EmptyString(edtSgCia->Text())) return;
    edtSgCia->Clear();
}

void TfrmEspDelivery::depDataFinDateChange(TObject*) {
    if (EmptyString(edtSgCia->Text())) return;
    edtSgCia->Clear();
}

void TfrmEspDelivery::edtSgCiaChange(TObject*) {
    edtNmCia->Clear();
    if (!EmptyString(edtSgCia->Text())) edtNrDelivery->Clear();
}

// A name still present means the code was already resolved, because edtSgCiaChange clears it on
// each edit; the server is then not asked again.
void TfrmEspDelivery::edtSgCiaExit(TObject*) {
    if (EmptyString(edtSgCia->Text())) return;
    if (!EmptyString(edtNmCia->Text())) return;
    cdsCompanhia->LoadFromPacket(CheckResultServ(GetCompanhia(edtSgCia->Text()), true, 0));
    if (cdsCompanhia->IsEmpty()) {
        // The focus moves first because MensErro is expected to leave by exception.
        edtSgCia->SetFocus();
        MensErro(msgPadrao->Msg("Cia_Inv"), true);
    }
    btpCompanhiaAfterPesq(btpCompanhia);
}

void TfrmEspDelivery::btpCompanhiaBeforePesq(TObject*, bool&) {
    // An empty code asks for the list instead of one airline.
    cdsCompanhia->LoadFromPacket(CheckResultServ(GetCompanhia(""), true, 0));
}

void TfrmEspDelivery::btpCompanhiaAfterPesq(TObject*) {
    edtSgCia->SetText(cdsCompanhiaSGCIA->AsString());
    edtNmCia->SetText(cdsCompanhiaNMCIA->AsString());
}

// --- delivery ----------------------------------------------------------------------------------

TServerReply TfrmEspDelivery::GetDelivery(const std::string& sgCia, const std::string& nrDelivery) {
    return netEspDelivery->AppServer().Call(
        "GetDelivery", {sgCia, medFilial->Text(), nrDelivery, TDateValue{depDataIni->GetDate()},
                        TDateValue{depDataFin->GetDate()}});
}

// Emptying the description also tells edtNrDeliveryExit that the number needs a new lookup.
void TfrmEspDelivery::edtNrDeliveryChange(TObject*) {
    edtSitDel->Clear();
    edtDsDelivery->Clear();
    edtSitDel->SetFontColor(clBlack);
    edtNrDelivery->SetFontColor(clBlack);
    edtDsDelivery->SetFontColor(clBlack);
}

void TfrmEspDelivery::edtNrDeliveryExit(TObject*) {
    if (EmptyString(edtNrDelivery->Text())) return;
    if (!EmptyString(edtDsDelivery->Text())) return;
    cdsDelivery->LoadFromPacket(
        CheckResultServ(GetDelivery(edtSgCia->Text(), edtNrDelivery->Text()), true, 0));
    if (cdsDelivery->IsEmpty()) {
        edtNrDelivery->SetFocus();
        MensErro(msgPadrao->Msg("Deliv_Inv"), true);
    }
    btpDeliveryAfterPesq(btpDelivery);
}

void TfrmEspDelivery::btpDeliveryBeforePesq(TObject*, bool&) {
    cdsDelivery->LoadFromPacket(CheckResultServ(GetDelivery(edtSgCia->Text(), ""), true, 0));
}

// The number goes first, since its change handler clears the other two fields and turns all three
// black; the colours go last. Situation "3" ends in red, while "9" takes the default branch and
// stays black.
void TfrmEspDelivery::btpDeliveryAfterPesq(TObject*) {
    edtNrDelivery->SetText(cdsDeliveryNRDELIVERY->AsString());
    // Text() gives the wording made by cdsDeliveryIDSITDELGetText, whereas AsInteger below reads
    // the raw code.
    edtSitDel->SetText(cdsDeliveryIDSITDEL->Text());
    edtDsDelivery->SetText(cdsDeliveryCIA_VOO->AsString());
    int situacao = 0;
    try {
        situacao = cdsDeliveryIDSITDEL->AsInteger();
    } catch (const EConvertError&) {
        // A situation that is not a whole number sets no colour, as any unknown number.
    }
    TColor cor;
    switch (situacao) {
        case 1:
            cor = clBlue;
            break;
        case 2:
            cor = clMaroon;
            break;
        case 3:
            cor = clRed;
            break;
        default:
            return;
    }
    edtSitDel->SetFontColor(cor);
    edtNrDelivery->SetFontColor(cor);
    edtDsDelivery->SetFontColor(cor);
}

void TfrmEspDelivery::cdsDeliveryIDSITDELGetText(TField*, std::string& Text, bool) {
    // The raw code forms the message key, so "3" looks up "Sit3". AsString is used because Text()
    // would come back to this handler.
    Text = msgPadrao->Msg("Sit" + cdsDeliveryIDSITDEL->AsString());
}

// --- report ------------------------------------------------------------------------------------

void TfrmEspDelivery::depDataIniExit(TObject*) {
    depDataIni->CheckValidDate();
}

void TfrmEspDelivery::depDataFinExit(TObject*) {
    depDataFin->CheckValidDate();
}

// Callers have no return after this call: they count on MensErro leaving by exception.
void TfrmEspDelivery::Rejeita(TWinControl* campo, const std::string& chave) {
    campo->SetFocus();
    MensErro(msgPadrao->Msg(chave), true);
}

// Searches the loaded rows before asking the server. If the airline is in row 2 while row 3 is
// current, row 2's CDCIA is returned and row 3 is current again.
std::string TfrmEspDelivery::CdCiaDoFiltro() {
    // The airline the filter shows, not whatever row a list left current.
    const std::string sgCia = edtSgCia->Text();
    int atual = cdsCompanhia->RecNo();
    for (int r = 1; r <= cdsCompanhia->RecordCount(); ++r) {
        cdsCompanhia->SetRecNo(r);
        if (cdsCompanhiaSGCIA->AsString() == sgCia) {
            // Copied before the cursor moves, because the field reads the current row.
            std::string cdCia = cdsCompanhiaCDCIA->AsString();
            cdsCompanhia->SetRecNo(atual);
            return cdCia;
        }
    }
    if (atual > 0) cdsCompanhia->SetRecNo(atual);
    // This replaces the loaded airline rows, so the old position no longer applies.
    cdsCompanhia->LoadFromPacket(CheckResultServ(GetCompanhia(sgCia), true, 0));
    if (cdsCompanhia->IsEmpty()) Rejeita(edtSgCia, "Cia_Inv");
    return cdsCompanhiaCDCIA->AsString();
}

// Refuses a run in two ways: a bad filter goes through an exception, and a filter with nothing to
// print sets Cancel after a message. The local date checks come before the server is asked; equal
// dates pass.
void TfrmEspDelivery::rpddPadraoBeforeGetQueryParams(TParams& Params, bool& Cancel) {
    // 1. Initial date.
    depDataIni->CheckValidDate();
    if (EmptyString(depDataIni->Text())) Rejeita(depDataIni, "DtIni_Deve");
    // 2. Final date.
    depDataFin->CheckValidDate();
    if (EmptyString(depDataFin->Text())) Rejeita(depDataFin, "DtFin_Deve");
    // 3. Order of the dates.
    if (depDataFin->GetDate() < depDataIni->GetDate()) Rejeita(depDataIni, "DtIni_>_DtFin");
    // 4. Branch.
    Vd_Filial(true);
    // 5. Pre-check with the server.
    cdsDelivery->LoadFromPacket(
        CheckResultServ(GetDelivery(edtSgCia->Text(), edtNrDelivery->Text()), true, 0));
    // 6. No data.
    if (cdsDelivery->IsEmpty()) {
        MessageDlg(msgPadrao->Msg("Nao_dados"), TMsgDlgType::mtConfirmation, {mbOK}, 0);
        Cancel = true;
        return;
    }
    // 7. Cancelled delivery.
    if (!edtNrDelivery->Text().empty() && cdsDeliveryIDSITDEL->AsString() == "3") {
        // Situation 3 stops the run only when a delivery number was given; without one, the first
        // row's situation is not tested.
        edtNrDelivery->SetFocus();
        MessageDlg(msgPadrao->Msg("Nao_dados"), TMsgDlgType::mtConfirmation, {mbOK}, 0);
        Cancel = true;
        return;
    }
    // 8. Parameters. The airline's internal code is settled first: when it cannot be found the
    // run is refused before any parameter is set.
    std::string cdCia = "T";
    // A report without a CDCIA parameter costs no lookup, and an empty airline is sent as "T".
    if (ExistParam(Params, "CDCIA") && !EmptyString(edtSgCia->Text())) cdCia = CdCiaDoFiltro();
    // Reports may declare only some of these parameters, so each is tested before it is set.
    if (ExistParam(Params, "DATAINI"))
        Params.ParamByName("DATAINI")->SetAsDate(depDataIni->GetDate());
    if (ExistParam(Params, "DATAFIN"))
        Params.ParamByName("DATAFIN")->SetAsDate(depDataFin->GetDate());
    if (ExistParam(Params, "CDFILIAL"))
        Params.ParamByName("CDFILIAL")->SetAsString(medFilial->Text());
    if (ExistParam(Params, "CDCIA")) Params.ParamByName("CDCIA")->SetAsString(cdCia);
    // The number comes from the row the pre-check has just loaded, not from the typed text; an
    // empty field becomes "T".
    if (ExistParam(Params, "DELIVERY"))
        Params.ParamByName("DELIVERY")
            ->SetAsString(EmptyString(edtNrDelivery->Text()) ? "T"
                                                             : cdsDeliveryNRDELIVERY->AsString());
}

}  // namespace ate01300
