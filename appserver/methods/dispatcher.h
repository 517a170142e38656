#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "appserver/db/database.h"
#include "appserver/db/dbcall.h"
#include "appserver/ops/log.h"
#include "appserver/ops/logbudget.h"
#include "appserver/users/session.h"
#include "appserver/users/signin.h"
#include "espdelivery.h"
#include "namedquery.h"
#include "reportpages.h"
#include "reportrows.h"
#include "wire/Methods.h"

namespace appserver {

// One connection, as the dispatcher sees it.
struct Caller {
    QString peer;  // address:port, for the log
    // False when served as without users (--auth none): every caller free, no sign-in.
    bool signInRequired = true;
    Session session;
    std::string userField;  // " user=LOGIN" for its log lines, once signed in
    LogBudget log;
    // The report results it holds open (Report.OpenRows), freed with it.
    OpenResults results;
};

// A Session.Login read from a connection, waiting for its check off the I/O thread.
struct PendingSignIn {
    std::string idJson;
    bool notification = false;
    QString login;
    QString password;
    QElapsedTimer timer;  // since the request was read
};

// A module's call read from a connection, its statement handed to the database threads.
struct PendingCall {
    std::string idJson;
    bool notification = false;
    QString method;                     // as the client named it
    const wire::Method* row = nullptr;  // its row of the method table
    qsizetype argumentCount = 0;
    QElapsedTimer timer;  // since the request was read
    std::unique_ptr<DbWork> work;
};

// Turns one request line into its reply line, on a worker thread: the method is looked up in the
// method table (wire/Methods.h) and its handler called. Each worker has its own dispatcher; the
// database connections are the server's pool's.
class Dispatcher {
  public:
    // With EXECUTOR, the modules' statements go to its threads (PostgreSQL); without, they run
    // on the calling thread (SQLite: faster so).
    explicit Dispatcher(const std::shared_ptr<DbPool>& pool, DbExecutor* executor = nullptr);

    struct Handled {
        // The reply with its newline; empty for a notification, or while a sign-in is checked or
        // a statement runs.
        std::string reply;
        // Session.Login: its check runs elsewhere, then finishSignIn gives the reply.
        std::optional<PendingSignIn> signIn;
        // A module's call whose statement goes to the executor; finishCall gives the reply.
        std::optional<PendingCall> call;
    };
    // Logs the call, unless it is a sign-in still to be checked or a call still to be run.
    Handled handle(const QByteArray& line, Caller& caller);

    // The reply to a line refused before any call in it is read (a batch that is not JSON, is
    // empty or holds too many calls: ERROR), logged and counted as a failed call.
    std::string refuseLine(const RpcError& error, Caller& caller);

    // The reply to a checked sign-in, logged. Binds the user to CALLER when accepted; a refused
    // sign-in leaves the connection signed out.
    std::string finishSignIn(const PendingSignIn& signIn, const SignInResult& result,
                             Caller& caller);

    // The reply to a call whose statement has run (OUTCOME), logged.
    std::string finishCall(const PendingCall& call, const CallOutcome& outcome, Caller& caller);

    // A call whose client went while its statement ran: logged and counted as answered ones
    // are, for the client that asked (PEER, USERFIELD), its reply dropped.
    void dropCall(const PendingCall& call, const CallOutcome& outcome, const QString& peer,
                  const std::string& userField);

  private:
    // What a method's handler makes of a call that passed the table's checks (known method,
    // signed in when it needs it, positional parameters): one of these.
    struct Step {
        RpcError error;                      // code 0: no error
        std::string result;                  // answered at once
        std::unique_ptr<DbWork> work;        // a statement to run
        std::optional<CallOutcome> outcome;  // answered at once, as a run statement is
        std::optional<PendingSignIn> signIn;
    };
    using Handler = Step (Dispatcher::*)(const wire::Method&, const Request&, Caller&);
    static Handler handlerOf(wire::MethodId id);

    // The handlers, one for each method of the table or each group of alike ones.
    Step sessionInfo(const wire::Method& method, const Request& request, Caller& caller);
    Step sessionLogin(const wire::Method& method, const Request& request, Caller& caller);
    Step espDelivery(const wire::Method& method, const Request& request, Caller& caller);
    Step reportRows(const wire::Method& method, const Request& request, Caller& caller);
    Step openResult(const wire::Method& method, const Request& request, Caller& caller);
    Step namedQuery(const wire::Method& method, const Request& request, Caller& caller);

    std::shared_ptr<DbPool> pool_;
    DbExecutor* executor_;
    EspDeliveryModule module_;
    ReportRowsModule reports_;
    NamedQueryModule queries_;
};

}  // namespace appserver
