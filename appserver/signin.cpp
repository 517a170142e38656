#include "signin.h"

#include <QSqlDatabase>

#include "password.h"
#include "users.h"

namespace appserver {

SignInResult checkSignIn(const QString& connection, const QString& login, const QString& password) {
    SignInResult result;
    UserRecord user;
    QString error;
    const UserLookup found = login.size() > kMaxLoginChars
                                 ? UserLookup::Unknown
                                 : findUser(connection, login, &user, &error);
    if (found == UserLookup::Failed) {
        result.kind = SignInResult::Kind::Failed;
        result.error = {rpc::kDatabaseError,
                        QStringLiteral("Erro no banco de dados: %1").arg(error)};
        return result;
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

SignInChecker::SignInChecker(const DatabaseTarget& target, int threads) : target_(target) {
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
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void SignInChecker::run(int index) {
    const QString name = QStringLiteral("appserver-signin-%1").arg(index);
    bool connected = false;
    QString unavailableLogged;
    const auto disconnect = [&] {
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
        connected = false;
    };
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
        SignInResult result;
        QString error;
        if (!connected && !openDatabase(target_, name, true, &error)) {
            disconnect();
            result.kind = SignInResult::Kind::Failed;
            result.error = {rpc::kDatabaseUnavailable,
                            databaseUnavailableText(target_, error, &unavailableLogged)};
        } else {
            connected = true;
            unavailableLogged.clear();
            result = checkSignIn(name, job.login, job.password);
            if (result.kind == SignInResult::Kind::Failed) {
                disconnect();
                result.error.message = withoutConnectionDetails(result.error.message, target_);
            }
        }
        job.done(result);
    }
    disconnect();
}

}  // namespace appserver
