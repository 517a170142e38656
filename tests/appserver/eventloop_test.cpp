// The I/O threads' loop: its timers, its queue from other threads, its watches.

#include "appserver/net/eventloop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using appserver::EventLoop;
using Clock = EventLoop::Clock;

// Ends a loop that a fault would leave waiting for ever, failing the test.
void guard(EventLoop& loop) {
    loop.after(60000, [&loop] {
        ADD_FAILURE() << "the loop was still waiting after 60 s";
        loop.quit();
    });
}

TEST(EventLoop, TimersFireOnceNeverBeforeTheirTimeAndNotAtAllWhenStopped) {
    // Each case: the starts of one timer (milliseconds, in order), whether it is then stopped,
    // and the least time from the first start to its firing.
    const struct {
        const char* name;
        std::vector<int> starts;
        bool stopped;
        int atLeastMs;
    } cases[] = {
        {"started once", {0}, false, 0},
        {"restarted later: its first time has passed in vain", {0, 50}, false, 50},
        {"restarted sooner: it does not wait for the first time", {3600000, 0}, false, 0},
        {"restarted three times", {30, 0, 40}, false, 40},
        {"stopped", {0}, true, 0},
        {"restarted, then stopped", {0, 20}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        guard(loop);
        int fired = 0;
        Clock::time_point firedAt;
        EventLoop::Timer timer(loop, [&] {
            ++fired;
            firedAt = Clock::now();
        });
        const Clock::time_point start = Clock::now();
        for (const int ms : c.starts) timer.start(ms);
        if (c.stopped) timer.stop();
        // Due after the timer's time: whatever it would do, it has done by then.
        loop.after(c.atLeastMs + 1, [&] { loop.post([&] { loop.quit(); }); });
        loop.run();
        EXPECT_EQ(fired, c.stopped ? 0 : 1);
        if (fired) {
            EXPECT_GE(firedAt - start, std::chrono::milliseconds(c.atLeastMs));
        }
        EXPECT_FALSE(timer.active());
    }
}

TEST(EventLoop, WorkPostedFromOtherThreadsAllRunsInTheOrderEachPostedIt) {
    EventLoop loop;
    guard(loop);
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<int> last(kThreads, -1);
    int ran = 0;
    bool ordered = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                loop.post([&, t, i] {
                    ordered = ordered && last[t] == i - 1;
                    last[t] = i;
                    if (++ran == kThreads * kEach) loop.quit();
                });
            }
        });
    }
    loop.run();
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(ran, kThreads * kEach);
    EXPECT_TRUE(ordered);
}

TEST(EventLoop, DeferredWorkRunsWithoutWaitingForAnEvent) {
    EventLoop loop;
    guard(loop);
    int rounds = 0;
    std::function<void()> again = [&] {
        if (++rounds == 3) {
            loop.quit();
            return;
        }
        loop.defer(again);
    };
    loop.post([&] { loop.defer(again); });
    loop.run();
    EXPECT_EQ(rounds, 3);
}

TEST(EventLoop, AWatchRemovedByAnotherHandlerOfTheSameRoundHearsNothing) {
    EventLoop loop;
    guard(loop);
    int pairs[2][2];
    for (auto& pair : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both readable before the loop waits, so that both come in one round.
    for (auto& pair : pairs) ASSERT_EQ(::write(pair[1], "x", 1), 1);
    std::uint64_t keys[2] = {0, 0};
    int heard = 0;
    for (int i = 0; i < 2; ++i) {
        keys[i] = loop.watch(pairs[i][0], EPOLLIN, [&](std::uint32_t events) {
            EXPECT_TRUE(events & EPOLLIN);
            ++heard;
            loop.unwatch(keys[0]);
            loop.unwatch(keys[1]);
            loop.after(0, [&] { loop.quit(); });
        });
        ASSERT_NE(keys[i], 0u);
    }
    loop.run();
    EXPECT_EQ(heard, 1);
    for (auto& pair : pairs) {
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

}  // namespace
