#pragma once
// The module's state, living as long as the module is loaded, and its entries.

namespace ate01300 {

void CriaEspDelivery();

}  // namespace ate01300

extern "C" {
void IniProc();
void CriaEspDelivery();
}
