// tools/git/git_errand.h: the `quarnel-git` thread of a UI session. It takes GitJob values from a
// bounded queue, runs git in the session's checkout through the process runner, keeps the status
// fresh (now, or once 500 ms after the first of a burst of changes), forwards GitHub work to the
// GitHub worker and posts every outcome as a GitReport. The state is owned by the errand thread;
// the step functions are public so that tests can drive them one by one.
#pragma once

#include "tools/git/git_queue.h"
#include "tools/git/git_report.h"
#include "tools/git/process_runner.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quarnel::tools::git {

enum class DiffSide : uint8_t { Staged, Changed, Untracked };

struct JobRefreshSoon {};
struct JobRefreshNow {};
struct JobRefreshAfterPush {};
struct JobRecentCommits {};
struct JobFileDiff {
    std::string path;
    DiffSide side = DiffSide::Changed;
};
struct JobStage {
    std::string path;
};
struct JobUnstage {
    std::string path;
};
struct JobShowCommit {
    std::string id;
};
struct JobLookUpPullRequest {
    bool by_number = false;
    uint32_t number = 0;
};
struct JobFailedStepsLog {
    std::string name;
    uint64_t job = 0;
    bool flag = false;
};
struct JobShipContext {
    std::optional<std::vector<std::string>> paths; // none: a pull request; some: a commit of these paths
    uint8_t mode = 0;                              // the selection mode handed to commit_plan
};
struct JobShip {
    ShipAction action;
};
struct JobWatchChecks {
    std::optional<std::chrono::milliseconds> period;
};
struct JobPromptWorktree {
    std::string prompt;
};
struct JobSweepMergedWorktrees {
    bool apply = false; // false: list only
};
enum class MoveMode : uint8_t { Main, Fresh, Drop, DropConfirmed };
struct JobMoveSession {
    MoveMode mode = MoveMode::Main;
    std::string commit; // the confirmed 40-character id (DropConfirmed)
};

using GitJob = std::variant<JobRefreshSoon, JobRefreshNow, JobRefreshAfterPush, JobRecentCommits, JobFileDiff, JobStage,
                            JobUnstage, JobShowCommit, JobLookUpPullRequest, JobFailedStepsLog, JobShipContext, JobShip,
                            JobWatchChecks, JobPromptWorktree, JobSweepMergedWorktrees, JobMoveSession>;

// The branch last announced to the GitHub worker: never, none, or a name.
struct NeverAnnounced {};
using AnnouncedBranch = std::variant<NeverAnnounced, std::optional<std::string>>;

struct GitErrand {
    std::filesystem::path work_dir;
    std::filesystem::path session_dir;
    std::optional<std::string> base_branch;
    bool show_base_count = false;
    std::optional<std::string> count_key;
    uint32_t base_count = 0;
    std::optional<std::string> published_head;
    AnnouncedBranch announced_branch = NeverAnnounced{};
    const ProcessRunner* runner = nullptr;
    GitReportSink report_sink;
    std::optional<GitQueueSender<GitHubCommand>> github_queue;
    std::optional<GitClock::time_point> refresh_deadline;
    std::function<GitClock::time_point()> now = [] { return GitClock::now(); };
};

// The queue's bound: small, so that a flood of jobs holds the UI only briefly.
inline constexpr size_t GIT_JOB_BOUND = 64;

// One status refresh; answers the sink's verdict.
bool git_status_refresh(GitErrand& errand);
// Dispatches one job; false ends the errand (the UI is gone).
bool git_errand_handle(GitErrand& errand, GitJob job);
// The loop on the calling thread, until every poster is gone or the UI is.
void git_errand_run(GitErrand errand, GitQueueReceiver<GitJob> jobs);
// Starts the loop on a thread named `quarnel-git`.
std::thread git_errand_start(GitErrand errand, GitQueueReceiver<GitJob> jobs);

// The inspection and staging actions behind the repository window.
bool errand_recent_commits(GitErrand& errand);
bool errand_file_diff(GitErrand& errand, const JobFileDiff& job);
bool errand_show_commit(GitErrand& errand, const JobShowCommit& job);
bool errand_stage(GitErrand& errand, const std::string& path, bool stage);
// The commit or pull-request context of /ship.
bool errand_ship_context(GitErrand& errand, const JobShipContext& job);
// The worktree actions of /wt, /new and /optimize.
bool errand_prompt_worktree(GitErrand& errand, const JobPromptWorktree& job);
bool errand_move_session(GitErrand& errand, const JobMoveSession& job);
bool errand_sweep_worktrees(GitErrand& errand, const JobSweepMergedWorktrees& job);
// Equal part by part, or equal once both are canonical.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Another live session registered in its git directory (or nobody can tell).
bool worktree_busy(const GitErrand& errand, const std::filesystem::path& dir);
// Uncommitted or untracked files (or a status that cannot be read).
bool worktree_dirty(const GitErrand& errand, const std::filesystem::path& dir);
// A text view's cap: 262144 bytes, cut after the last whole line, and the note that says so.
std::string text_view_cap(std::string text);

// The count of `git rev-list --count`: an unsigned 32-bit decimal with an optional "+"; anything
// else (and an overflow) is 0.
uint32_t commit_count_read(std::string_view text);

} // namespace quarnel::tools::git
