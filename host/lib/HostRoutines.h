#pragma once
// The host library's small routines that screens call.
#include <string>

#include "host/runtime/DialogService.h"

namespace host {

// Shows text in an error box; with raise true it then ends the running handler with the silent
// exception (it does not return), with false it returns after the box.
void MensErro(const std::string& text, bool raise);
// A message box through the dialog service; the button the user chose.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, const TMsgDlgButtons& buttons,
                        int helpContext);
// True when the text is empty or holds only blanks.
bool EmptyString(const std::string& text);
// A code brought to width characters: blanks around it removed, then zeros added on the left
// ("1" and "01" give "0001" for width 4). A code already as wide or wider is left as it is, and
// a blank one stays empty: there is no code to pad.
std::string Ajusta(const std::string& text, int width);

}  // namespace host
