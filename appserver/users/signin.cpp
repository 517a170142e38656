#include "signin.h"

#include "password.h"
#include "users.h"

namespace appserver {

SignInResult checkSignIn(DbPool& pool, const QString& login, const QString& password) {
    SignInResult result;
    UserRecord user;
    UserLookup found = UserLookup::Unknown;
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
    jobs_.start(threads, [this] { run(); });
}

SignInChecker::~SignInChecker() {
    stop();
}

bool SignInChecker::submit(const QString& login, const QString& password, Done done) {
    return jobs_.push({login, password, std::move(done)}, kMaxWaiting);
}

void SignInChecker::warmUp() {
    jobs_.push({});
}

void SignInChecker::stop() {
    jobs_.stop();
}

void SignInChecker::run() {
    for (;;) {
        std::vector<Job> taken = jobs_.take(1);
        if (taken.empty()) break;
        Job& job = taken.front();
        if (!job.done) {
            prepareDummyHash();
            continue;
        }
        job.done(checkSignIn(*pool_, job.login, job.password));
    }
}

}  // namespace appserver
