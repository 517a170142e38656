/*
 * Decides whether a login and password may sign in, and runs these checks on a fixed set of
 * threads fed by one first-in, first-out queue. submit() and warmUp() add jobs, run() takes them
 * out, and checkSignIn()'s result goes to the job's callback on the thread that did the check. The
 * mutex guards the queue and the stop flag; hashing and callbacks run outside it, so new jobs can
 * be queued meanwhile.
 */
#include "signin.h"

#include "password.h"
#include "users.h"

namespace appserver {

SignInResult checkSignIn(DbPool& pool, const QString& login, const QString& password) {
    SignInResult result;
    UserRecord user;
    UserLookup found = UserLookup::Unknown;
    if (login.size() <= kMaxLoginChars) {
        // The lease lives only inside this block, so it has ended before the slow hash check
        // below.
        DbPool::Lease connection = pool.acquire(&result.error);
        if (!connection) {
            result.kind = SignInResult::Kind::Failed;
            return result;
        }
        QString error;
        found = findUser(*connection, login, &user, &error);
        if (found == UserLookup::Failed) {
            connection.discard();
            result.kind = SignInResult::Kind::Failed;
            result.error = {rpc::kDatabaseError,
                            QStringLiteral("Erro no banco de dados: %1")
                                .arg(withoutConnectionDetails(error, pool.target()))};
            return result;
        }
    }
    // An unknown login costs what a known one does: the time taken tells nothing.
    if (found == UserLookup::Unknown) {
        spendLikeACheck(password);
        return result;
    }
    // The hash is checked before the active flag, so an inactive user takes as long as an active
    // one. Both refusals leave with the default kind, Refused, and look alike to the caller.
    if (!passwordMatches(password, user.hash) || !user.active) return result;
    result.kind = SignInResult::Kind::Accepted;
    result.session.signedIn = true;
    result.session.login = user.login;
    result.session.name = user.name;
    result.session.branch = user.branch;
    result.session.locked = user.locked;
    return result;
}

SignInChecker::SignInChecker(std::shared_ptr<DbPool> pool, int threads) : pool_(std::move(pool)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
}

SignInChecker::~SignInChecker() {
    stop();
}

bool SignInChecker::submit(const QString& login, const QString& password, Done done) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || jobs_.size() >= kMaxWaiting) return false;
        jobs_.push_back({login, password, std::move(done)});
    }
    wake_.notify_one();
    return true;
}

void SignInChecker::warmUp() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // A job without a callback is the mark by which run() knows to prepare the dummy hash
        // instead of checking a login.
        jobs_.push_back({});
    }
    wake_.notify_one();
}

void SignInChecker::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    // Joined with the mutex released: a waiting thread must take it again to see the flag and
    // leave.
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void SignInChecker::run(int) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!job.done) {
            prepareDummyHash();
            continue;
        }
        job.done(checkSignIn(*pool_, job.login, job.password));
    }
}

}  // namespace appserver
