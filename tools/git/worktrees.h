// tools/git/worktrees.h: the repository's worktrees as git lists them, and a session's own worktree
// made under the primary checkout's `target` folder (directory "wt-…", branch "pr/wt-…") with the
// exclude entry that keeps `target` out of git status; the names derived from a text or a prompt.
// Runs on the calling thread and blocks on each git run.
#pragma once

#include "tools/git/process_runner.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools::git {

struct WorktreeEntry {
    std::string path;
    std::string branch; // without refs/heads/; empty when detached or on another ref
    bool operator==(const WorktreeEntry&) const = default;
};

struct WorktreeList {
    std::vector<WorktreeEntry> entries;
    std::optional<std::string> primary; // the first entry's path
};

// `git worktree list --porcelain -z` in `dir`, or the failure text.
std::expected<WorktreeList, std::string> git_worktree_list(const ProcessRunner& runner, const std::filesystem::path& dir);
// The same reading over output already at hand (records split at NUL bytes).
WorktreeList worktree_list_read(std::string_view output);

// Lower-case letters and digits joined by single "-", at most 32 bytes, cut after `word_limit`
// white-space boundaries when given; never empty ("wt").
std::string branch_slug(std::string_view text, std::optional<size_t> word_limit);

struct WorktreeNames {
    std::string dir;    // "wt-" + slug + "-" + six hex digits
    std::string branch; // "pr/" + dir
    bool operator==(const WorktreeNames&) const = default;
};
// The same prompt (up to white-space runs and letter case) always gives the same names.
WorktreeNames worktree_names_from_prompt(std::string_view prompt);

struct BaseRef {
    std::string start_point;             // such as origin/main, or "HEAD"
    std::optional<std::string> upstream; // the remote-tracking branch to follow
    bool based_on_local_head = false;
    bool operator==(const BaseRef&) const = default;
};
// origin's default branch after a fetch of at most 15 s; else the local HEAD. Never fails.
BaseRef worktree_base_ref(const ProcessRunner& runner, const std::filesystem::path& dir);

struct FreshWorktree {
    std::string path;
    std::string branch;
    bool based_on_local_head = false;
    bool operator==(const FreshWorktree&) const = default;
};
std::expected<FreshWorktree, std::string> session_worktree_create(const ProcessRunner& runner,
                                                                  const std::filesystem::path& dir,
                                                                  const std::optional<std::string>& wanted);

// Why no worktree goes into the `target` folder: it is a link that came with the checkout (or
// leads to no folder), and a worktree made through it would land wherever it points; none when
// `target` is missing, a real folder or a link the person made.
std::optional<std::string> worktrees_folder_refusal(const std::filesystem::path& target);

// Two paths equal part by part.
bool paths_equal_by_parts(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace quarnel::tools::git
