#include "workers.h"

#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "connections.h"
#include "eventloop.h"

namespace appserver {

// One I/O thread. A std::thread rather than a QThread: join() returns only once the thread has
// fully ended, thread-local clean-up of the database client libraries included.
class WorkerPool::Loop {
  public:
    Loop(const std::shared_ptr<DbPool>& db, DbExecutor* executor, const ClientLimits& limits,
         std::atomic<int>& served, PeerTable& peers, SlotLedger& ledger, SignInChecker& checker,
         const TlsContext* const& tls) {
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        thread_ = std::thread([&] {
            Connections connections(loop_, db, executor, limits, served, peers, ledger, checker,
                                    tls);
            connections_ = &connections;
            ready.set_value();
            loop_.run();
            // Every client goes here, on its own thread.
        });
        started.wait();
    }
    ~Loop() { stop(); }

    void adopt(int fd) {
        loop_.post([c = connections_, fd] { c->adopt(fd); });
    }

    void drain(std::function<void()> drained) {
        loop_.post([c = connections_, drained = std::move(drained)] { c->drain(drained); });
    }

    void dropClients() {
        if (!thread_.joinable()) return;
        std::promise<void> done;
        loop_.post([c = connections_, &done] {
            c->dropAll();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Descriptors handed over before this are adopted first (posted work keeps its order), then
    // dropped with the rest.
    void stop() {
        if (!thread_.joinable()) return;
        loop_.quit();
        thread_.join();
    }

  private:
    EventLoop loop_;
    std::thread thread_;
    Connections* connections_ = nullptr;
};

WorkerPool::WorkerPool(const DatabaseTarget& target, int threads)
    : db_(std::make_shared<DbPool>(target)), checker_(db_, kSignInThreads) {
    // SQLite answers faster in line than a hand-off costs.
    if (target.kind == DatabaseTarget::Kind::Postgres)
        executor_ = std::make_unique<DbExecutor>(db_);
    for (int i = 0; i < threads; ++i)
        loops_.push_back(std::make_unique<Loop>(db_, executor_.get(), limits_, served_, peers_,
                                                ledger_, checker_, tls_));
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::setLimits(const ClientLimits& limits) {
    limits_ = limits;
    peers_.setMaxPerAddress(limits.maxPerAddress);
    if (limits.signInRequired) checker_.warmUp();
}

void WorkerPool::setTls(const TlsContext* context) {
    tls_ = context;
}

void WorkerPool::adopt(int fd) {
    if (loops_.empty()) {
        ::close(fd);
        return;
    }
    loops_[next_]->adopt(fd);
    next_ = (next_ + 1) % loops_.size();
}

void WorkerPool::drain(std::function<void()> drained) {
    drained_ = std::move(drained);
    loopsDraining_ = static_cast<int>(loops_.size());
    for (auto& loop : loops_) {
        loop->drain([this] {
            if (loopsDraining_.fetch_sub(1) == 1 && drained_) drained_();
        });
    }
}

void WorkerPool::dropClients() {
    for (auto& loop : loops_) loop->dropClients();
}

void WorkerPool::stop() {
    // Checks and statements first: a finished one posts its result to an I/O thread, which must
    // still be there.
    checker_.stop();
    if (executor_) executor_->stop();
    for (auto& loop : loops_) loop->stop();
    loops_.clear();
}

}  // namespace appserver
