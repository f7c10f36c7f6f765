/*
 * Works out what a repository cleanup could remove and returns it as items with sizes; nothing is
 * deleted here. cleanup_plan collects worktrees, merged branches, orphaned folders, build caches
 * and scratch entries in that order, while cleanup_remote_plan asks origin about stale tracking
 * branches separately. Both read a CleanupContext filled beforehand, whose base_ref decides what
 * counts as merged and whose days sets the age limit. A status, session or lock question that
 * cannot be answered keeps the thing in question off the list.
 */
#include "tools/git/cleanup.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "state/git/git_snapshot.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

namespace {

constexpr int64_t NS_PER_SECOND = 1'000'000'000;

// days × 86 400 s in nanoseconds, saturating at the largest duration.
int64_t age_limit_ns(uint64_t days)
{
    // The quotient is 106751, so that many days are still multiplied out below, while 106752 would
    // overflow int64_t and gets the maximum instead.
    constexpr uint64_t MAX_DAYS = uint64_t(std::numeric_limits<int64_t>::max()) / (86'400ull * NS_PER_SECOND);
    if (days > MAX_DAYS)
        return std::numeric_limits<int64_t>::max();
    return int64_t(days * 86'400ull) * NS_PER_SECOND;
}

// now minus the age limit, never before the epoch.
int64_t threshold_ns(int64_t now, uint64_t days)
{
    const int64_t limit = age_limit_ns(days);
    // With the saturated limit, now can never be larger, so the threshold becomes 0 and any time
    // after the epoch counts as recent.
    return now > limit ? now - limit : 0;
}

// Asks git about each local branch whether its tip is already contained in base_ref. Without a
// default branch or base ref there is nothing to compare with and the list is empty, which also
// keeps cleanup_plan from listing any worktree that has a branch.
std::vector<std::string> merged_branches(const CleanupContext& context)
{
    std::vector<std::string> merged;
    if (!context.default_branch || !context.base_ref)
        return merged;
    const std::optional<std::string> refs =
        cleanup_git_run(context.top_level, {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
    if (!refs)
        return merged;
    for (std::string_view line : text::split_lines_trim_cr(*refs)) {
        if (line.empty() || line == *context.default_branch || (context.current_branch && line == *context.current_branch))
            continue;
        // merge-base --is-ancestor prints nothing and answers through its exit status, so the test
        // is whether a value came back, not what it holds.
        if (cleanup_git_run(context.top_level,
                            {"merge-base", "--is-ancestor", "refs/heads/" + std::string(line), *context.base_ref}))
            merged.emplace_back(line);
    }
    return merged;
}

// HEAD, the index and the reflogs are checked beside the working files because a linked worktree
// keeps them in its own git directory, outside the folder. If git cannot name that directory, the
// worktree counts as touched and stays.
bool worktree_untouched(int64_t threshold, const fs::path& worktree)
{
    const std::optional<std::string> git_dir = cleanup_git_run(worktree, {"rev-parse", "--absolute-git-dir"});
    if (!git_dir || git_dir->empty())
        return false;
    const fs::path dir(*git_dir);
    for (const fs::path& path : {worktree, dir / "HEAD", dir / "index", dir / "logs"}) {
        if (cleanup_touched_since(path, threshold))
            return false;
    }
    return true;
}

bool is_real_folder(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    return facts && facts->type == platform::EntryType::Directory;
}

// The target folder may be a link the person made (to a faster disk, say), never one that came
// with the checkout: a committed `target -> ../../..` would point the cleanup at the person's
// files elsewhere. git tracks the links a checkout brings.
bool target_folder_usable(const CleanupContext& context)
{
    return state::checkout_folder_usable(context.target_folder);
}

// The entries of the folder `below` names under the target folder, listed only when the target
// folder is usable and every folder on the way down is a real folder, not a link (committed to
// the checkout, `target/scratch -> ~` would hand the person's files to the cleanup).
std::vector<fs::path> target_entries(const CleanupContext& context, std::initializer_list<std::string_view> below)
{
    if (!target_folder_usable(context))
        return {};
    fs::path folder = context.target_folder;
    // Each level is checked before the next name is added, since a link higher up would be
    // followed when a deeper path is looked up. With an empty `below` the target folder's own
    // entries are listed, as cleanup_orphan_dirs needs.
    for (std::string_view name : below) {
        folder /= name;
        if (!is_real_folder(folder))
            return {};
    }
    return cleanup_sorted_entries(folder);
}

// "target/…" for an entry under the target folder, else the full path; invalid bytes become U+FFFD.
std::string entry_name(const CleanupContext& context, const fs::path& path)
{
    // Strips the shared leading components. With target /r/.git/../target, the entry
    // /r/.git/../target/trash/x becomes target/trash/x. This works because target_entries builds
    // its paths from the same unresolved folder; a canonical path would fail to match and come out
    // in full.
    const fs::path target = context.target_folder;
    auto a = path.begin();
    auto b = target.begin();
    for (; b != target.end() && a != path.end() && *a == *b; ++a, ++b) {
    }
    if (b != target.end())
        return text::utf8_lossy(path.native());
    fs::path name = "target";
    for (; a != path.end(); ++a)
        name /= *a;
    return text::utf8_lossy(name.native());
}

// The seconds of a trash entry's name: after the last '@', up to the first '-' after it.
std::optional<int64_t> trash_seconds(std::string_view name)
{
    // For quick@1700000000-2 this cuts out 1700000000 and returns it in nanoseconds. Without a '-'
    // the whole rest is taken, as substr accepts npos for the length.
    const size_t at = name.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = name.substr(at + 1);
    rest = rest.substr(0, rest.find('-'));
    const std::optional<uint64_t> seconds = text::parse_u64(rest, text::LeadingPlus::allowed);
    // More than 9223372036 seconds would overflow when multiplied, so such a stamp is treated like
    // an unreadable one.
    if (!seconds || *seconds > uint64_t(std::numeric_limits<int64_t>::max() / NS_PER_SECOND))
        return std::nullopt;
    return int64_t(*seconds) * NS_PER_SECOND;
}

std::vector<fs::path> build_cache_candidates(const CleanupContext& context, int64_t now)
{
    std::vector<fs::path> old;
    if (cleanup_build_slots_busy(context.private_folder))
        return old;
    const fs::path& target = context.target_folder;
    std::vector<std::pair<fs::path, bool>> candidates; // path, directly inside the trash
    if (target_folder_usable(context) && platform::path_facts(target / "quick", platform::FollowLinks::No))
        candidates.emplace_back(target / "quick", false);
    for (const fs::path& entry : target_entries(context, {"debug", "incremental"}))
        candidates.emplace_back(entry, false);
    for (const fs::path& entry : target_entries(context, {"release", "incremental"}))
        candidates.emplace_back(entry, false);
    for (const fs::path& entry : target_entries(context, {"trash"}))
        candidates.emplace_back(entry, true);
    const int64_t limit = age_limit_ns(context.days);
    for (const auto& [path, in_trash] : candidates) {
        std::optional<int64_t> time;
        // A stamp in the name takes precedence over file times. If it does not parse, time stays
        // empty and the newest modification time in the tree is used, as for the other candidates.
        if (in_trash && path.filename().native().find('@') != std::string::npos)
            time = trash_seconds(path.filename().native());
        if (!time)
            time = cleanup_newest_mtime(path);
        if (!time || now < *time)
            continue;
        // The limit is inclusive: with days at 7, an entry exactly 604800 seconds old is listed.
        if (now - *time >= limit)
            old.push_back(path);
    }
    return old;
}

} // namespace

// Each lock file is read as a process id followed by a time in seconds. One busy slot settles the
// answer, and content that cannot be read or parsed counts as busy, which makes
// build_cache_candidates return nothing.
bool cleanup_build_slots_busy(const fs::path& private_folder)
{
    for (std::string_view name : {"build-1.lock", "build-2.lock", "measure.lock"}) {
        const fs::path path = private_folder / name;
        if (!platform::path_facts(path, platform::FollowLinks::No))
            continue; // free: no such file
        const Result<std::string> content = state::read_text_file(path.string(), 4096);
        if (!content)
            return true;
        const std::vector<std::string_view> words = text::split_unicode_words(*content);
        if (words.size() < 2)
            return true;
        const std::optional<uint64_t> pid = text::parse_u64(words[0]);
        const std::optional<uint64_t> stamp = text::parse_u64(words[1], text::LeadingPlus::allowed);
        // The id is bounded before the cast to uint32_t below, which would otherwise cut a larger
        // number down to some other process's id.
        if (!pid || *pid > std::numeric_limits<uint32_t>::max() || !stamp)
            return true;
        const int64_t now_ns = platform::wall_clock_ns();
        if (now_ns < 0)
            return true;
        const uint64_t now = uint64_t(now_ns / NS_PER_SECOND);
        // A stamp ahead of the clock gives age 0 instead of wrapping round to a huge unsigned
        // number. With stamp 1000 and now 1119 the age is 119 and the slot is busy whatever the
        // process does; from 1120 on, the process decides.
        const uint64_t age = now > *stamp ? now - *stamp : 0;
        if (age < 120 || !platform::process_is_gone(uint32_t(*pid)))
            return true;
    }
    return false;
}

// Compares canonical paths on both sides, because the target folder is kept with an unresolved
// '..' in it and would not match the paths git reports.
std::vector<fs::path> cleanup_orphan_dirs(const CleanupContext& context)
{
    std::vector<fs::path> roots;
    for (const WorktreeListing& record : cleanup_list_worktrees(context.top_level)) {
        if (!record.prunable && platform::path_facts(record.path, platform::FollowLinks::Yes))
            roots.push_back(cleanup_canonical_or_given(record.path));
    }
    const fs::path top = cleanup_canonical_or_given(context.top_level);
    roots.push_back(top);
    std::vector<fs::path> orphans;
    for (const fs::path& entry : target_entries(context, {})) {
        const std::string name = entry.filename().native();
        if (name.size() <= 2 || !name.starts_with("wt-") || !is_real_folder(entry))
            continue;
        const fs::path canonical = cleanup_canonical_or_given(entry);
        // The root is the inner path here, so a folder stays when a worktree is the folder itself
        // or lies below it: a root at target/wt-a/sub keeps target/wt-a.
        const bool holds_root =
            std::ranges::any_of(roots, [&](const fs::path& root) { return cleanup_path_inside(root, canonical); });
        if (!holds_root)
            orphans.push_back(entry);
    }
    return orphans;
}

// Unlike cleanup_orphan_dirs, this protects prunable worktrees too, and the current working
// directory, so that this process does not list the folder it is running in.
std::vector<fs::path> cleanup_scratch_candidates(const CleanupContext& context)
{
    std::vector<fs::path> protected_paths;
    for (const WorktreeListing& record : cleanup_list_worktrees(context.top_level))
        protected_paths.push_back(cleanup_canonical_or_given(record.path));
    protected_paths.push_back(cleanup_canonical_or_given(context.top_level));
    std::error_code error;
    if (const fs::path cwd = fs::current_path(error); !error)
        protected_paths.push_back(cleanup_canonical_or_given(cwd));
    const int64_t threshold = threshold_ns(platform::wall_clock_ns(), context.days);
    std::vector<fs::path> stale;
    for (const fs::path& entry : target_entries(context, {"scratch"})) {
        const fs::path canonical = cleanup_canonical_or_given(entry);
        const bool holds =
            std::ranges::any_of(protected_paths, [&](const fs::path& p) { return cleanup_path_inside(p, canonical); });
        if (!holds && !cleanup_touched_since(entry, threshold))
            stale.push_back(entry);
    }
    return stale;
}

std::vector<CleanupItem> cleanup_plan(const CleanupContext& context)
{
    std::vector<CleanupItem> plan;
    const std::vector<std::string> merged = merged_branches(context);
    const int64_t now = platform::wall_clock_ns();
    const int64_t threshold = threshold_ns(now, context.days);

    // Worktrees.
    const fs::path top = cleanup_canonical_or_given(context.top_level);
    // Kept apart from plan because the branch step compares against exactly these items.
    std::vector<CleanupItem> worktrees;
    for (const WorktreeListing& record : cleanup_list_worktrees(context.top_level)) {
        if (record.prunable)
            continue;
        if (cleanup_canonical_or_given(record.path) == top)
            continue;
        // Only a status that ran and printed nothing passes: an untracked or changed file prints a
        // line, and a failed call gives no value.
        const std::optional<std::string> status = cleanup_git_run(record.path, {"status", "--porcelain"});
        if (!status || !status->empty())
            continue;
        if (cleanup_session_live(record.path))
            continue;
        bool passes = false;
        // A detached worktree has no branch to look up in merged, so its head commit is tested
        // against base_ref directly. A record with neither a branch nor the detached mark, such as
        // a bare repository, does not pass.
        if (!record.branch && record.detached && !record.head.empty() && context.base_ref)
            passes = cleanup_git_run(context.top_level, {"merge-base", "--is-ancestor", record.head, *context.base_ref})
                         .has_value();
        else if (record.branch)
            passes = std::ranges::find(merged, *record.branch) != merged.end();
        if (!passes)
            continue;
        if (context.unattended && !worktree_untouched(threshold, record.path))
            continue;
        worktrees.push_back({record.path, cleanup_tree_size(record.path), CleanupKind::Worktree});
    }
    plan.insert(plan.end(), worktrees.begin(), worktrees.end());

    // Branches: not those checked out in a worktree that stays.
    std::vector<std::string> checked_out;
    // git refuses to delete a branch that is checked out, so a worktree's branch can be listed
    // only along with the worktree. Prunable records were not planned above, so their branches
    // stay as well.
    for (const WorktreeListing& record : cleanup_list_worktrees(context.top_level)) {
        const bool planned = std::ranges::any_of(worktrees, [&](const CleanupItem& item) {
            return fs::path(item.name) == fs::path(record.path);
        });
        if (!planned && record.branch)
            checked_out.push_back(*record.branch);
    }
    std::optional<fs::path> common;
    if (context.unattended) {
        if (std::optional<std::string> answer = cleanup_git_run(context.top_level, {"rev-parse", "--git-common-dir"});
            answer && !answer->empty()) {
            common = fs::path(*answer);
            if (common->is_relative())
                common = fs::path(context.top_level) / *common;
        }
    }
    for (const std::string& branch : merged) {
        if (std::ranges::find(checked_out, branch) != checked_out.end())
            continue;
        if (context.unattended) {
            if (!common)
                continue;
            // The reflog is asked first, since git writes to it when the branch moves, then the
            // loose ref file. A branch with neither, for instance one held only in packed-refs,
            // has no known age and is kept.
            Result<platform::PathFacts> facts =
                platform::path_facts(*common / "logs" / "refs" / "heads" / branch, platform::FollowLinks::Yes);
            if (!facts)
                facts = platform::path_facts(*common / "refs" / "heads" / branch, platform::FollowLinks::Yes);
            if (!facts || facts->modified_ns > threshold)
                continue;
        }
        plan.push_back({branch, 0, CleanupKind::Branch});
    }

    for (const fs::path& path : cleanup_orphan_dirs(context))
        plan.push_back({entry_name(context, path), cleanup_tree_size(path), CleanupKind::OrphanedDirectory});
    for (const fs::path& path : build_cache_candidates(context, now))
        plan.push_back({entry_name(context, path), cleanup_tree_size(path), CleanupKind::BuildCache});
    for (const fs::path& path : cleanup_scratch_candidates(context))
        plan.push_back({entry_name(context, path), cleanup_tree_size(path), CleanupKind::ScratchEntry});
    return plan;
}

std::vector<CleanupItem> cleanup_remote_plan(const CleanupContext& context)
{
    std::vector<CleanupItem> items;
    if (!cleanup_git_run(context.top_level, {"remote", "get-url", "origin"}))
        return items;
    // The dry run reports what git would prune without changing a ref.
    const std::optional<std::string> listing = cleanup_git_run(context.top_level, {"remote", "prune", "--dry-run", "origin"});
    if (!listing)
        return items;
    for (std::string& name : cleanup_prune_lines(*listing))
        items.push_back({std::move(name), 0, CleanupKind::RemoteTrackingBranch});
    return items;
}

} // namespace quarnel::tools::git
