#pragma once
// Runs an automation script against the real screen: every command does what a person would do,
// through real key and mouse events, and what the screen shows comes out as lines.
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Script.h"
#include "host/report/ReportDefinition.h"
#include "host/report/ReportRun.h"
#include "host/runtime/DialogService.h"

namespace host {

class TComponent;
class TForm;

class TScriptRunner {
  public:
    struct Hooks {
        std::function<void()> open;  // the host's menu entry for the screen
        std::string screenName;      // the name of the form that open shows
        // Makes the statement of a run whose parameters were printed, given what the form that
        // asked for it handed down; returns lines to print.
        std::function<std::vector<std::string>(const TReportDefinition&, const TParams&,
                                               const TReportRun&)>
            produce;
        // Signs the host in before the first command (given whether the script's first line is
        // signin); a non-zero result ends the script with that exit code.
        std::function<int(bool scriptSignsIn)> signIn;
    };
    TScriptRunner(std::ostream& out, Hooks hooks);
    ~TScriptRunner();

    // 0: ran to its end; 1: an expect failed; 2: the script itself is wrong.
    int Run(const std::string& scriptText);
    // Installs the trace sink, so that --trace lines come out between the others.
    void EnableTrace();

    // Answers for the dialog service while a script runs.
    int AnswerLookup(const TLookupRequest& request);
    int AnswerMenu(const TPopupRequest& request);
    // The sign-in window, answered by the script's next line, which must be signin.
    bool AnswerSignIn(TSignInAnswer& answer);
    void Print(const std::string& line);

  private:
    struct ExpectFailed {};
    // Waits, running the script's next lines, for the pick that answers an open list or menu.
    int AwaitPick(const TLookupRequest& request, bool menu);
    void Execute(const TScriptLine& line);
    // The script's commands, one each.
    void Open(const TScriptLine& line);
    void Activate(const TScriptLine& line);
    void WindowState(const TScriptLine& line);
    void Close(const TScriptLine& line);
    void Focus(const TScriptLine& line);
    void Type(const TScriptLine& line);
    void Key(const TScriptLine& line);
    void Clear(const TScriptLine& line);
    void Click(const TScriptLine& line);
    void Pick(const TScriptLine& line);
    void Report(const TScriptLine& line);
    void Screenshot(const TScriptLine& line);
    void PrintProperty(const TScriptLine& line);
    void Expect(const TScriptLine& line);
    void SignIn(const TScriptLine& line);
    class TControl* Control(const TScriptLine& line, const std::string& name);
    void FocusOn(const TScriptLine& line, const std::string& name);
    TComponent* Find(const std::string& name, int line);
    TForm* Screen() const;
    std::string Property(const std::string& spec, int line);
    void Settle();

    std::ostream& out_;
    Hooks hooks_;
    std::vector<TScriptLine> lines_;
    std::size_t next_ = 0;
    const TLookupRequest* openList_ = nullptr;
    bool openIsMenu_ = false;
    int pickAnswer_ = -1;
    bool picked_ = false;
    std::shared_ptr<IDialogService> previous_;
    // A failure inside a list answered from a button's click, raised once the click is over.
    std::exception_ptr pending_;
};

}  // namespace host
