// tools/git/cleanup.h: tidying a git checkout after many sessions: merged branches, stale
// worktrees, orphaned `target/wt-…` folders, old build caches and scratch entries, remote-tracking
// branches the remote dropped. The look-up of the repository, the plan (changes nothing), the
// execution (re-checks each entry right before acting) and the texts shown for them. Used by
// `quarnel cleanup` and by the UI's once-a-day pass; runs on the calling thread, one git
// command after the other.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::git {

// The values are fixed: the executor and the summaries test them by number.
enum class CleanupKind : uint8_t {
    Branch = 0,
    Worktree = 1,
    OrphanedDirectory = 2,
    BuildCache = 3,
    ScratchEntry = 4,
    RemoteTrackingBranch = 5,
};

struct CleanupItem {
    std::string name; // branch name, worktree path, or "target/…" relative to the main checkout
    uint64_t size = 0;
    CleanupKind kind = CleanupKind::Branch;
    bool operator==(const CleanupItem&) const = default;
};

struct CleanupContext {
    std::string top_level;
    // <common>/../target as joined, never made canonical: the executor finds the entries the plan
    // names from its lexical parent, which a canonical form through a link would move.
    std::filesystem::path target_folder;
    std::filesystem::path private_folder; // <common>/quarnel
    std::vector<CleanupItem> removed;
    std::vector<std::string> problems;
    std::optional<std::string> default_branch;
    std::optional<std::string> base_ref;
    std::optional<std::string> current_branch;
    uint64_t days = 14;
    bool unattended = false;
};

struct WorktreeListing {
    std::string path;
    std::string head;
    std::optional<std::string> branch;
    bool detached = false;
    bool prunable = false;
};

// `git -C DIR ARGS…` with GIT_OPTIONAL_LOCKS=0: its output without trailing CR/LF, or none when
// it could not start, failed, or printed something that is not UTF-8.
std::optional<std::string> cleanup_git_run(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The repository of `dir`, or "{} is not inside a git repository" / "the repository's git
// directory is not found" (in the UI language).
std::expected<CleanupContext, std::string> cleanup_open_repo(const std::filesystem::path& dir, uint64_t days);

std::string cleanup_kind_label(CleanupKind kind);
// "1023 B", "1.5 KiB" … "1024.0 PiB".
std::string cleanup_size_text(uint64_t bytes);

std::vector<WorktreeListing> cleanup_list_worktrees_read(std::string_view porcelain);
std::vector<WorktreeListing> cleanup_list_worktrees(const std::filesystem::path& dir);
// A failure to find the worktree's git directory or to ask its occupancy gate counts as live.
bool cleanup_session_live(const std::filesystem::path& worktree);

std::filesystem::path cleanup_canonical_or_given(const std::filesystem::path& path);
// A lies inside B when A's components begin with all of B's.
bool cleanup_path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);
std::vector<std::filesystem::path> cleanup_sorted_entries(const std::filesystem::path& folder);
uint64_t cleanup_tree_size(const std::filesystem::path& path);
// Times are nanoseconds since the Unix epoch, an entry's own (a link's, not its target's).
std::optional<int64_t> cleanup_newest_mtime(const std::filesystem::path& path);
bool cleanup_touched_since(const std::filesystem::path& path, int64_t threshold_ns);

// The plan: worktrees, branches, orphaned directories, build caches, scratch entries.
std::vector<CleanupItem> cleanup_plan(const CleanupContext& context);
std::vector<std::filesystem::path> cleanup_orphan_dirs(const CleanupContext& context);
std::vector<std::filesystem::path> cleanup_scratch_candidates(const CleanupContext& context);
// Whether build-1.lock, build-2.lock or measure.lock in the private folder is held.
bool cleanup_build_slots_busy(const std::filesystem::path& private_folder);

// Acts on the chosen entries (a subset of one plan, in plan order); `remote_in_plan` is the
// number of remote-tracking entries in the whole plan. Fills the context's removed and
// problems lists.
void cleanup_execute(CleanupContext& context, const std::vector<CleanupItem>& chosen, size_t remote_in_plan);
// Deletes the path (a real folder with its tree, anything else as one file, links never
// followed) and records the entry as removed, or the problem "could not remove {}: {}".
void cleanup_remove_path(CleanupContext& context, const CleanupItem& item, const std::filesystem::path& path);
// The ref names of "* [pruned] …" / "* [would prune] …" lines of `git remote prune`.
std::vector<std::string> cleanup_prune_lines(std::string_view output);

// The remote-tracking entries `git remote prune --dry-run origin` would drop; none without an
// origin or when git fails.
std::vector<CleanupItem> cleanup_remote_plan(const CleanupContext& context);

// The unattended run of the background pass: plan with the age filters, execute all of it.
std::expected<std::vector<CleanupItem>, std::string> cleanup_unattended_run(const std::filesystem::path& folder,
                                                                            uint64_t days);
// "cleanup: removed worktrees 2, branches 1 — 3.0 GiB freed (`memory_dream_cleanup`)", or none.
std::optional<std::string> cleanup_summary_line(bool russian, const std::vector<CleanupItem>& removed);

// The once-a-day gate of the background pass: reads `<common>/quarnel/cleanup-at`, and when the
// last start is a day old or more (or unreadable) writes `now` there and answers the top level to
// clean. None means: nothing to do now.
std::optional<std::string> cleanup_stamp_take(const std::filesystem::path& working_dir, uint64_t now_seconds);
// The whole background pass on the calling thread: the stamp, the run, and the summary line
// handed to `notice` when something went.
template <class Notice>
void cleanup_background_pass(const std::filesystem::path& working_dir, uint64_t now_seconds, uint32_t days,
                             bool russian, Notice&& notice);

} // namespace quarnel::tools::git

template <class Notice>
void quarnel::tools::git::cleanup_background_pass(const std::filesystem::path& working_dir, uint64_t now_seconds,
                                                  uint32_t days, bool russian, Notice&& notice)
{
    const std::optional<std::string> top = cleanup_stamp_take(working_dir, now_seconds);
    if (!top)
        return;
    const std::expected<std::vector<CleanupItem>, std::string> removed = cleanup_unattended_run(*top, days);
    if (!removed)
        return;
    if (std::optional<std::string> line = cleanup_summary_line(russian, *removed))
        notice(std::move(*line));
}
