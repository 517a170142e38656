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
    jobs_.start(pool_->target().connections + 1, [this] { run(); });
}

DbExecutor::~DbExecutor() {
    stop();
}

bool DbExecutor::submit(std::unique_ptr<DbWork> work, Done done) {
    return jobs_.push({std::move(work), std::move(done), Clock::now()});
}

void DbExecutor::stop() {
    jobs_.stop();
}

void DbExecutor::run() {
    std::vector<SqlCall*> calls;
    for (;;) {
        std::vector<Job> batch = jobs_.take(kMaxBatch);
        if (batch.empty()) break;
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
            job.work.reset();
        });
        if (!healthy) connection.discard();
    }
}

}  // namespace appserver
