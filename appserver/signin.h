#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"
#include "rpc.h"
#include "session.h"

namespace appserver {

struct SignInResult {
    enum class Kind { Accepted, Refused, Failed };
    Kind kind = Kind::Refused;
    Session session;  // Accepted: the user, signed in
    RpcError error;   // Failed: the database's error
};

// Checks logins and passwords on threads of its own, each with its own read-only database
// connection: a check costs tens of milliseconds of hashing, which the I/O threads must not
// spend while other clients wait.
class SignInChecker {
  public:
    // Checks waiting at once beyond which a new one is turned away.
    static constexpr std::size_t kMaxWaiting = 256;

    SignInChecker(const DatabaseTarget& target, int threads);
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
    void run(int index);

    DatabaseTarget target_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The check itself, on the open connection CONNECTION (which the caller drops on Failed).
SignInResult checkSignIn(const QString& connection, const QString& login, const QString& password);

}  // namespace appserver
