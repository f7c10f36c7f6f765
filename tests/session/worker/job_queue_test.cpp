// The repository window's job queue: what a close does with the jobs still queued and with a job
// posted after it.
#include "session/worker/job_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

using quarnel::session::JobQueue;

// A job that says when it is dropped (a moved-from job says nothing).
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

void push(JobQueue<Counted>& queue, Counted job)
{
    ASSERT_EQ(queue.try_push(job), JobQueue<Counted>::Pushed::Queued);
}

TEST(JobQueue, ClosingAfterTheQueueWrappedDropsEveryJobOnceInQueueOrder)
{
    auto dropped = std::make_shared<std::vector<int>>();
    JobQueue<Counted> queue;
    // Taking from the front and adding at the back moves the queue's start past its storage's.
    for (int i = 1; i <= 40; ++i)
        push(queue, Counted(i, dropped));
    for (int i = 1; i <= 30; ++i) {
        std::optional<Counted> job = queue.pop();
        ASSERT_TRUE(job);
        EXPECT_EQ(job->id, i);
    }
    dropped->clear();
    for (int i = 41; i <= 70; ++i)
        push(queue, Counted(i, dropped));
    queue.close();
    std::vector<int> expected;
    for (int i = 31; i <= 70; ++i)
        expected.push_back(i);
    EXPECT_EQ(*dropped, expected);
    EXPECT_EQ(queue.size(), 0u);
    {
        Counted late(99, dropped);
        EXPECT_EQ(queue.try_push(late), JobQueue<Counted>::Pushed::Closed);
    }
    EXPECT_EQ(dropped->back(), 99) << "a push after the close stays with its poster";
    EXPECT_EQ(dropped->size(), expected.size() + 1);
}

} // namespace
