#pragma once
// The host's one session with the application server: whether the server requires sign-in, and
// who signed in. The password is kept in memory only (never written, logged or traced, wiped on
// exit), so that every connection the host opens later signs in as the same user. The user
// context (FiliProc, ModuFili) answers from here once signed in. See host/net/README.md.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime/DataPacket.h"

namespace host {

class TSocketConnection;

// Sends one of the server's own methods ("Session.Login") on a connection and returns its reply,
// the result's values in members (TSocketConnection::CallServer does this).
using TServerCall =
    std::function<TServerReply(const std::string& method, const std::vector<TVariant>& args)>;

struct TSessionUser {
    std::string Login, Name, Branch;
    bool Locked = false;
};

class TSession {
  public:
    enum class TAuth { Unknown, None, Password };

    static TSession& Instance();
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Asks the server at host:port whether it requires sign-in (Session.Info); a server that
    // does not know the method (an older one) requires none. Raises ESocketError when the server
    // cannot be reached, Exception for an answer it does not understand. Nothing is traced.
    TAuth Probe(const std::string& host, int port);
    // Signs in at the server Probe asked, on a connection of its own (none is held while the
    // person types): empty when signed in, else the server's refusal (a person reads it). Raises
    // ESocketError when the server cannot be reached. Nothing is traced.
    std::string Login(const std::string& login, const std::string& password);
    // Drops what Probe and Login used; the screens open connections of their own.
    void EndStart();

    TAuth Auth() const { return auth_; }
    bool signedIn() const { return signedIn_; }
    const TSessionUser& User() const { return user_; }

    // Signs a connection that has just connected (to where, "host:port") in as the session's
    // user: Session.Login with the kept credentials, through call; does nothing when not signed
    // in. A refusal raises ESocketError (the caller closes that connection); a server that
    // requires no sign-in (-32601) is taken as it is. The trace shows it as one line:
    // signin "LOGIN" ok, or signin "LOGIN" refused "MESSAGE".
    void SignIn(const TServerCall& call, const std::string& where);

    // Wipes the credentials and forgets the user and the server's answer.
    void Forget();

  private:
    TSession() = default;
    TAuth auth_ = TAuth::Unknown;
    bool signedIn_ = false;
    TSessionUser user_;
    std::string login_, password_;  // as typed, for the next connections
    std::unique_ptr<TSocketConnection> startup_;
};

// Whether the host signed in to the application server.
bool signedIn();
// Signs a freshly opened connection in (TSession::SignIn). TSocketConnection does it by itself
// whenever it connects; a connection of another kind calls this before its first call.
void SignInConnection(const TServerCall& call, const std::string& where);

}  // namespace host
