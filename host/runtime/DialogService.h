#pragma once
// Every modal window opens through the one dialog service, so that tests and automation scripts
// can see and answer it. The application installs the real dialogs by default.
#include <memory>
#include <set>
#include <string>
#include <vector>

class QPrinter;

namespace host {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = std::set<TMsgDlgBtn>;
enum TModalResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};

std::string MsgDlgTypeName(TMsgDlgType t);  // "error", "warning", "information", "confirmation"

struct TLookupRequest {
    std::string Title;
    std::vector<std::string> Columns;            // display labels
    std::vector<std::vector<std::string>> Rows;  // display texts
};

struct TSaveRequest {
    std::string Title, DefaultName;
    std::vector<std::string> Filters;  // "PDF (*.pdf)"
};

struct TPrintRequest {
    std::string Title;
    int PageCount = 0;
};

struct TPopupRequest {
    std::vector<std::string> Items;
    int X = 0, Y = 0;  // where it opens, in screen coordinates
};

// The sign-in window: who signs in to the application server when the host starts.
struct TSignInRequest {
    std::string Server;  // "host:port", so the person sees where
    std::string Login;   // filled in: the settings' [user] login, or what was typed before
};

struct TSignInAnswer {
    std::string Login, Password;
    TSignInAnswer() = default;
    TSignInAnswer(const TSignInAnswer&) = delete;
    TSignInAnswer& operator=(const TSignInAnswer&) = delete;
    ~TSignInAnswer();  // wipes the password
};

// The progress window of a long task, shown only when the task lasts more than a moment.
class IProgress {
  public:
    virtual ~IProgress() = default;
    // total 0: the end is not known yet. False once the person asked to cancel.
    virtual bool Update(const std::string& text, int done, int total) = 0;
};

class IDialogService {
  public:
    virtual ~IDialogService() = default;
    virtual TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                                    const TMsgDlgButtons& buttons, int helpContext) = 0;
    // The index of the row picked, or -1 when the list was closed without a pick.
    virtual int Lookup(const TLookupRequest& request) = 0;
    // The path chosen, or empty when cancelled.
    virtual std::string SaveFileName(const TSaveRequest& request) = 0;
    // An exception that reached the application's handling (the silent one never does).
    virtual void ShowException(const std::string& message) = 0;
    // A progress window for a long task; without one of its own a service shows none and
    // nothing cancels.
    virtual std::unique_ptr<IProgress> Progress(const std::string& title);
    // A popup menu; the index of the item chosen, or -1. Without one of its own a service
    // chooses nothing.
    virtual int PopupMenu(const TPopupRequest& request);
    // The print dialog over a printer the caller set up; true when the person chose to print,
    // the printer then set as chosen (which one, pages, copies, or a file). Without one of its
    // own a service prints nothing.
    virtual bool PrintDialog(const TPrintRequest& request, QPrinter& printer);
    // The sign-in window; false when the person cancelled. Without one of its own a service
    // cancels.
    virtual bool SignIn(const TSignInRequest& request, TSignInAnswer& answer);
    // How a sign-in ended: refusal empty when signed in, else the server's message, which is
    // shown (an error box by default) before the window asks again.
    virtual void SignInOutcome(const std::string& login, const std::string& refusal);
    // The server could not be asked whether it requires sign-in: true to try again, false to
    // give up. By default the failure shows in an error box and nothing is tried again.
    virtual bool RetryConnection(const std::string& failure);
};

IDialogService& Dialogs();
// Installs a service and returns the previous one (so a test can put it back).
std::shared_ptr<IDialogService> SetDialogService(std::shared_ptr<IDialogService> service);

}  // namespace host
