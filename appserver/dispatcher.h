#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <optional>
#include <string>

#include "database.h"
#include "espdelivery.h"
#include "log.h"
#include "reportrows.h"
#include "session.h"
#include "signin.h"

namespace appserver {

// One connection, as the dispatcher sees it.
struct Caller {
    QString peer;  // address:port, for the log
    // False when served as without users (--auth none): every caller free, no sign-in.
    bool signInRequired = true;
    Session session;
    std::string userField;  // " user=LOGIN" for its log lines, once signed in
    LogBudget log;
};

// A Session.Login read from a connection, waiting for its check off the I/O thread.
struct PendingSignIn {
    std::string idJson;
    bool notification = false;
    QString login;
    QString password;
    QElapsedTimer timer;  // since the request was read
};

// Turns one request line into its reply line, on a worker thread. Each worker has its own
// dispatcher; the database connections are the server's pool's.
class Dispatcher {
  public:
    explicit Dispatcher(const std::shared_ptr<DbPool>& pool);

    struct Handled {
        // The reply with its newline; empty for a notification, or while a sign-in is checked.
        std::string reply;
        // Session.Login: its check runs elsewhere, then finishSignIn gives the reply.
        std::optional<PendingSignIn> signIn;
    };
    // Logs the call, unless it is a sign-in still to be checked.
    Handled handle(const QByteArray& line, Caller& caller);

    // The reply to a checked sign-in, logged. Binds the user to CALLER when accepted; a refused
    // sign-in leaves the connection signed out.
    std::string finishSignIn(const PendingSignIn& signIn, const SignInResult& result,
                             Caller& caller);

  private:
    EspDeliveryModule module_;
    ReportRowsModule reports_;
};

}  // namespace appserver
