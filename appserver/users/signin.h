#pragma once

#include <QString>
#include <functional>

#include "appserver/db/database.h"
#include "appserver/db/dbpool.h"
#include "appserver/db/jobqueue.h"
#include "appserver/rpc/rpc.h"
#include "session.h"

namespace appserver {

struct SignInResult {
    enum class Kind { Accepted, Refused, Failed };
    Kind kind = Kind::Refused;
    Session session;  // Accepted: the user, signed in
    RpcError error;   // Failed: the database's error
};

// Checks logins and passwords on threads of its own: a check costs tens of milliseconds of
// hashing, which the I/O threads must not spend while other clients wait. The user's row is
// read over a connection of the server's pool, given back before the hash is checked.
class SignInChecker {
  public:
    // Checks waiting at once beyond which a new one is turned away.
    static constexpr std::size_t kMaxWaiting = 256;

    SignInChecker(std::shared_ptr<DbPool> pool, int threads);
    ~SignInChecker();
    SignInChecker(const SignInChecker&) = delete;
    SignInChecker& operator=(const SignInChecker&) = delete;

    using Done = std::function<void(const SignInResult&)>;
    // Queues a check; DONE runs on the checking thread. False (DONE never runs) when too many
    // wait or the checker has stopped.
    bool submit(const QString& login, const QString& password, Done done);
    // Prepares, on a checking thread, what checks of unknown logins need, before the first comes.
    void warmUp();
    // Ends the threads; queued checks are dropped unanswered, DONE of a running one still runs.
    void stop();

  private:
    struct Job {
        QString login;
        QString password;
        Done done;
    };
    void run();

    std::shared_ptr<DbPool> pool_;
    JobQueue<Job> jobs_;
};

// The check itself, the user's row read over a connection of POOL.
SignInResult checkSignIn(DbPool& pool, const QString& login, const QString& password);

}  // namespace appserver
