/*
 * Declares the dialog service's Qt implementation, which keeps no state between calls: each call
 * builds its own window, and apart from Progress it returns only once that window has closed.
 */
#pragma once
// The dialog service that shows real Qt windows to a person.
#include "host/runtime/DialogService.h"

namespace host {

class QtDialogService : public IDialogService {
  public:
    TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                            const TMsgDlgButtons& buttons, int helpContext) override;
    int Lookup(const TLookupRequest& request) override;
    std::string SaveFileName(const TSaveRequest& request) override;
    void ShowException(const std::string& message) override;
    int PopupMenu(const TPopupRequest& request) override;
    // The caller owns the result; destroying it removes the progress window.
    std::unique_ptr<IProgress> Progress(const std::string& title) override;
    bool PrintDialog(const TPrintRequest& request, QPrinter& printer) override;
    bool SignIn(const TSignInRequest& request, TSignInAnswer& answer) override;
    bool RetryConnection(const std::string& failure) override;
};

}  // namespace host
