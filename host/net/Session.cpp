/*
 * Asks the application server whether it wants a sign-in, signs the user in and repeats that
 * sign-in on connections opened later. Probe creates the start-up connection that Login reuses, so
 * Login has to come after it and before EndStart or Forget drops it. An accepted Login stores the
 * user and the typed credentials in the single TSession, and SignIn sends those through whatever
 * call it is handed. Tracing is muted around each server call made here.
 */
#include "Session.h"

#include "NetConnection.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"
#include "host/runtime/Trace.h"
#include "wire/Methods.h"
#include "wire/Rpc.h"

namespace host {

namespace {

std::string MethodName(wire::MethodId id) {
    return std::string(wire::MethodOf(id).name);
}

const TVariant* Find(const TServerReply& reply, const std::string& name) {
    for (const auto& [key, value] : reply.members)
        if (key == name) return &value;
    return nullptr;
}

// A member that is missing and one that is not a string both come back as empty text, so callers
// test for empty only.
std::string TextOf(const TServerReply& reply, const std::string& name) {
    const TVariant* v = Find(reply, name);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
}

// Prefers the server's own message, then the fixed text for the code, then a sentence that quotes
// the code. The result is never empty, which Login depends on: it returns this text, and empty
// there means signed in.
std::string Refusal(const TServerReply& reply) {
    if (!reply.errorMessage.empty()) return reply.errorMessage;
    const std::string_view fixed = wire::sessionErrorText(reply.errorCode);
    return fixed.empty() ? "O servidor de aplicação recusou a entrada (código " +
                               std::to_string(reply.errorCode) + ")."
                         : std::string(fixed);
}

// The arguments of Session.Login; the copy of the password is wiped with them.
struct TLoginArgs {
    std::vector<TVariant> args;
    TLoginArgs(const std::string& login, const std::string& password) : args{login, password} {}
    // args[1] must still hold a string here: std::get throws on another type, and an exception
    // leaving a destructor ends the process.
    ~TLoginArgs() { WipeSecret(std::get<std::string>(args[1])); }
    TLoginArgs(const TLoginArgs&) = delete;
    TLoginArgs& operator=(const TLoginArgs&) = delete;
};

}  // namespace

TSession& TSession::Instance() {
    // Built on first use and destroyed at normal program exit, when the destructor wipes the
    // password.
    static TSession session;
    return session;
}

TSession::~TSession() {
    Forget();
}

// auth_ changes only when the answer is understood; an exception leaves its previous value.
// startup_ stays behind, closed but with its host and port set, for Login to use.
TSession::TAuth TSession::Probe(const std::string& host, int port) {
    TTraceMute mute;
    startup_ = std::make_unique<TSocketConnection>(nullptr);  // a fresh one for each server asked
    startup_->SetName("Session");
    startup_->SetHost(host);
    startup_->SetPort(port);
    const TServerReply reply = startup_->CallServer(MethodName(wire::MethodId::SessionInfo), {});
    // Not held while the person types: the server closes a connection that has not signed in
    // within seconds. Each sign-in connects anew.
    startup_->Close();
    const std::string where = host + ":" + std::to_string(port);
    if (!reply.ok) {
        if (reply.errorCode == wire::kMethodNotFound) return auth_ = TAuth::None;
        throw Exception("O servidor de aplicação " + where +
                        " não informou se exige a entrada do usuário: " + reply.errorMessage +
                        " Tente novamente; se o problema continuar, avise o suporte.");
    }
    // A missing or non-text auth reads as empty, matches neither known word and ends in the
    // exception below.
    const std::string auth = TextOf(reply, "auth");
    if (auth == "password") return auth_ = TAuth::Password;
    if (auth == "none") return auth_ = TAuth::None;
    throw Exception("O servidor de aplicação " + where +
                    " respondeu de um modo que este programa não conhece (auth " + QuoteText(auth) +
                    "). Verifique se o servidor é compatível com este cliente.");
}

std::string TSession::Login(const std::string& login, const std::string& password) {
    if (!startup_)
        throw Exception("A entrada do usuário foi pedida antes de consultar o servidor.");
    TTraceMute mute;
    TServerReply reply;
    {
        // The block ends the life of the arguments, and so wipes them, before the reply is looked
        // at; an exception from the call wipes them too.
        TLoginArgs call(login, password);
        reply = startup_->CallServer(MethodName(wire::MethodId::SessionLogin), call.args);
        startup_->Close();
    }
    if (!reply.ok) return Refusal(reply);
    TSessionUser user;
    user.Login = TextOf(reply, "login");
    user.Name = TextOf(reply, "name");
    user.Branch = TextOf(reply, "branch");
    const TVariant* locked = Find(reply, "locked");
    // Checked before any member is written, so an incomplete acceptance leaves the session as it
    // was.
    if (user.Branch.empty() || !locked || !std::holds_alternative<bool>(*locked))
        throw Exception("O servidor de aplicação " + startup_->Host() + ":" +
                        std::to_string(startup_->Port()) +
                        " aceitou a entrada sem informar a filial do usuário. Avise o suporte.");
    user.Locked = std::get<bool>(*locked);
    if (user.Login.empty()) user.Login = login;
    // The old password is wiped before the assignment below, which could otherwise free or partly
    // overwrite its buffer and leave remains in memory.
    WipeSecret(password_);
    user_ = std::move(user);
    login_ = login;
    password_ = password;
    signedIn_ = true;
    return {};
}

void TSession::EndStart() {
    TTraceMute mute;
    startup_.reset();
}

void TSession::SignIn(const TServerCall& call, const std::string& where) {
    if (!signedIn_) return;
    TServerReply reply;
    {
        // The mute ends with this block, so that the result lines below do reach the trace.
        TTraceMute mute;
        TLoginArgs args(login_, password_);
        reply = call(MethodName(wire::MethodId::SessionLogin), args.args);
    }
    const std::string who = QuoteText(login_);
    if (reply.ok || reply.errorCode == wire::kMethodNotFound) {
        Trace("signin " + who + " ok");
        return;
    }
    const std::string refusal = Refusal(reply);
    Trace("signin " + who + " refused " + QuoteText(refusal));
    throw ESocketError("O servidor de aplicação " + where + " recusou a entrada do usuário " +
                       login_ + ": " + refusal +
                       " Feche o programa e entre novamente; se o problema continuar, avise o "
                       "suporte.");
}

void TSession::Forget() {
    WipeSecret(password_);
    login_.clear();
    user_ = TSessionUser{};
    signedIn_ = false;
    auth_ = TAuth::Unknown;
    // With the start-up connection gone as well, Login raises until Probe has run again.
    EndStart();
}

bool signedIn() {
    return TSession::Instance().signedIn();
}

void SignInConnection(const TServerCall& call, const std::string& where) {
    TSession::Instance().SignIn(call, where);
}

}  // namespace host
