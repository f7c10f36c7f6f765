#include "app/git_jobs.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::tools::git;
using namespace std::chrono_literals;

namespace {

std::optional<GitJob> next_job(GitQueueReceiver<GitJob>& jobs)
{
    std::optional<GitJob> out;
    (void)jobs.wait(std::chrono::steady_clock::now() + 2s, out);
    return out;
}

} // namespace

TEST(GitJobs, AJobReachesTheThreadOnlyWithASenderInARepository)
{
    auto [sender, receiver] = git_queue_new<GitJob>(4);
    GitJobsState git;
    git_post_job(git, JobRefreshNow{}); // no sender: dropped
    git.jobs = sender;
    git.not_a_repository = true;
    git_post_job(git, JobRefreshNow{}); // not a repository: dropped
    git.not_a_repository = false;
    git_post_job(git, JobStage{"a.txt"});
    const std::optional<GitJob> job = next_job(receiver);
    ASSERT_TRUE(job);
    ASSERT_TRUE(std::holds_alternative<JobStage>(*job));
    EXPECT_EQ(std::get<JobStage>(*job).path, "a.txt");
    std::optional<GitJob> none;
    EXPECT_EQ(receiver.wait(std::chrono::steady_clock::now() + 10ms, none), GitQueueWait::TimedOut)
        << "the dropped jobs never arrive";
}

TEST(GitJobs, AFullQueueWaitsForRoomAndAnEndedThreadDropsTheJob)
{
    auto [sender, receiver] = git_queue_new<GitJob>(1);
    GitJobsState git;
    git.jobs = sender;
    git_post_job(git, JobRefreshSoon{});
    auto second = std::async(std::launch::async, [&] { git_post_job(git, JobRecentCommits{}); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "the second job waits while the queue is full";
    ASSERT_TRUE(next_job(receiver));
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    const std::optional<GitJob> job = next_job(receiver);
    ASSERT_TRUE(job);
    EXPECT_TRUE(std::holds_alternative<JobRecentCommits>(*job));
    // The thread's end: posting neither blocks nor fails.
    {
        GitQueueReceiver<GitJob> gone = std::move(receiver);
    }
    auto late = std::async(std::launch::async, [&] {
        git_post_job(git, JobRefreshSoon{});
        git_post_job(git, JobRefreshSoon{});
    });
    EXPECT_EQ(late.wait_for(5s), std::future_status::ready);
}
