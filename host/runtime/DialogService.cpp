/*
 * Keeps the one installed dialog service and supplies the default answers for dialogs a service
 * need not implement. Code asks through Dialogs(), which works once SetDialogService has installed
 * something. The defaults decline or report "go on"; those with a failure to show route it through
 * the service's own MessageDlg.
 */
#include "DialogService.h"

#include "Exceptions.h"
#include "Text.h"

namespace host {

namespace {
// A function-local static is built on first use, so installing a service doesn't depend on static
// initialisation order.
std::shared_ptr<IDialogService>& Current() {
    static std::shared_ptr<IDialogService> service;
    return service;
}
}  // namespace

std::string MsgDlgTypeName(TMsgDlgType t) {
    switch (t) {
        case TMsgDlgType::mtWarning:
            return "warning";
        case TMsgDlgType::mtError:
            return "error";
        case TMsgDlgType::mtInformation:
            return "information";
        case TMsgDlgType::mtConfirmation:
            return "confirmation";
        default:
            return "custom";
    }
}

std::unique_ptr<IProgress> IDialogService::Progress(const std::string&) {
    struct Silent : IProgress {
        bool Update(const std::string&, int, int) override { return true; }
    };
    return std::make_unique<Silent>();
}

int IDialogService::PopupMenu(const TPopupRequest&) {
    return -1;
}

bool IDialogService::PrintDialog(const TPrintRequest&, QPrinter&) {
    return false;
}

TSignInAnswer::~TSignInAnswer() {
    WipeSecret(Password);
}

bool IDialogService::SignIn(const TSignInRequest&, TSignInAnswer&) {
    return false;
}

void IDialogService::SignInOutcome(const std::string&, const std::string& refusal) {
    if (!refusal.empty()) MessageDlg(refusal, TMsgDlgType::mtError, {mbOK}, 0);
}

bool IDialogService::RetryConnection(const std::string& failure) {
    MessageDlg(failure, TMsgDlgType::mtError, {mbOK}, 0);
    return false;
}

IDialogService& Dialogs() {
    if (!Current()) throw Exception("Nenhum serviço de diálogos foi instalado.");
    return *Current();
}

std::shared_ptr<IDialogService> SetDialogService(std::shared_ptr<IDialogService> service) {
    // After the swap the parameter holds the previous service, null on the first installation.
    // Installing null makes Dialogs() throw again.
    std::swap(Current(), service);
    return service;
}

}  // namespace host
