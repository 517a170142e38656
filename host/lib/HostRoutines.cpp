/*
 * Small helpers over the dialog service and the text functions; they keep no state of their own.
 */
#include "HostRoutines.h"

#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"

namespace host {

void MensErro(const std::string& text, bool raise) {
    Dialogs().MessageDlg(text, TMsgDlgType::mtError, {mbOK}, 0);
    if (raise) throw EAbort();
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, const TMsgDlgButtons& buttons,
                        int helpContext) {
    return Dialogs().MessageDlg(text, type, buttons, helpContext);
}

bool EmptyString(const std::string& text) {
    return Trim(text).empty();
}

// Blanks are trimmed before measuring, so " 7 " at width 4 has length 1 and gets three zeros:
// "0007".
std::string Ajusta(const std::string& text, int width) {
    std::string t = Trim(text);
    std::size_t n = CharLength(t);
    // A width of zero or less must leave here, because the cast to an unsigned size would turn a
    // negative one into a huge count.
    if (n == 0 || width <= 0 || n >= static_cast<std::size_t>(width)) return t;
    return std::string(static_cast<std::size_t>(width) - n, '0') + t;
}

}  // namespace host
