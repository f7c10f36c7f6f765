// app/git_jobs.cpp: the queue's own push does the waiting and hands the job back once the
// receiving thread is gone; here that job is simply let go.
#include "app/git_jobs.h"

namespace quarnel::app {

void git_post_job(const std::optional<tools::git::GitQueueSender<tools::git::GitJob>>& sender, bool not_a_repository,
                  tools::git::GitJob job)
{
    if (!sender || not_a_repository)
        return;
    // A copy of the sender counts as a poster while it pushes; the queue is shared.
    tools::git::GitQueueSender<tools::git::GitJob> poster = *sender;
    (void)poster.push(std::move(job));
}

void git_post_job(const GitJobsState& git, tools::git::GitJob job)
{
    git_post_job(git.jobs, git.not_a_repository, std::move(job));
}

} // namespace quarnel::app
