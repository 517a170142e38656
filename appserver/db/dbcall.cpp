/*
 * Runs database calls on pooled connections in two ways: one call on the caller's thread, or
 * queued calls in batches on the executor's own threads. Both take a lease, run the SQL, then sort
 * each call into answer, run again or lost connection. A batch narrows to the calls still
 * unanswered at each round, and the loop ends when none is left or the retry time is spent.
 */
#include "dbcall.h"

#include <optional>

#include "reconnect.h"

namespace appserver {

namespace {

bool unavailable(const RpcError& error) {
    return error.code == rpc::kDatabaseUnavailable;
}

}  // namespace

CallOutcome runInLine(DbPool& pool, DbWork& work) {
    // Made at the first failure and kept across passes, so failed opens and lost connections draw
    // on one retry allowance instead of each starting a new one.
    std::optional<Reconnecting> retrying;
    for (;;) {
        CallOutcome outcome;
        DbPool::Lease connection = pool.acquire(&outcome.error);
        if (!connection) {
            // A busy pool is answered at once; only a database that could not be reached is worth
            // waiting for.
            if (!unavailable(outcome.error)) return outcome;
            if (!retrying) retrying.emplace();
            if (retrying->wait()) continue;
            return outcome;
        }
        connection->runAll({&work.sql});
        if (work.retryable && mayRunAgain(work.sql)) {
            connection.discard();
            if (!retrying) {
                retrying.emplace();
                logRetry(pool.target(), 1, work.sql.error);
            }
            if (!retrying->wait()) {
                outcome.error = databaseLost(pool.target(), work.sql.error);
                return outcome;
            }
            // The failed run's state must be cleared before the same statement goes through the
            // loop again.
            resetForRetry(work.sql);
            continue;
        }
        if (!work.sql.ok && work.sql.transient) {
            // Lost with some of its rows handed over, or not a read to run again.
            connection.discard();
            outcome.error = databaseLost(pool.target(), work.sql.error);
            return outcome;
        }
        outcome = work.finish(pool.target());
        if (!outcome.ok && outcome.error.code == rpc::kDatabaseError) connection.discard();
        return outcome;
    }
}

DbExecutor::DbExecutor(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {
    jobs_.start(pool_->target().connections + 1, [this] { run(); });
}

DbExecutor::~DbExecutor() {
    stop();
}

bool DbExecutor::submit(std::unique_ptr<DbWork> work, Done done) {
    // The time stamped here starts the call's wait for a connection, so time spent in the queue
    // counts against it.
    return jobs_.push({std::move(work), std::move(done), Clock::now()});
}

void DbExecutor::stop() {
    jobs_.stop();
}

void DbExecutor::run() {
    for (;;) {
        std::vector<Job> batch = jobs_.take(kMaxBatch);
        // An empty batch comes only from a stopped queue, so it ends the thread.
        if (batch.empty()) break;
        runBatch(batch);
    }
}

void DbExecutor::runBatch(std::vector<Job>& batch) {
    const DatabaseTarget& target = pool_->target();
    // With a wait of 2000 ms and an oldest call queued 300 ms ago, 1700 ms remain to find a
    // connection.
    const auto wait = std::chrono::milliseconds(target.connectionWaitMs);
    std::vector<Job*> pending;
    // These pointers stay good through every round because the batch itself is never resized.
    for (Job& job : batch) pending.push_back(&job);
    // The oldest call of the batch waits for a connection no longer than --db-wait since it was
    // queued.
    Clock::time_point deadline = batch.front().queued + wait;
    std::optional<Reconnecting> retrying;
    std::vector<SqlCall*> calls;
    while (!pending.empty()) {
        std::vector<Job*> again;
        {
            RpcError error;
            DbPool::Lease connection = pool_->acquire(&error, deadline);
            if (!connection) {
                if (unavailable(error)) {
                    if (!retrying) retrying.emplace();
                    if (retrying->wait()) continue;
                }
                for (Job* job : pending) {
                    CallOutcome outcome;
                    outcome.error = error;
                    job->done(std::move(outcome));
                }
                return;
            }
            calls.clear();
            for (Job* job : pending) calls.push_back(&job->work->sql);
            // Each reply leaves as soon as its rows are read, and its memory with it.
            const bool healthy = connection->runAll(calls, [&](std::size_t i) {
                // The index is the call's place in this round's list, which was built in the same
                // order as pending.
                Job& job = *pending[i];
                if (job.work->retryable && mayRunAgain(job.work->sql)) {
                    again.push_back(&job);
                    return;
                }
                if (!job.work->sql.ok && job.work->sql.transient) {
                    // Lost with some of its rows handed over, or not a read to run again.
                    CallOutcome outcome;
                    outcome.error = databaseLost(target, job.work->sql.error);
                    job.done(std::move(outcome));
                } else {
                    job.done(job.work->finish(target));
                }
                // Only answered calls are freed; one put in again keeps its work for the next
                // round.
                job.work.reset();
            });
            if (!healthy || !again.empty()) connection.discard();
        }  // the connection goes back (or is closed) before any wait
        if (again.empty()) return;
        if (!retrying) {
            retrying.emplace();
            logRetry(target, again.size(), again.front()->work->sql.error);
        }
        if (!retrying->wait()) {
            const RpcError lost = databaseLost(target, again.front()->work->sql.error);
            for (Job* job : again) {
                CallOutcome outcome;
                outcome.error = lost;
                job->done(std::move(outcome));
            }
            return;
        }
        for (Job* job : again) resetForRetry(job->work->sql);
        // The next round carries only the unanswered reads, and its connection wait starts afresh,
        // since the old deadline may have passed during the retries.
        pending = std::move(again);
        deadline = Clock::now() + wait;
    }
}

}  // namespace appserver
