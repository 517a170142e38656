/*
 * Runs one thread's work from a single epoll wait: descriptor events, work posted from other
 * threads, timers, and work put off to the end of the round. A round waits until the next timer at
 * the latest, hands out events, then runs due timers, then deferred work. post, and quit through
 * it, may come from another thread; the rest touches the loop's containers without a lock and
 * belongs on the loop's thread. Watches and timers are looked up by number, so an event or queue
 * entry that outlives its owner finds nothing and is dropped.
 */
#include "eventloop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "appserver/ops/notify.h"

namespace appserver {

namespace {

constexpr int kMaxEvents = 64;
// The eventfd's key among the watches' (which start at 1).
constexpr std::uint64_t kWakeKey = 0;

}  // namespace

EventLoop::EventLoop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) {
        std::perror("delivery-appserver: epoll");
        std::abort();
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
}

EventLoop::~EventLoop() {
    ::close(wake_);
    ::close(epoll_);
}

void EventLoop::run() {
    if (notify::watchdogMs() > 0 && !checkIn_) {
        checkIn_ = std::make_unique<notify::CheckIn>(
            [this](std::function<void()> work) { post(std::move(work)); });
        checkIn();
    }
    epoll_event events[kMaxEvents];
    while (!quit_) {
        const int count = ::epoll_wait(epoll_, events, kMaxEvents, waitMs());
        // An interrupted wait (EINTR) is no failure: count is -1, so no event is handled and the
        // round goes on to its timers.
        if (count < 0 && errno != EINTR) {
            std::perror("delivery-appserver: epoll_wait");
            std::abort();
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == kWakeKey) {
                runPosted();
                continue;
            }
            const auto it = watches_.find(key);
            // A handler earlier in this batch may have unwatched this key.
            if (it == watches_.end()) continue;
            // A copy: the handler may unwatch itself.
            const Ready ready = it->second.second;
            ready(events[i].events);
        }
        runTimers();
        runDeferred();
    }
    // A loop that ended is no longer waited for.
    checkIn_.reset();
}

void EventLoop::checkIn() {
    if (!checkIn_) return;
    checkIn_->checkIn();
    // Re-arms itself four times per watchdog period, so 30000 ms gives 7500; the floor of 1 keeps
    // a tiny period from giving 0.
    after(std::max(1, notify::watchdogMs() / 4), [this] { checkIn(); });
}

void EventLoop::quit() {
    // Posted so that quit_ changes on the loop's thread and a sleeping wait wakes; the round at
    // hand still finishes.
    post([this] { quit_ = true; });
}

void EventLoop::post(std::function<void()> work) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
        // The first post since the last runPosted writes the eventfd; later ones ride on that
        // wake-up.
        wake = !woken_;
        woken_ = true;
    }
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void EventLoop::defer(std::function<void()> work) {
    deferred_.push_back(std::move(work));
}

void EventLoop::runPosted() {
    std::vector<std::function<void()>> work;
    {
        // Clearing the counter and woken_ and taking the work are one step under the lock;
        // otherwise a post in between could skip its write and leave its work waiting.
        const std::lock_guard lock(mutex_);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
        woken_ = false;
        work.swap(posted_);
    }
    // Run outside the lock, since an item may itself post.
    for (auto& item : work) item();
}

void EventLoop::runDeferred() {
    // Work deferred while this runs waits for the next round, after the events of that one.
    std::vector<std::function<void()>> work;
    work.swap(deferred_);
    for (auto& item : work) item();
}

// Returns 0 when epoll refuses the descriptor, a value no watch has as its key.
std::uint64_t EventLoop::watch(int fd, std::uint32_t events, Ready ready) {
    const std::uint64_t key = nextKey_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    watches_.emplace(key, std::make_pair(fd, std::move(ready)));
    return key;
}

void EventLoop::change(std::uint64_t key, std::uint32_t events) {
    const auto it = watches_.find(key);
    if (it == watches_.end()) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.first, &event);
}

// Call before closing the descriptor: removal goes by its number, and the loop does not close it.
void EventLoop::unwatch(std::uint64_t key) {
    const auto it = watches_.find(key);
    if (it == watches_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.first, nullptr);
    watches_.erase(it);
}

void EventLoop::after(int ms, std::function<void()> work) {
    push(Clock::now() + std::chrono::milliseconds(ms), 0, std::move(work));
}

void EventLoop::push(Clock::time_point due, std::uint64_t timer, std::function<void()> work) {
    timers_.push(Entry{due, sequence_++, timer, std::move(work)});
}

// 2.3 ms left gives 3, nothing queued gives -1 (wait for an event), and a wait is capped at a day,
// which fits an int.
int EventLoop::waitMs() const {
    if (!deferred_.empty()) return 0;
    if (timers_.empty()) return -1;
    const auto left = timers_.top().due - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up: waking a little early would only wait again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
}

void EventLoop::runTimers() {
    if (timers_.empty()) return;
    const Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.top().due <= now) {
        Entry entry = timers_.top();
        // Popped before it runs, as the work may push new entries.
        timers_.pop();
        if (entry.timer == 0) {
            entry.work();
            continue;
        }
        const auto it = liveTimers_.find(entry.timer);
        if (it == liveTimers_.end()) continue;
        Timer& timer = *it->second;
        // An entry left behind by a restart to an earlier time.
        if (!timer.queued_ || entry.sequence != timer.entry_) continue;
        timer.queued_ = false;
        if (!timer.active_) continue;
        // Started for 100 ms, then restarted for 550: the entry at 100 finds due_ later and queues
        // itself again.
        if (timer.due_ > now) {
            timer.queue();
        } else {
            // Cleared before the call so that fire_ can start the timer again.
            timer.active_ = false;
            timer.fire_();
        }
    }
}

EventLoop::Timer::Timer(EventLoop& loop, std::function<void()> fire)
    : loop_(loop), fire_(std::move(fire)), id_(loop.nextKey_++) {
    loop_.liveTimers_.emplace(id_, this);
}

EventLoop::Timer::~Timer() {
    loop_.liveTimers_.erase(id_);
}

void EventLoop::Timer::start(int ms) {
    due_ = Clock::now() + std::chrono::milliseconds(ms);
    active_ = true;
    // An entry due sooner pushes itself on to due_ when it comes.
    if (!queued_ || due_ < entryDue_) queue();
}

void EventLoop::Timer::queue() {
    queued_ = true;
    // The number push is about to give the entry, so it must be read first.
    entry_ = loop_.sequence_;
    entryDue_ = due_;
    loop_.push(due_, id_, {});
}

}  // namespace appserver
