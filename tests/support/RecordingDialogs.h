#pragma once
// A dialog service for the tests of the screen: it answers every message box with its default
// button, closes lists and the save dialog without a choice, and records what it was asked to
// show with the state of the busy animation and the cursor at that moment.
#include <string>
#include <vector>

#include "host/runtime/DialogService.h"
#include "host/runtime/Types.h"

namespace testsupport {

struct Shown {
    std::string kind;  // "exception" or the message box's type ("error", "confirmation", ...)
    std::string text;
    host::TMsgDlgButtons buttons;
    int helpContext = 0;
    bool busy = false;  // whether the busy animation ran when it was shown
    host::TCursor cursor = host::crDefault;
};

class RecordingDialogs : public host::IDialogService {
  public:
    std::vector<Shown> shown;
    host::TModalResult MessageDlg(const std::string& text, host::TMsgDlgType type,
                                  const host::TMsgDlgButtons& buttons, int helpContext) override;
    int Lookup(const host::TLookupRequest&) override { return -1; }
    std::string SaveFileName(const host::TSaveRequest&) override { return {}; }
    void ShowException(const std::string& message) override;
};

}  // namespace testsupport
