#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appserver/rpc/rpc.h"
#include "dbpool.h"
#include "jobqueue.h"
#include "sqldb.h"

namespace appserver {

struct OpenResult;

// What a module's call answers: a data packet, or an error.
struct CallOutcome {
    bool ok = false;
    std::string result;  // the data packet, JSON
    RpcError error;
    int rows = 0;
    // Report.OpenRows: the rows that did not fit in the first page, to be kept by the connection
    // that asked (null when everything fitted).
    std::shared_ptr<OpenResult> open;
};

// The database part of a call, made on the I/O thread that read it and run wherever its
// connection is: its statement with its values and row sinks (which build the reply as the
// rows come), then what the call answers.
class DbWork {
  public:
    virtual ~DbWork() = default;
    SqlCall sql;
    // A read that may run again on a new connection when its own was lost before any row came
    // (the method table's retryableRead); the pool's connections are read-only besides.
    bool retryable = true;
    // After SQL has run on a connection to TARGET (sql.ok, sql.error say how it went). A
    // -32001 outcome drops a connection used for this call alone.
    virtual CallOutcome finish(const DatabaseTarget& target) = 0;
};

// Runs WORK on the calling thread, on a connection of POOL (SQLite, and callers outside the
// I/O threads). A read whose connection was lost, or that found none could be opened, runs again
// on another for up to kReconnectMs (reconnect.h); the desk reads no driver's text then.
CallOutcome runInLine(DbPool& pool, DbWork& work);

// Runs PostgreSQL calls for every I/O thread, off their loops: each of its threads takes every
// call queued (up to kMaxBatch), runs them in one pipeline on one connection of the pool, and
// hands each outcome to its DONE as soon as its rows are read. The pool's cap holds: a thread holds
// a connection only while it runs a batch, and the threads are the connections plus one, which
// keeps a call that finds every connection busy waiting no longer than --db-wait for its -32006.
// Reads whose connection was lost are run again as runInLine says, on the same database thread.
class DbExecutor {
  public:
    static constexpr std::size_t kMaxBatch = 64;

    explicit DbExecutor(std::shared_ptr<DbPool> pool);
    ~DbExecutor();
    DbExecutor(const DbExecutor&) = delete;
    DbExecutor& operator=(const DbExecutor&) = delete;

    using Done = std::function<void(CallOutcome)>;
    // Queues WORK; DONE runs on a database thread. False (DONE never runs) once stopped.
    bool submit(std::unique_ptr<DbWork> work, Done done);
    // Ends the threads: queued calls are dropped unanswered, DONE of a running one still runs.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::unique_ptr<DbWork> work;
        Done done;
        Clock::time_point queued;
    };
    void run();
    // Runs BATCH to its end, its reads that lost their connection tried again as runInLine does.
    void runBatch(std::vector<Job>& batch);

    std::shared_ptr<DbPool> pool_;
    JobQueue<Job> jobs_;
};

}  // namespace appserver
