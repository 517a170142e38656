#pragma once

#include <QHash>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "appserver/db/database.h"
#include "appserver/db/dbpool.h"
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
// The threads serve the waiting addresses in turn, one check each, so that a flood from many
// addresses delays another address's check by at most one check per address waiting ahead of
// it (with kMaxWaiting checks of about 50 ms on 2 threads, some 6 s at the very worst; the
// addresses' failure rates, PeerTable, keep a flood far below that).
class SignInChecker {
  public:
    // Checks waiting at once beyond which a new one is turned away, in all and per address.
    static constexpr std::size_t kMaxWaiting = 256;
    static constexpr std::size_t kMaxWaitingPerAddress = 16;

    SignInChecker(std::shared_ptr<DbPool> pool, int threads);
    ~SignInChecker();
    SignInChecker(const SignInChecker&) = delete;
    SignInChecker& operator=(const SignInChecker&) = delete;

    using Done = std::function<void(const SignInResult&)>;
    // Queues a check from ADDRESS (PeerTable's key); DONE runs on the checking thread. False
    // (DONE never runs) when too many wait or the checker has stopped.
    bool submit(const QString& address, const QString& login, const QString& password, Done done);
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
    // The next job, the addresses taken in turn; none once stopped.
    std::optional<Job> next();

    std::shared_ptr<DbPool> pool_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::size_t waiting_ = 0;
    std::deque<QString> turns_;  // the addresses with checks waiting, the next one first
    QHash<QString, std::deque<Job>> queues_;
    std::vector<std::thread> threads_;
};

// The check itself, the user's row read over a connection of POOL.
SignInResult checkSignIn(DbPool& pool, const QString& login, const QString& password);

}  // namespace appserver
