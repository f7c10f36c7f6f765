// The repository window's job queue: what a close does with the jobs still queued.
#include "session/worker/job_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quarnel::session::JobQueue;

// A job that says when it is dropped (a moved-from job says nothing).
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
        if (dropped)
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

} // namespace
