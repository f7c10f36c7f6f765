// A detached thread started with its own name and stack size.
#include "platform/thread_start.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <future>
#include <string>
#include <algorithm>
#include <vector>
#include <thread>
#include <set>
#include <stdexcept>
#include <mutex>
#include <chrono>
#include <atomic>

namespace quarnel::platform {
namespace {

struct Seen {
    std::string name;
    size_t stack = 0;
};

TEST(ThreadStart, TheThreadRunsWithItsNameCutAndTheStackAsked)
{
    // A small stack: the system's default (or a cached larger stack) would not fit under the
    // bound below.
    constexpr size_t ASKED = 128 * 1024;
    std::promise<Seen> done;
    std::future<Seen> seen = done.get_future();
    const Result<void> started = thread_start_detached("quarnel-a-long-thread-name", ASKED, [&done] {
        Seen here;
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, here.name);
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &here.stack);
            pthread_attr_destroy(&attributes);
        }
        done.set_value(here);
    });
    ASSERT_TRUE(started) << started.error().message();
    const Seen result = seen.get();
    EXPECT_EQ(result.name, "quarnel-a-long-");
    EXPECT_GE(result.stack, ASKED);
    EXPECT_LT(result.stack, 4 * ASKED + 64 * 1024);
}

TEST(ThreadStart, AStackBelowTheLeastIsRaisedToIt)
{
    std::promise<size_t> done;
    std::future<size_t> stack = done.get_future();
    ASSERT_TRUE(thread_start_detached("tiny", 1, [&done] {
        size_t size = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        done.set_value(size);
    }));
    EXPECT_GE(stack.get(), static_cast<size_t>(PTHREAD_STACK_MIN));
}

TEST(ThreadStart, ASpreadCallsEachIndexOnceAndReturnsWhenAllAreDone)
{
    const struct {
        size_t count, threads;
    } cases[] = {{0, 8}, {1, 8}, {5, 1}, {5, 0}, {100, 8}, {3, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " over " + std::to_string(c.threads));
        std::vector<std::atomic<int>> calls(c.count);
        std::mutex seen_lock;
        std::set<pthread_t> seen;
        run_spread(c.count, c.threads, 256 * 1024, [&](size_t i) {
            calls[i].fetch_add(1);
            const std::lock_guard hold(seen_lock);
            seen.insert(pthread_self());
            // Long enough that helpers get a share.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        for (size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << i; // every call over by the return
        EXPECT_LE(seen.size(), std::max<size_t>(1, std::min(c.threads, c.count)));
    }
}

// The helpers work on the spread's own frame: a call that throws on the calling thread leaves it
// only once every helper is done, and no call starts after the throw.
TEST(ThreadStart, ASpreadWhoseCallThrowsWaitsForItsHelpersFirst)
{
    const pthread_t caller = pthread_self();
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<bool> thrown{false};
    std::atomic<int> started_after{0};
    EXPECT_THROW(run_spread(1000, 4, 256 * 1024,
                            [&](size_t) {
                                if (thrown.load())
                                    started_after.fetch_add(1);
                                started.fetch_add(1);
                                if (pthread_equal(pthread_self(), caller) && started.load() > 3) {
                                    thrown.store(true);
                                    throw std::runtime_error("stop");
                                }
                                running.fetch_add(1);
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                running.fetch_sub(1);
                            }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0); // no helper still inside a call
    EXPECT_LE(started_after.load(), 3); // at most the helpers' calls already under way
    EXPECT_LT(started.load(), 1000);
}

} // namespace
} // namespace quarnel::platform

namespace quarnel::platform {
namespace {

TEST(ThreadStart, AUiWorkerRunsOnItsFixedStackAndIsJoined)
{
    size_t stack = 0;
    bool ran = false;
    JoinableThread worker = tui_spawn_thread([&] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        ran = true;
    });
    ASSERT_TRUE(worker.joinable());
    worker.join();
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(ran);
    EXPECT_GE(stack, UI_WORKER_STACK);
    EXPECT_LT(stack, 2u << 20);
    worker.join(); // a second join does nothing
}

TEST(ThreadStart, AMovedJoinHandleJoinsTheSameThread)
{
    std::atomic<int> runs = 0;
    auto started = thread_start_joinable(256 * 1024, [&] { ++runs; });
    ASSERT_TRUE(started) << started.error().message();
    JoinableThread moved = std::move(*started);
    EXPECT_FALSE(started->joinable());
    moved.join();
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
} // namespace quarnel::platform
