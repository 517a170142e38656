#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

namespace appserver {

namespace notify {
class CheckIn;
}

// One thread's loop over Linux epoll: descriptors watched for readiness, timers kept in a
// min-heap that sets epoll_wait's time-out, and work posted from other threads through a queue
// woken by one eventfd. A request that arrives costs epoll_wait and the descriptor's own reads
// and writes; the eventfd is touched only when another thread hands something over.
//
// Under systemd's watchdog the loop checks in (notify::CheckIn) from a timer of its own while it
// runs, so a handler that never returns stops the server's pings.
//
// Everything but post() and quit() is called on the loop's own thread.
class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using Ready = std::function<void(std::uint32_t events)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs until quit(); what was posted before quit() runs first.
    void run();
    // From any thread.
    void quit();
    // Runs WORK on the loop's thread, in the order posted; from any thread.
    void post(std::function<void()> work);
    // Runs WORK on this thread after the events at hand, before the loop waits again.
    void defer(std::function<void()> work);

    // Watches FD for EVENTS (EPOLLIN, EPOLLOUT; level-triggered); READY gets what happened. A
    // watch removed while an event for it is being dispatched hears nothing more. Returns its
    // key, or 0 when epoll refused the descriptor.
    std::uint64_t watch(int fd, std::uint32_t events, Ready ready);
    void change(std::uint64_t key, std::uint32_t events);
    // Before the descriptor is closed.
    void unwatch(std::uint64_t key);

    // Runs WORK once, MS milliseconds from now.
    void after(int ms, std::function<void()> work);

    // A restartable single-shot timer. Restarting costs no heap entry while one is already due
    // sooner: when that entry comes, it is pushed on to the new time.
    class Timer {
      public:
        Timer(EventLoop& loop, std::function<void()> fire);
        ~Timer();
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        void start(int ms);
        void stop() { active_ = false; }
        bool active() const { return active_; }

      private:
        friend class EventLoop;
        void queue();
        EventLoop& loop_;
        std::function<void()> fire_;
        std::uint64_t id_;
        Clock::time_point due_;
        bool active_ = false;
        bool queued_ = false;  // a heap entry is waiting for it: entry_, due at entryDue_
        std::uint64_t entry_ = 0;
        Clock::time_point entryDue_;
    };

  private:
    struct Entry {
        Clock::time_point due;
        std::uint64_t sequence;  // earlier first among entries due at once
        std::uint64_t timer;     // 0: a one-shot, WORK
        std::function<void()> work;
        bool operator>(const Entry& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    void push(Clock::time_point due, std::uint64_t timer, std::function<void()> work);
    int waitMs() const;
    void runTimers();
    void runPosted();
    void runDeferred();
    void checkIn();

    int epoll_ = -1;
    int wake_ = -1;
    bool quit_ = false;
    std::uint64_t nextKey_ = 1;
    std::unordered_map<std::uint64_t, std::pair<int, Ready>> watches_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> timers_;
    std::uint64_t sequence_ = 0;
    std::unordered_map<std::uint64_t, Timer*> liveTimers_;
    std::vector<std::function<void()>> deferred_;
    std::unique_ptr<notify::CheckIn> checkIn_;

    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    bool woken_ = false;  // the eventfd holds a wake-up not yet read
};

}  // namespace appserver
