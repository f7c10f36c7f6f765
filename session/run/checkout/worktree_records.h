// session/run/checkout/worktree_records.h: git's records of a repository's worktrees, and bringing
// back a removed worktree of a resumed session on its branch; any thread (recreation changes the
// process's current directory and is for the main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

// The repository whose worktree records name a directory, and the branch they give it.
struct WorktreeBranch {
    std::filesystem::path repo;
    std::string branch;
    bool operator==(const WorktreeBranch&) const = default;
};

// The branch that `repo`'s worktree list gives for `dir` (paths compared byte for byte); none for
// a detached worktree, an unlisted directory or a failing git.
std::optional<WorktreeBranch> git_worktree_branch_of(const std::filesystem::path& dir,
                                                     const std::filesystem::path& repo);

// The first answer of git_worktree_branch_of among the primary checkouts (a real `.git`
// directory) found in `folder`, in listing order.
std::optional<WorktreeBranch> git_worktree_branch_nearby(const std::filesystem::path& dir,
                                                         const std::filesystem::path& folder);

// Where a resumed session whose directory is gone works now.
struct WorktreeRecovery {
    std::filesystem::path dir;
    std::string line; // the "resume: ..." line for standard error
};

// Brings back the directory `dir` (missing, a link or no directory) of session `id`: finds the
// repository and the branch, recreates the worktree and enters it, else enters the repository
// root. Fails with the two-line message when neither can be used.
std::optional<WorktreeRecovery> worktree_recover(const std::filesystem::path& dir);

} // namespace quarnel::session
