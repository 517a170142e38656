#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace appserver {

// Jobs queued by any thread for threads of their own, each of which takes what is waiting.
template <typename Job>
class JobQueue {
  public:
    JobQueue() = default;
    ~JobQueue() { stop(); }
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Starts THREADS threads running RUN (which loops on take() until it comes back empty).
    void start(int threads, const std::function<void()>& run) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back(run);
    }
    // False once stopped, or with LIMIT jobs already waiting.
    bool push(Job job, std::size_t limit = static_cast<std::size_t>(-1)) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || jobs_.size() >= limit) return false;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }
    // Waits for a job, then takes up to MOST of those waiting, oldest first; none once stopped.
    std::vector<Job> take(std::size_t most) {
        std::vector<Job> taken;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return taken;
        while (!jobs_.empty() && taken.size() < most) {
            taken.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        return taken;
    }
    // Drops the jobs waiting and ends the threads once each has finished what it took.
    void stop() {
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

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace appserver
