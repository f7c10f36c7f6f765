// The repository window's job queue: a full bounded queue holds its poster until the worker takes a
// job or closes, and what a close does with the jobs still queued and the one still waiting.
#include "session/worker/job_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using quarnel::session::JobQueue;
using namespace std::chrono_literals;

// A job that says when it is dropped (a moved-from job says nothing). A woken poster and the
// closing worker drop theirs on two threads at once: the log takes one at a time.
std::mutex g_drop_log_lock;

struct Counted {
    int id = 0;
    std::shared_ptr<std::vector<int>> dropped;
    Counted(int i, std::shared_ptr<std::vector<int>> log) : id(i), dropped(std::move(log)) {}
    Counted(Counted&& other) noexcept : id(other.id), dropped(std::move(other.dropped)) {}
    Counted& operator=(Counted&& other) noexcept
    {
        id = other.id;
        dropped = std::move(other.dropped);
        return *this;
    }
    ~Counted()
    {
        if (!dropped)
            return;
        const std::lock_guard hold(g_drop_log_lock);
        dropped->push_back(id);
    }
};

TEST(JobQueue, ClosingAfterTheQueueWrappedDropsEveryJobOnceInQueueOrder)
{
    auto dropped = std::make_shared<std::vector<int>>();
    JobQueue<Counted> queue;
    // Taking from the front and adding at the back moves the queue's start past its storage's.
    for (int i = 1; i <= 40; ++i)
        queue.push_blocking(Counted(i, dropped));
    for (int i = 1; i <= 30; ++i) {
        std::optional<Counted> job = queue.pop();
        ASSERT_TRUE(job);
        EXPECT_EQ(job->id, i);
    }
    dropped->clear();
    for (int i = 41; i <= 70; ++i)
        queue.push_blocking(Counted(i, dropped));
    queue.close();
    std::vector<int> expected;
    for (int i = 31; i <= 70; ++i)
        expected.push_back(i);
    EXPECT_EQ(*dropped, expected);
    EXPECT_EQ(queue.size(), 0u);
    queue.push_blocking(Counted(99, dropped));
    EXPECT_EQ(dropped->back(), 99) << "a push after the close is dropped at once";
    EXPECT_EQ(dropped->size(), expected.size() + 1);
}

TEST(JobQueue, APostToAFullQueueOfOneWaitsUntilTheWorkerTakesAJob)
{
    auto dropped = std::make_shared<std::vector<int>>();
    JobQueue<Counted> queue(1);
    queue.push_blocking(Counted(1, dropped));
    std::future<void> second = std::async(std::launch::async, [&] { queue.push_blocking(Counted(2, dropped)); });
    // Still held while the queue is full (a poster that did not wait would have returned by now).
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(queue.size(), 1u);
    std::optional<Counted> first = queue.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    std::optional<Counted> next = queue.pop();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 2);
    EXPECT_TRUE(dropped->empty());
}

TEST(JobQueue, APosterWaitingWhenTheWorkerClosesReturnsAndItsJobIsDropped)
{
    auto dropped = std::make_shared<std::vector<int>>();
    auto queue = std::make_shared<JobQueue<Counted>>(1);
    queue->push_blocking(Counted(1, dropped));
    std::future<void> waiting = std::async(std::launch::async, [&] { queue->push_blocking(Counted(2, dropped)); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    queue->close();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // Each job is dropped once; the woken poster may drop its own before the close drops the
    // queued one.
    std::sort(dropped->begin(), dropped->end());
    EXPECT_EQ(*dropped, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue->pop());
}

} // namespace
