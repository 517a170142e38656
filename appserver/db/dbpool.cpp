#include "dbpool.h"

#include <algorithm>

#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"

namespace appserver {

DbPool::DbPool(DatabaseTarget target)
    : target_(std::move(target)),
      parkingCount_(static_cast<std::size_t>(std::max(1, target_.connections))),
      parking_(std::make_unique<Parked[]>(parkingCount_)) {}

DbPool::~DbPool() {
    for (std::size_t i = 0; i < parkingCount_; ++i) delete parking_[i].connection.exchange(nullptr);
}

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

DbPool::Parked& DbPool::ownParking() {
    // Threads are numbered as they first come; the pool's places are shared out among them.
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t mine = threads.fetch_add(1, std::memory_order_relaxed);
    return parking_[mine % parkingCount_];
}

std::unique_ptr<SqlConnection> DbPool::takeAnyParked() {
    for (std::size_t i = 0; i < parkingCount_; ++i)
        if (SqlConnection* c = parking_[i].connection.exchange(nullptr))
            return std::unique_ptr<SqlConnection>(c);
    return nullptr;
}

std::unique_ptr<SqlConnection> DbPool::usable(std::unique_ptr<SqlConnection> connection) {
    countInUse(1);
    if (connection->current()) return connection;
    connection.reset();
    countInUse(-1);
    forgetOne();
    return nullptr;
}

void DbPool::forgetOne() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --open_;
    }
    freed_.notify_one();
}

void DbPool::countInUse(int delta) {
    metrics::setDbInUse(inUse_.fetch_add(delta, std::memory_order_relaxed) + delta);
}

DbPool::Lease DbPool::acquire(RpcError* error, std::chrono::steady_clock::time_point deadline) {
    Lease lease;
    // Hands CONNECTION to the lease unless it had to be closed; called without the lock.
    const auto give = [&](std::unique_ptr<SqlConnection> connection) {
        lease.connection_ = usable(std::move(connection));
        if (lease.connection_) lease.pool_ = this;
        return static_cast<bool>(lease.connection_);
    };
    if (SqlConnection* parked = ownParking().connection.exchange(nullptr))
        if (give(std::unique_ptr<SqlConnection>(parked))) return lease;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::unique_ptr<SqlConnection> connection;
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        } else {
            connection = takeAnyParked();
        }
        const auto allBusy = [&] { return idle_.empty() && open_ >= target_.connections; };
        if (!connection && open_ >= target_.connections) {
            metrics::dbWait();
            // Counted before the last look at the parked ones, under the lock: a connection
            // parked after that look sees the count and wakes this wait.
            waiting_.fetch_add(1);
            connection = takeAnyParked();
            bool timedOut = false;
            if (!connection) {
                timedOut = freed_.wait_until(lock, deadline) == std::cv_status::timeout;
                if (timedOut && allBusy()) connection = takeAnyParked();
            }
            waiting_.fetch_sub(1);
            if (!connection && timedOut && allBusy()) {
                *error = {rpc::kDatabaseBusy,
                          QStringLiteral("O servidor está ocupado: todas as suas %1 conexões ao "
                                         "banco de dados seguiram em uso por %2 ms. Tente de novo "
                                         "em instantes; se continuar, avise o responsável pelo "
                                         "servidor.")
                              .arg(target_.connections)
                              .arg(target_.connectionWaitMs)};
                return lease;
            }
            if (!connection) continue;
        }
        if (!connection) break;  // none idle, and the cap allows one more
        lock.unlock();
        if (give(std::move(connection))) return lease;
        lock.lock();
    }
    // A place is kept for it while it opens, outside the lock: opening takes a round trip.
    ++open_;
    lock.unlock();
    countInUse(1);
    QString reason;
    std::unique_ptr<SqlConnection> connection = openSqlConnection(target_, true, &reason);
    if (!connection) {
        countInUse(-1);
        forgetOne();
        const std::lock_guard<std::mutex> logged(mutex_);
        *error = {rpc::kDatabaseUnavailable,
                  databaseUnavailableText(target_, reason, &unavailableLogged_)};
        return lease;
    }
    lock.lock();
    unavailableLogged_.clear();
    // Said again only when a new connection runs its calls another way (behind a pooler, one
    // server connection may differ from the next).
    if (const QString how = connection->callsRun(); how != callsRunLogged_) {
        callsRunLogged_ = how;
        if (!how.isEmpty()) logLine(LogLevel::Info, how);
    }
    // A multi-host URL's connections go where libpq finds the session it was asked for: a
    // failover shows here.
    if (const QString where = connection->reached(); where != reachedLogged_) {
        reachedLogged_ = where;
        if (!where.isEmpty())
            logLine(LogLevel::Info, QStringLiteral("database connections go to %1").arg(where));
    }
    lock.unlock();
    lease.pool_ = this;
    lease.connection_ = std::move(connection);
    return lease;
}

void DbPool::giveBack(std::unique_ptr<SqlConnection> connection, bool broken) {
    countInUse(-1);
    if (!broken && waiting_.load() == 0) {
        SqlConnection* empty = nullptr;
        if (ownParking().connection.compare_exchange_strong(empty, connection.get())) {
            connection.release();
            // A call that began to wait after the look above: it is woken to look again.
            if (waiting_.load() > 0) {
                { const std::lock_guard<std::mutex> lock(mutex_); }
                freed_.notify_one();
            }
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (broken) {
            --open_;
        } else {
            idle_.push_back(std::move(connection));
        }
    }
    // Closed outside the lock: a PostgreSQL goodbye is a write.
    connection.reset();
    freed_.notify_one();
}

}  // namespace appserver
