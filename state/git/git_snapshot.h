// state/git/git_snapshot.h: git runs that record the working tree without touching the person's
// checkout: a run with a fixed author and committer and without the caller's repository variables,
// and a snapshot of the working tree (untracked files that git does not ignore included) taken
// through a private index file; and whether a folder of the checkout may take what the program
// puts there on its own. Every run is `git --no-pager -c core.fsmonitor=false
// -c core.quotePath=false --no-optional-locks -C DIR ...`, so no monitor, pager or optional lock
// runs and path output stays raw (callers split `-z` output on NUL). Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::state {

inline constexpr std::string_view GIT_SNAPSHOT_NAME = "quarnel";
inline constexpr std::string_view GIT_SNAPSHOT_EMAIL = "quarnel@localhost";

// Runs git in `dir` with `args`; `index_file`, when given, is the index git uses. The standard
// output decoded as UTF-8 (invalid bytes replaced) with surrounding white space trimmed (NUL bytes
// of a `-z` output stay); none when git cannot start or exits with failure.
std::optional<std::string> git_snapshot_run(const std::filesystem::path& dir, std::span<const std::string> args,
                                            const std::optional<std::filesystem::path>& index_file = std::nullopt);

// The arguments of a run in `dir` (the fixed options above, then `args`) and its environment (the
// caller's repository, index, pager and lock variables dropped, the fixed identity set, and
// `GIT_INDEX_FILE` when an index file is given): for callers that start git themselves.
std::vector<std::string> git_snapshot_argv(const std::filesystem::path& dir, std::span<const std::string> args);
std::vector<std::string> git_snapshot_env(const std::optional<std::filesystem::path>& index_file);

// The process-wide sequence number of private names (snapshot indexes, scratch worktrees), read
// and raised in one step.
uint64_t git_snapshot_sequence_next();

// The process's one lock around the git runs that add or prune worktree records (`worktree add`,
// `worktree prune`): git makes an added worktree's record a moment before it marks it as in the
// making, and a prune in that moment deletes it, so the add fails. Held for the git run only.
std::mutex& git_worktree_records_lock();

struct GitSnapshot {
    std::string top;                 // the repository's top directory
    std::string tree;                // the tree of the working tree as it is now
    std::optional<std::string> head; // none in a repository without commits
};

// The snapshot of the repository holding `dir`; none when it is in no repository or a git step
// fails. The private index lives in the repository's git directory, named with the process id and
// a process-wide counter, and is deleted in every case.
std::optional<GitSnapshot> git_snapshot_take(const std::filesystem::path& dir);

// Whether git tracks `path` (a folder: anything in it) in the checkout around it, as it tracks
// a link a clone brought; none when git cannot say (no repository there).
std::optional<bool> git_tracks(const std::filesystem::path& path);

// Whether the program may put its own things (worktrees, scratch folders) in `folder` of a
// checkout: true for a real directory, and for a link to one that git does not track (the person
// made it, say to a faster disk); false for a link that came with the checkout (committed, so
// anyone's: `target -> ~` would aim the program at the person's files), when nothing is there,
// or when git cannot say.
bool checkout_folder_usable(const std::filesystem::path& folder);

} // namespace quarnel::state
