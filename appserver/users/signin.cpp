/*
 * Decides whether a login and password may sign in, and runs these checks on threads that serve
 * the waiting addresses in turn. submit() files a job under its address, next() takes one job from
 * the address at the front, and run() does the check and calls back. Under the mutex, an address
 * stands in turns_ exactly once while it has jobs in queues_, and waiting_ equals the jobs in all
 * queues together. Code that changes one of the three must keep the others in step.
 */
#include "signin.h"

#include "password.h"
#include "users.h"

namespace appserver {

SignInResult checkSignIn(DbPool& pool, const QString& login, const QString& password) {
    SignInResult result;
    UserRecord user;
    UserLookup found = UserLookup::Unknown;
    // A login over the limit is not looked up; it stays Unknown and still pays for a hash check
    // below.
    if (login.size() <= kMaxLoginChars) {
        found = findUser(pool, login, &user, &result.error);
        if (found == UserLookup::Failed) {
            result.kind = SignInResult::Kind::Failed;
            return result;
        }
    }
    // An unknown login costs what a known one does: the time taken tells nothing.
    if (found == UserLookup::Unknown) {
        spendLikeACheck(password);
        return result;
    }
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
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

SignInChecker::~SignInChecker() {
    // The threads use this object's members, so they must have ended before those are destroyed.
    stop();
}

bool SignInChecker::submit(const QString& address, const QString& login, const QString& password,
                           Done done) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || waiting_ >= kMaxWaiting) return false;
        std::deque<Job>& queue = queues_[address];
        if (queue.size() >= kMaxWaitingPerAddress) return false;
        // An empty queue means the address is not in turns_ yet. Adding it again while it has jobs
        // would give it two turns a round.
        if (queue.empty()) turns_.push_back(address);
        queue.push_back({login, password, std::move(done)});
        ++waiting_;
    }
    wake_.notify_one();
    return true;
}

void SignInChecker::warmUp() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (queues_[QString()].empty()) turns_.push_back(QString());
    // The missing callback tells run() to prepare the dummy hash.
    queues_[QString()].push_back({});
    ++waiting_;
    wake_.notify_one();
}

void SignInChecker::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queues_.clear();
        turns_.clear();
        waiting_ = 0;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

// With three checks waiting from A and then one from B, the order served is A, B, A, A.
std::optional<SignInChecker::Job> SignInChecker::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) return std::nullopt;
    const QString address = std::move(turns_.front());
    turns_.pop_front();
    const auto it = queues_.find(address);
    // An address in turns_ has at least one job, so the look-up succeeds and front() exists.
    Job job = std::move(it->front());
    it->pop_front();
    --waiting_;
    // Its next check waits behind every other address's.
    if (it->empty()) {
        queues_.erase(it);
    } else {
        turns_.push_back(address);
    }
    return job;
}

void SignInChecker::run() {
    for (;;) {
        std::optional<Job> taken = next();
        if (!taken) break;
        Job& job = *taken;
        if (!job.done) {
            prepareDummyHash();
            continue;
        }
        job.done(checkSignIn(*pool_, job.login, job.password));
        // Must come after the check: wipe() also zeroes copies that share these characters.
        wipe(job.password);
    }
}

}  // namespace appserver
