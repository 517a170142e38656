#include "workers.h"

#include "dispatcher.h"

namespace appserver {

WorkerPool::WorkerPool(const DatabaseTarget& target, int threads) : target_(target) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i] { run(i); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::post(Job job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void WorkerPool::run(int index) {
    Dispatcher dispatcher(target_, QStringLiteral("appserver-worker-%1").arg(index));
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(dispatcher);
    }
}

}  // namespace appserver
