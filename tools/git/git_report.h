// tools/git/git_report.h: what the git errand and the GitHub worker hand the terminal UI (one
// GitReport per outcome, through one sink that answers whether the UI still takes reports) and the
// commands the errand sends the GitHub worker; plain values, any thread.
#pragma once

#include "tools/git/git_report_fwd.h"
#include "tools/git/pr_status.h"
#include "tools/git/ship_run.h"
#include "tools/git/status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::tools::git {

struct RecentCommit {
    std::string hash, author, date, subject;
    bool operator==(const RecentCommit&) const = default;
};

// GitHubState's sub-kinds, in their order.
struct GhPullRequest {
    PullRequestStatus status;
    // Looked up by this number (one-off), not the branch's: it follows nothing and settles nothing.
    std::optional<uint32_t> by_number;
};
struct GhNoPullRequest {
    PullRequestSelector selector;
};
struct GhFailure {
    std::string text;
    bool retry = false;
    std::optional<uint32_t> by_number; // a one-off look-up of this number failed
};
struct GhMissing {};
using GitHubState = std::variant<GhPullRequest, GhNoPullRequest, GhFailure, GhMissing>;

struct StatusReport {
    std::unique_ptr<StatusSnapshot> snapshot;
};
struct RecentCommitsReport {
    std::vector<RecentCommit> commits;
};
struct GitErrorReport {
    std::string text;
};
// The status could not be read: the session has no repository to show (git's reason in `text`).
struct NotARepositoryReport {
    std::string text;
};
struct GitHubStateReport {
    GitHubState state;
};
struct ShipOutcomeReport {
    std::unique_ptr<ShipOutcome> outcome;
};
struct TextViewReport {
    std::string title;
    std::string body;
    bool flag = false;
};

// What /ship has the model read before it writes a commit message or a pull request.
struct CommitContext {
    CommitPlan plan;
    std::string context;
};
struct PullRequestContext {
    std::string remote;
    std::string branch;
    std::string default_branch;
    uint32_t commits = 0;             // of the branch over the default branch
    std::optional<UpstreamInfo> push; // what has to be pushed first; none: nothing
    std::string context;
};
struct ShipContextFailed {
    std::string text;
};
using ShipContextResult = std::variant<CommitContext, PullRequestContext, ShipContextFailed>;
struct ShipContextReport {
    std::unique_ptr<ShipContextResult> result;
};

// The worktree of a prompt, ready or found again.
struct WorktreeReady {
    std::string path;
    std::string branch;
    bool found_again = false;
    bool based_on_local_head = false;
};
struct WorktreeReadyReport {
    std::unique_ptr<std::variant<WorktreeReady, std::string>> result; // or the error text
};
// Where a session moves: the directory and a message (empty when there is nothing to say); a drop
// to confirm first; or why nothing moved.
struct MoveTo {
    std::string dir;
    std::string message;
};
struct ConfirmDrop {
    std::string primary;
    std::string commit;  // the 40-character id of the commit that holds the worktree's changes
    std::string summary; // its first seven characters and its subject
};
struct MoveFailed {
    std::string text;
};
using MoveResult = std::variant<MoveTo, ConfirmDrop, MoveFailed>;
struct MoveResultReport {
    std::unique_ptr<MoveResult> result;
};
struct SweepLine {
    std::string text;
    bool kept = false; // something left in place or a failed step
};
struct SweepResultReport {
    bool failed = false;
    std::string text; // on failure
    std::vector<SweepLine> lines;
    size_t count = 0;
    bool apply = false;
};
using SweepResult = SweepResultReport;

// Posts one report; false once the UI takes no more.
using GitReportSink = std::function<bool(GitReport)>;

// The errand's commands to the GitHub worker.
struct GhSetBranch {
    std::optional<std::string> branch;
};
struct GhPushed {
    std::optional<std::string> head;
};
struct GhRefresh {
    std::optional<uint32_t> number; // none: poll the branch now
};
struct GhFailedLog {
    std::string name;
    uint64_t job = 0;
    bool flag = false;
};
struct GhShip {
    ShipAction action;
};
struct GhWatch {
    std::optional<std::chrono::milliseconds> period;
};
using GitHubCommand = std::variant<GhSetBranch, GhPushed, GhRefresh, GhFailedLog, GhShip, GhWatch>;

// "{label}: gh is not on PATH, or github = "off"".
std::string gh_unavailable_text(const ShipAction& action);
// Commit, push and branch run without GitHub; the rest need it.
bool ship_needs_github(const ShipAction& action);

} // namespace quarnel::tools::git
