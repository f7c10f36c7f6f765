// agent/swarm/member_worktree.h: an isolated member's own git worktree: made at a commit of the
// session's working tree as it stands, removed, measured by its diff stat, checked by the
// swarm's check command, and merged back into the session's working tree by a three-way merge
// of trees applied as a checked binary patch (the session's branch, index and commits are never
// touched). Blocking git runs; callers hold no hub lock. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/swarm/seed/seed_outcome.h"
#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

// The probe of runs that are never to be stopped early.
bool never_stop_probe();

// The subject of the commit a member's worktree is made at; a worktree still standing at such a
// commit has no commit of its own.
inline constexpr std::string_view MEMBER_BASE_SUBJECT = "quarnel /swarm: the tree a member began at";

// A new worktree and what the seeding of its build directory did.
struct MemberWorktreeMade : MemberWorktree {
    SeedOutcome seed;
};

// `<common git dir>/quarnel-swarm/<run>-<member>`, checked out detached at a commit of the
// session's working tree (untracked files git does not ignore included), its `target` seeded
// from the session's. The seeding never makes the creation fail.
std::expected<MemberWorktreeMade, std::string> member_worktree_create(const std::filesystem::path& session_dir,
                                                                  std::string_view run_name, std::string_view member);

// `git worktree remove --force`, the directory deleted when it still stands, then a prune when
// git did not remove it itself. Only a folder directly in `<common git dir>/quarnel-swarm/` that
// `git worktree list --porcelain` names is touched; any other path is left alone. Reports nothing.
void member_worktree_remove(const std::filesystem::path& repo, const std::filesystem::path& worktree);

// Files changed between the begin-tree commit and the worktree as it stands, with the lines
// added and deleted (binary files count as a file without lines); none when git fails.
std::optional<DiffStat> member_diff_stat(const MemberWorktree& worktree);
// The same read from `git diff-tree --numstat` output.
DiffStat diff_stat_parse(std::string_view numstat);

// The check command in the worktree (1800 s); a worktree that is gone, before or during the
// run, gives a run without an exit code that says so.
CommandRun member_check_run(const SwarmCheckRunner& runner, std::string_view command,
                            const std::filesystem::path& worktree, const SwarmStopProbe& stop);

// True when a `git diff-index --raw` listing brings a commit into the tree (a nested repository
// or a submodule moved), which a patch cannot carry.
bool raw_diff_has_gitlink(std::string_view raw);

// Brings the member's changes into the session's working tree; the count of files it changed,
// or why not (with where the changes wait). The worktree is removed exactly on success.
std::expected<uint32_t, std::string> member_merge(const std::filesystem::path& session_dir, const MemberWorktree& worktree);

// True when the path is a directory (not a link to one).
bool is_plain_directory(const std::filesystem::path& path);

} // namespace quarnel::agent
