#include "SignIn.h"

#include <string>
#include <utility>
#include <vector>

#include "host/data/DBGeral.h"
#include "host/lib/UserContext.h"
#include "host/net/NetConnection.h"
#include "host/net/Session.h"
#include "host/report/StatementRows.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"
#include "wire/Methods.h"

namespace host {

namespace {

// The shared data module's connection of a signed-in desk, apart from the screen's and the
// reports' so that a query asked while another call waits never shares its line; made at
// first use, it lives until the process ends.
TSocketConnection& QueryConnection() {
    static TNetConnection* connection = [] {
        auto* c = new TNetConnection(nullptr);
        c->SetName("netDados");
        c->ServerName = std::string(wire::MethodOf(wire::MethodId::OpenQuery).Module());
        c->SetTraced(false);  // the query shows as its own "query" line
        c->BeforeConnect = [c](TObject*) {
            c->SetHost(WebURL());
            c->SetPort(WebPort());
        };
        return c;
    }();
    return *connection;
}

std::optional<TDataPacket> QueryOnServer(const TNamedQuery& query) {
    if (!signedIn()) return std::nullopt;
    std::vector<TVariant> args{query.Name};
    for (const auto& [name, value] : query.Params) {
        args.emplace_back(name);
        args.push_back(value);
    }
    const wire::Method& method = wire::MethodOf(wire::MethodId::OpenQuery);
    TServerReply reply = QueryConnection().AppServer().Call(std::string(method.Short()), args);
    if (!reply.ok)
        throw EDatabaseError("O servidor de aplicação não executou a consulta " + query.Name +
                             ": " + reply.errorMessage);
    return std::move(reply.packet);
}

int Run(bool askWhenUnreachable) {
    // A signed-in desk's statements and queries come through the server, under the user's
    // branch rule: the desk holds no database credentials.
    SetReportServer(
        []() -> TSocketConnection* { return signedIn() ? &ReportConnection() : nullptr; });
    SetQueryServer(QueryOnServer);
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
    QueryConnection().Close();
    TSession::Instance().Forget();
}

}  // namespace host
