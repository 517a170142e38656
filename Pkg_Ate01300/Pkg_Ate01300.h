#pragma once
// The module's state, living as long as the module is loaded, and its entries.

namespace ate01300 {

class TfrmEspDelivery;

// The current screen; set by the form factory before the screen's creation handler runs and
// replaced by the next creation.
extern TfrmEspDelivery* frmEspDelivery;
// A screen has been created and not closed since.
extern bool boStCriado;
// The branch has been filled in once for this screen.
extern bool boActive;

void CriaEspDelivery();

}  // namespace ate01300

extern "C" {
void IniProc();
void CriaEspDelivery();
}
