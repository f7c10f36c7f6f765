// tools/git/git_session.h: the start of a UI session's git side: the errand's bounded job queue,
// the `quarnel-git` thread and, unless `github = "off"`, the `quarnel-gh` worker fed by it. The
// UI keeps the job sender (posting blocks while the queue is full) and joins the threads after
// dropping it.
#pragma once

#include "state/settings/settings.h"
#include "tools/git/git_errand.h"
#include "tools/git/github_worker.h"

#include <filesystem>
#include <optional>
#include <thread>

namespace quarnel::tools::git {

struct GitSessionStart {
    std::filesystem::path work_dir;
    std::filesystem::path session_dir;
    std::optional<std::string> base_branch;
    bool show_base_count = false;
    state::GithubMode github = state::GithubMode::Unset; // unset counts as on
    std::optional<uint32_t> checks_poll;                 // seconds; 0 is off, unset is 20
};

struct GitSessionThreads {
    GitQueueSender<GitJob> jobs;
    std::thread errand;
    std::optional<std::thread> github;
};

// `sink` is called on both threads.
GitSessionThreads git_session_start(const GitSessionStart& start, const ProcessRunner& runner, GitReportSink sink);

} // namespace quarnel::tools::git
