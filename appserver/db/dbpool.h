#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "appserver/rpc/rpc.h"
#include "database.h"
#include "sqldb.h"

namespace appserver {

// The server's database connections, shared by all its threads: at most target.connections
// open at once. A call takes one for the time of its statement, waiting up to
// target.connectionWaitMs for one to come free; a connection is opened when none is idle and
// the cap allows, and closed after a failure (the next call opens a new one) or once the SQLite
// file it serves has been replaced.
class DbPool {
  public:
    explicit DbPool(DatabaseTarget target);
    ~DbPool();
    DbPool(const DbPool&) = delete;
    DbPool& operator=(const DbPool&) = delete;

    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        explicit operator bool() const { return connection_ != nullptr; }
        SqlConnection* operator->() const { return connection_.get(); }
        SqlConnection& operator*() const { return *connection_; }
        // After a failure: closed rather than given back.
        void discard() { broken_ = true; }

      private:
        friend class DbPool;
        DbPool* pool_ = nullptr;
        std::unique_ptr<SqlConnection> connection_;
        bool broken_ = false;
    };

    // A connection, or none with ERROR: kDatabaseUnavailable when it cannot be opened (the
    // reason goes to the log), kDatabaseBusy when every one stayed busy for the whole wait.
    Lease acquire(RpcError* error);
    // The same, waiting until DEADLINE at most (a call queued earlier counts its wait from
    // then).
    Lease acquire(RpcError* error, std::chrono::steady_clock::time_point deadline);

    const DatabaseTarget& target() const { return target_; }

  private:
    // An idle connection parked where the thread that gave it back takes it again without the
    // pool's lock: a busy server's threads would otherwise meet on that lock at every call.
    struct alignas(64) Parked {
        std::atomic<SqlConnection*> connection{nullptr};
    };

    Parked& ownParking();
    // A parked connection, from any thread's place; null when none is parked.
    std::unique_ptr<SqlConnection> takeAnyParked();
    // A connection the lease may have, or null when it was closed (its file was replaced).
    std::unique_ptr<SqlConnection> usable(std::unique_ptr<SqlConnection> connection);
    void giveBack(std::unique_ptr<SqlConnection> connection, bool broken);
    void countInUse(int delta);
    // One connection fewer open (closed, or never opened): a call waiting may open another.
    void forgetOne();

    const DatabaseTarget target_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;  // the last given back on top
    int open_ = 0;                                      // idle, parked, leased, or being opened
    std::atomic<int> waiting_{0};                       // calls waiting for a connection
    std::atomic<int> inUse_{0};
    const std::size_t parkingCount_;
    std::unique_ptr<Parked[]> parking_;
    QString unavailableLogged_;  // the last reason logged for a failed connection
    QString callsRunLogged_;     // how the last connection logged runs its calls
    QString reachedLogged_;      // the database server the last connection logged reached
};

}  // namespace appserver
