#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"

namespace appserver {

class Dispatcher;

// A fixed set of threads taking jobs from one queue, so a slow query holds
// only its own thread. Each thread builds its own dispatcher (and database
// connection) and tears it down on the thread that used it.
class WorkerPool {
  public:
    using Job = std::function<void(Dispatcher&)>;

    WorkerPool(const DatabaseTarget& target, int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Job job);
    // Finishes the jobs being run, drops the queued ones, joins the threads.
    void stop();

  private:
    void run(int index);

    DatabaseTarget target_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    // std::thread, not QThread: join() returns only once the thread has fully
    // ended, thread-local clean-up of the database client libraries included.
    std::vector<std::thread> threads_;
};

}  // namespace appserver
