/*
 * Turns each message box or exception into an entry at the end of shown and returns at once, so no
 * test waits for a user. The animation and the cursor are read during the call, before the caller
 * can change them.
 */
#include "RecordingDialogs.h"

#include "host/app/Application.h"
#include "host/lib/ShowAvi.h"

namespace testsupport {

host::TModalResult RecordingDialogs::MessageDlg(const std::string& text, host::TMsgDlgType type,
                                                const host::TMsgDlgButtons& buttons,
                                                int helpContext) {
    shown.push_back({host::MsgDlgTypeName(type), text, buttons, helpContext, host::ShowAviRunning(),
                     host::Screen ? host::Screen->Cursor() : 0});
    // The same result whatever buttons were asked for.
    return host::mrOk;
}

void RecordingDialogs::ShowException(const std::string& message) {
    shown.push_back({"exception",
                     message,
                     {},
                     0,
                     host::ShowAviRunning(),
                     host::Screen ? host::Screen->Cursor() : 0});
}

}  // namespace testsupport
