// The module: its entries, its state, and its registration with the host's run-time.
#include "Pkg_Ate01300.h"

#include "Cli_Ate01300/EspDelivery.h"
#include "host/app/Application.h"
#include "host/runtime/ClassRegistry.h"

extern const char* const kEspDeliveryForm;

namespace ate01300 {

using namespace host;

void CriaEspDelivery() {
    Screen->SetCursor(crHourGlass);
    try {
        if (!boStCriado) {
            Application->CreateForm("TfrmEspDelivery", frmEspDelivery);
            boStCriado = true;
        }
        frmEspDelivery->Show();
        frmEspDelivery->SetWindowState(TWindowState::wsNormal);
    } catch (...) {
        Screen->SetCursor(crDefault);
        throw;
    }
    Screen->SetCursor(crDefault);
}

namespace {
// Registers the screen's class and description when the module is loaded and withdraws them
// when it is unloaded; a screen still open is neither closed nor freed.
struct TModuleRegistration {
    TModuleRegistration() {
        boStCriado = false;
        TClassRegistry::Instance().RegisterForm(
            "TfrmEspDelivery", "TfrmDadosGerRel",
            [](TComponent* o) { return new TfrmEspDelivery(o); }, kEspDeliveryForm,
            "EspDelivery.form");
    }
    ~TModuleRegistration() { TClassRegistry::Instance().Unregister("TfrmEspDelivery"); }
};
const TModuleRegistration registration;
}  // namespace

}  // namespace ate01300

extern "C" {
__attribute__((visibility("default"))) void IniProc() {
    ate01300::CriaEspDelivery();
}
__attribute__((visibility("default"))) void CriaEspDelivery() {
    ate01300::CriaEspDelivery();
}
}
