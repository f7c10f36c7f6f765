// app/git_jobs.h: the hand-over of the UI's git requests to the git action thread: one job at a
// time into its bounded queue, waiting while the queue is full. A session outside a repository
// (or with `git = "off"`), or without a git thread, drops the job without a word: callers that
// must say why nothing happens check the flag first. UI thread (and the console status relay).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/git/git_errand.h"
#include "tools/git/git_report.h"
#include "tools/git/git_queue.h"

namespace quarnel::app {

// The app's side of the git thread: the sender of its job queue (absent when no git thread
// runs), the mark that the session is not in a git repository, and what the thread last reported.
struct GitJobsState {
    std::optional<tools::git::GitQueueSender<tools::git::GitJob>> jobs;
    bool not_a_repository = false;
    // The working tree's last status; none until the first one came.
    std::shared_ptr<const tools::git::StatusSnapshot> status;
    // The branch's pull request as GitHub last answered (kept through a failed fetch), when it was
    // fetched, and whether the last fetch failed.
    std::optional<tools::git::PullRequestStatus> pull_request;
    std::optional<std::chrono::steady_clock::time_point> pull_request_at;
    bool pull_request_failed = false;
    // The standing goal asked for a reading of its pull request's checks and waits on it.
    bool checks_watch = false;
    // A shown `/optimize` report waiting for the worktree sweep: the files' part and what follows.
    std::optional<std::string> optimize_head;
    std::string optimize_tail;
};

// Whether a git thread watches the session's repository.
inline bool git_watched(const GitJobsState& git) { return git.jobs.has_value() && !git.not_a_repository; }

// Pushes the job when a sender is present and the flag is clear, waiting for room; otherwise
// (and when the thread has ended) the job is dropped.
void git_post_job(const std::optional<tools::git::GitQueueSender<tools::git::GitJob>>& sender, bool not_a_repository,
                  tools::git::GitJob job);
// The same through the app's record.
void git_post_job(const GitJobsState& git, tools::git::GitJob job);

} // namespace quarnel::app
