/*
 * Runs database work either on the calling thread or on a set of threads fed from one queue.
 * submit queues a job and wakes a thread; run takes up to kMaxBatch jobs, leases one connection
 * for them, and hands each outcome to its job's done on that executor thread. stop ends the
 * threads, and the destructor calls it.
 */
#include "dbcall.h"

namespace appserver {

CallOutcome runInLine(DbPool& pool, DbWork& work) {
    CallOutcome outcome;
    DbPool::Lease connection = pool.acquire(&outcome.error);
    if (!connection) return outcome;
    connection->runAll({&work.sql});
    outcome = work.finish(pool.target());
    if (!outcome.ok && outcome.error.code == rpc::kDatabaseError) connection.discard();
    return outcome;
}

DbExecutor::DbExecutor(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {
    // One thread more than connections: with 4 there are 5, so a batch can be gathered and waiting
    // while the others hold a connection each.
    for (int i = 0; i <= pool_->target().connections; ++i) threads_.emplace_back([this] { run(); });
}

DbExecutor::~DbExecutor() {
    stop();
}

bool DbExecutor::submit(std::unique_ptr<DbWork> work, Done done) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back({std::move(work), std::move(done), Clock::now()});
    }
    wake_.notify_one();
    return true;
}

// Jobs still queued are dropped without a call to done; batches already taken are finished first.
// Not to be called from a done callback, since a thread cannot join itself.
void DbExecutor::stop() {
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

void DbExecutor::run() {
    std::vector<Job> batch;
    std::vector<SqlCall*> calls;
    for (;;) {
        // Releases the last batch before the wait, so an idle thread keeps none of its callbacks
        // alive.
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            while (!jobs_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(jobs_.front()));
                jobs_.pop_front();
            }
        }
        // The oldest call of the batch waits for a connection no longer than --db-wait since
        // it was queued.
        RpcError error;
        DbPool::Lease connection =
            pool_->acquire(&error, batch.front().queued +
                                       std::chrono::milliseconds(pool_->target().connectionWaitMs));
        if (!connection) {
            for (Job& job : batch) {
                CallOutcome outcome;
                outcome.error = error;
                job.done(std::move(outcome));
            }
            continue;
        }
        calls.clear();
        for (Job& job : batch) calls.push_back(&job.work->sql);
        // Each reply leaves as soon as its rows are read, and its memory with it.
        const bool healthy = connection->runAll(calls, [&](std::size_t i) {
            Job& job = batch[i];
            job.done(job.work->finish(pool_->target()));
            // calls[i] points into this work, so runAll must not touch that entry after the
            // callback returns.
            job.work.reset();
        });
        if (!healthy) connection.discard();
    }
}

}  // namespace appserver
