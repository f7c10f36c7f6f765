/*
 * Wires up a session's git side. The GitHub worker starts first, because the errand takes the only
 * sender to it along; when the errand ends, that queue closes and the worker ends too.
 */
#include "tools/git/git_session.h"

#include <utility>

namespace quarnel::tools::git {

GitSessionThreads git_session_start(const GitSessionStart& start, const ProcessRunner& runner, GitReportSink sink)
{
    GitErrand errand;
    errand.work_dir = start.work_dir;
    errand.session_dir = start.session_dir;
    errand.base_branch = start.base_branch;
    errand.show_base_count = start.show_base_count;
    // Both threads keep a pointer to the runner, so it must outlive them.
    errand.runner = &runner;
    errand.report_sink = sink;

    std::optional<std::thread> github;
    if (start.github != state::GithubMode::Off) {
        // Unset gives 20000 ms; 0 stays 0, which disables the backoff polls.
        const std::chrono::milliseconds interval(uint64_t{start.checks_poll.value_or(20)} * 1000);
        // Unbounded, so the errand never blocks while the worker is busy with gh.
        auto [sender, receiver] = git_queue_new<GitHubCommand>(0);
        errand.github_queue.emplace(std::move(sender));
        github = github_worker_start(
            github_worker_new(start.work_dir, interval, start.github == state::GithubMode::Manual, runner, sink),
            std::move(receiver));
    }
    auto [jobs, receiver] = git_queue_new<GitJob>(GIT_JOB_BOUND);
    std::thread thread = git_errand_start(std::move(errand), std::move(receiver));
    return {std::move(jobs), std::move(thread), std::move(github)};
}

} // namespace quarnel::tools::git
