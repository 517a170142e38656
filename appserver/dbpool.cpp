/*
 * Lends database connections, at most target_.connections at a time, and takes them back when a
 * Lease is destroyed. acquire reuses an idle connection, or opens one while there is room, or
 * waits on freed_ until the deadline. mutex_ guards idle_ and open_; open_ counts idle, lent and
 * still opening connections alike, so the number in use is open_ minus the idle ones.
 */
#include "dbpool.h"

#include "log.h"
#include "metrics.h"

namespace appserver {

DbPool::DbPool(DatabaseTarget target) : target_(std::move(target)) {}

DbPool::~DbPool() = default;

DbPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), connection_(std::move(other.connection_)), broken_(other.broken_) {
    other.pool_ = nullptr;
}

DbPool::Lease::~Lease() {
    if (pool_ && connection_) pool_->giveBack(std::move(connection_), broken_);
}

DbPool::Lease DbPool::acquire(RpcError* error) {
    return acquire(error, std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(target_.connectionWaitMs));
}

DbPool::Lease DbPool::acquire(RpcError* error, std::chrono::steady_clock::time_point deadline) {
    Lease lease;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            // The last one returned goes out first. It leaves the list before current() looks at
            // it, so no other thread can take it while the lock is open.
            std::unique_ptr<SqlConnection> connection = std::move(idle_.back());
            idle_.pop_back();
            metrics::setDbInUse(open_ - static_cast<int>(idle_.size()));
            lock.unlock();
            if (connection->current()) {
                lease.pool_ = this;
                lease.connection_ = std::move(connection);
                return lease;
            }
            connection.reset();
            lock.lock();
            // Its place is given up only once it is closed; the loop then looks for another idle
            // connection or opens a new one here.
            --open_;
            continue;
        }
        if (open_ < target_.connections) break;
        metrics::dbWait();
        // A timeout alone is not a failure: a connection or a place may have come free just as the
        // time ran out, and the loop then takes it.
        if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
            open_ >= target_.connections) {
            *error = {rpc::kDatabaseBusy,
                      QStringLiteral("O servidor está ocupado: todas as suas %1 conexões ao banco "
                                     "de dados seguiram em uso por %2 ms. Tente de novo em "
                                     "instantes; se continuar, avise o responsável pelo servidor.")
                          .arg(target_.connections)
                          .arg(target_.connectionWaitMs)};
            return lease;
        }
    }
    // A place is kept for it while it opens, outside the lock: opening takes a round trip.
    ++open_;
    metrics::setDbInUse(open_ - static_cast<int>(idle_.size()));
    lock.unlock();
    QString reason;
    std::unique_ptr<SqlConnection> connection = openSqlConnection(target_, true, &reason);
    lock.lock();
    if (!connection) {
        --open_;
        lock.unlock();
        // The place kept for this connection is free again, so one waiter may try its own opening.
        // The lock is taken again below because unavailableLogged_ is shared.
        freed_.notify_one();
        const std::lock_guard<std::mutex> logged(mutex_);
        *error = {rpc::kDatabaseUnavailable,
                  databaseUnavailableText(target_, reason, &unavailableLogged_)};
        return lease;
    }
    unavailableLogged_.clear();
    // Said again only when a new connection runs its calls another way (behind a pooler, one
    // server connection may differ from the next).
    if (const QString how = connection->callsRun(); how != callsRunLogged_) {
        callsRunLogged_ = how;
        if (!how.isEmpty()) logLine(LogLevel::Info, how);
    }
    lease.pool_ = this;
    lease.connection_ = std::move(connection);
    return lease;
}

void DbPool::giveBack(std::unique_ptr<SqlConnection> connection, bool broken) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (broken) {
            --open_;
        } else {
            idle_.push_back(std::move(connection));
        }
        metrics::setDbInUse(open_ - static_cast<int>(idle_.size()));
    }
    // Closed outside the lock: a PostgreSQL goodbye is a write.
    connection.reset();
    // A broken connection wakes a waiter too: it leaves a free place in which to open a new one.
    freed_.notify_one();
}

}  // namespace appserver
