#include "SignIn.h"

#include <string>

#include "host/lib/UserContext.h"
#include "host/net/NetConnection.h"
#include "host/net/Session.h"
#include "host/report/StatementRows.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

namespace host {

namespace {

int Run(bool askWhenUnreachable) {
    // A signed-in desk's statements come through the server, under the user's branch rule.
    SetReportServer(
        []() -> TSocketConnection* { return signedIn() ? &ReportConnection() : nullptr; });
    TSession& session = TSession::Instance();
    struct TEndStart {
        TSession& session;
        ~TEndStart() { session.EndStart(); }
    } endStart{session};

    std::string where;
    for (;;) {
        try {
            const std::string host = WebURL();
            const int port = WebPort();
            where = host + ":" + std::to_string(port);
            if (session.Probe(host, port) == TSession::TAuth::None) return 0;
            break;
        } catch (const Exception& e) {  // the server or its address in the settings
            if (!askWhenUnreachable) return 0;
            if (!Dialogs().RetryConnection(e.what())) return kExitNotSignedIn;
        }
    }

    TSignInRequest request;
    request.Server = where;
    request.Login = TSettings::Text("user", "login", "");
    for (;;) {
        TSignInAnswer answer;
        if (!Dialogs().SignIn(request, answer)) return kExitNotSignedIn;
        request.Login = answer.Login;
        try {
            const std::string refusal = session.Login(answer.Login, answer.Password);
            Dialogs().SignInOutcome(answer.Login, refusal);
            if (refusal.empty()) return 0;
        } catch (const Exception& e) {  // lost meanwhile: the next attempt reconnects
            if (!Dialogs().RetryConnection(e.what())) return kExitNotSignedIn;
        }
    }
}

}  // namespace

int SignInAtStart() {
    return Run(true);
}

int SignInForScript(bool scriptSignsIn) {
    return Run(scriptSignsIn);
}

void SignOut() {
    ReportConnection().Close();
    TSession::Instance().Forget();
}

}  // namespace host
