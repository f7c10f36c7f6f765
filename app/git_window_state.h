// app/git_window_state.h: the repository window's record (`AppState::git_window`): its mode, the
// rows built from the git thread's last status, log and pull request, the selection and the
// question a change waits on. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/git/git_errand.h"
#include "tools/git/git_report.h"
#include "tools/git/pr_status.h"
#include "tools/git/ship_action.h"

namespace quarnel::app {

enum class GitWindowMode : uint8_t { Status = 0, PullRequest = 1, Closed = 2 };

enum class GitRowKind : uint8_t { Plain, File, LogEntry, PrHeader, Check, Thread };

struct GitRow {
    std::string text; // outside text already made terminal-safe
    GitRowKind kind = GitRowKind::Plain;
    uint8_t role = 0;  // the palette role (0 text, 1 heading, 5 error, 6 dim, 8 good, 9 deleted)
    std::string path;  // File: the path; LogEntry: the short hash
    tools::git::DiffSide side = tools::git::DiffSide::Changed;
    uint32_t index = 0; // Check, Thread: the index in the shown pull request
    bool operator==(const GitRow&) const = default;
};

// A change that waits for Enter or y: what it does, the command it runs, and the job that runs it.
struct GitPendingQuestion {
    std::string question;
    std::string runs_line;
    // A merge: the pull request's allowed methods, the asked one first (Tab goes round them).
    std::vector<tools::git::MergeMethod> methods;
    tools::git::GitJob job;
};

// What the model is asked once a failed check's log comes back: the note's heading and the
// prompt offered in the input line.
struct GitPendingFix {
    std::string heading;
    std::string prompt;
};

struct GitWindow {
    std::vector<tools::git::RecentCommit> log;
    std::vector<GitRow> rows;
    std::string title;
    std::string header;
    std::optional<GitPendingQuestion> pending_question;
    std::optional<GitPendingFix> pending_fix;
    std::optional<std::string> gh_message;
    bool gh_missing = false;
    // 0: the pull-request view shows the branch's pull request; 1: the one chosen by number.
    uint32_t pr_choice = 0;
    uint32_t pr_number = 0;
    std::optional<tools::git::PullRequestStatus> chosen_pr;
    // Why the look-up of the chosen number failed, as gh said it (the branch's own failures are
    // `gh_message`).
    std::optional<std::string> chosen_message;
    // The number being typed after # (digits only); none while no number is asked for.
    std::optional<std::string> number_input;
    bool pr_read = false; // the branch's pull request was looked up at least once
    bool awaiting_text = false;
    size_t selection = 0;
    size_t scroll = 0;
    size_t page = 0;
    GitWindowMode mode = GitWindowMode::Closed;
    GitWindowMode return_mode = GitWindowMode::Closed;
};

} // namespace quarnel::app
