/*
 * Answers the git and file system questions that cleanup planning rests on, and builds the context
 * it works from. cleanup_open_repo comes first: it settles the default branch, the base ref and
 * the folders that later steps take as given. Git is reached through cleanup_git_run, where an
 * absent value means failure and an empty string means success without output. The tree walkers at
 * the end look at links themselves instead of following them.
 */
#include "state/lang/ui_text.h"
#include "text/packed_texts.h"
#include "tools/git/cleanup.h"

#include "state/lang/lang.h"
#include "state/occupancy/session_occupancy.h"
#include "platform/file_read.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "tools/git/process_runner.h"

#include <algorithm>
#include <cstdio>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

std::optional<std::string> cleanup_git_run(const fs::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"-C", dir.string()};
    full.insert(full.end(), args.begin(), args.end());
    // The read runner's environment carries GIT_OPTIONAL_LOCKS=0, which cleanup wants for every
    // step so that its own status reads never take the index lock from a live session.
    const RunResult ran = system_process_runner().run(dir.empty() ? fs::path(".") : dir, "git", full);
    // Output that is not valid UTF-8 is treated like a failed run, so callers can use the text
    // without checking it again.
    if (!ran.ok || !text::utf8_is_valid(ran.out))
        return std::nullopt;
    std::string out = ran.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Fails only when the top level or the common git directory cannot be found. The branch fields are
// optional: on a detached HEAD, for example, symbolic-ref fails and current_branch stays empty.
std::expected<CleanupContext, std::string> cleanup_open_repo(const fs::path& dir, uint64_t days)
{
    const std::optional<std::string> top = cleanup_git_run(dir, {"rev-parse", "--show-toplevel"});
    if (!top || top->empty())
        return std::unexpected(state::translate_filled("{} is not inside a git repository", {dir.string()}));
    std::optional<std::string> common = cleanup_git_run(*top, {"rev-parse", "--git-common-dir"});
    if (!common || common->empty())
        return std::unexpected(state::ui_text("the repository's git directory is not found"));
    // git may answer relative to the folder it ran in, such as .git, so the path is joined to the
    // top level before use.
    fs::path common_dir(*common);
    if (common_dir.is_relative())
        common_dir = fs::path(*top) / common_dir;

    CleanupContext context;
    context.top_level = *top;
    context.days = days;
    const std::optional<std::string> origin_head = cleanup_git_run(*top, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
    const bool has_main = cleanup_git_run(*top, {"rev-parse", "--verify", "--quiet", "refs/heads/main"}).has_value();
    const bool has_master = cleanup_git_run(*top, {"rev-parse", "--verify", "--quiet", "refs/heads/master"}).has_value();
    constexpr std::string_view ORIGIN = "refs/remotes/origin/";
    // What origin/HEAD points to wins over a local main, and main over master.
    // refs/remotes/origin/trunk gives trunk; the size test rules out an empty name.
    if (origin_head && origin_head->size() > ORIGIN.size() && origin_head->starts_with(ORIGIN))
        context.default_branch = origin_head->substr(ORIGIN.size());
    else if (has_main)
        context.default_branch = "main";
    else if (has_master)
        context.default_branch = "master";
    // The local branch is preferred as the base and the remote-tracking one is the fallback. If
    // neither resolves, base_ref stays empty and nothing can be shown to be merged.
    if (context.default_branch) {
        const std::string local = "refs/heads/" + *context.default_branch;
        const std::string remote = std::string(ORIGIN) + *context.default_branch;
        if (cleanup_git_run(*top, {"rev-parse", "--verify", "--quiet", local}))
            context.base_ref = local;
        else if (cleanup_git_run(*top, {"rev-parse", "--verify", "--quiet", remote}))
            context.base_ref = remote;
    }
    context.private_folder = common_dir / "quarnel";
    // Built from the common directory, so all worktrees of a repository share one target folder,
    // beside the git directory and not inside the worktree at hand.
    context.target_folder = common_dir / ".." / "target";
    constexpr std::string_view HEADS = "refs/heads/";
    const std::optional<std::string> head = cleanup_git_run(*top, {"symbolic-ref", "--quiet", "HEAD"});
    if (head && head->size() > HEADS.size() && head->starts_with(HEADS))
        context.current_branch = head->substr(HEADS.size());
    return context;
}

std::string cleanup_kind_label(CleanupKind kind)
{
    std::string_view english = "branch";
    switch (kind) {
    case CleanupKind::Branch: english = "branch"; break;
    case CleanupKind::Worktree: english = "worktree"; break;
    case CleanupKind::OrphanedDirectory: english = "orphaned directory"; break;
    case CleanupKind::BuildCache: english = "build cache"; break;
    case CleanupKind::ScratchEntry: english = "scratch entry"; break;
    case CleanupKind::RemoteTrackingBranch: english = "remote-tracking branch"; break;
    }
    return state::ui_text(english);
}

std::string cleanup_size_text(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static constexpr auto UNITS = text::pack_texts([] {
        return std::to_array<std::string_view>({"KiB", "MiB", "GiB", "TiB", "PiB"});
    });
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // The unit index stops at PiB, so larger sizes only get a larger number. 1536 bytes become 1.5
    // KiB, and 1048576 go round the loop once to give 1.0 MiB.
    while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
        value /= 1024.0;
        ++unit;
    }
    // The packed unit is not NUL-terminated: it is appended, not formatted.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f ", value);
    std::string text = buffer;
    text += UNITS[unit];
    return text;
}

// A new "worktree" line closes the record before it, so blank lines need no handling and the last
// record is added after the loop. Lines ahead of the first "worktree" are ignored.
std::vector<WorktreeListing> cleanup_list_worktrees_read(std::string_view porcelain)
{
    std::vector<WorktreeListing> records;
    std::optional<WorktreeListing> building;
    for (std::string_view line : text::split_lines_trim_cr(porcelain)) {
        const size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        // Only the first space separates key and value, so a path with spaces stays whole. A bare
        // word such as "detached" has an empty value.
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "worktree") {
            if (building)
                records.push_back(std::move(*building));
            building = WorktreeListing{.path = std::string(value)};
            continue;
        }
        if (!building)
            continue;
        if (key == "HEAD")
            building->head = std::string(value);
        else if (key == "branch") {
            constexpr std::string_view HEADS = "refs/heads/";
            // The prefix is cut so that the name compares equal to the short names from
            // for-each-ref: refs/heads/feat/x becomes feat/x. Any other ref is kept in full.
            building->branch = std::string(value.size() > HEADS.size() && value.starts_with(HEADS)
                                               ? value.substr(HEADS.size())
                                               : value);
        } else if (key == "detached")
            building->detached = true;
        else if (key == "prunable")
            building->prunable = true;
    }
    if (building)
        records.push_back(std::move(*building));
    return records;
}

std::vector<WorktreeListing> cleanup_list_worktrees(const fs::path& dir)
{
    const std::optional<std::string> out = cleanup_git_run(dir, {"worktree", "list", "--porcelain"});
    return out ? cleanup_list_worktrees_read(*out) : std::vector<WorktreeListing>{};
}

// When git or the occupancy count gives no answer, the worktree is reported as live, so
// cleanup_plan leaves it alone.
bool cleanup_session_live(const fs::path& worktree)
{
    const std::optional<std::string> git_dir = cleanup_git_run(worktree, {"rev-parse", "--absolute-git-dir"});
    if (!git_dir || git_dir->empty())
        return true;
    const Result<uint64_t> count = state::session_occupancy_count(*git_dir);
    return !count || *count > 0;
}

// fs::canonical fails on a path that does not exist; the given path is then returned so that
// callers still have something to compare.
fs::path cleanup_canonical_or_given(const fs::path& path)
{
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// Compares whole components, so /a/bc is not inside /a/b, though a plain text prefix would say so.
// A path counts as inside itself. The order of arguments matters: the supposed container comes
// second.
bool cleanup_path_inside(const fs::path& inner, const fs::path& outer)
{
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty() && std::next(b) == outer.end())
            break; // a trailing separator adds an empty component
        if (a == inner.end() || *a != *b)
            return false;
    }
    return true;
}

// Directory iteration has no defined order, so sorting keeps the plan the same from run to run. A
// folder that cannot be opened gives an empty list.
std::vector<fs::path> cleanup_sorted_entries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return entries;
    for (const fs::directory_entry& entry : it)
        entries.push_back(entry.path());
    std::ranges::sort(entries);
    return entries;
}

// Adds up the sizes of everything in the tree that is not a folder; the folders' own sizes are
// left out. A link counts with its own size, and a path without facts counts as 0.
uint64_t cleanup_tree_size(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return 0;
    if (facts->type != platform::EntryType::Directory)
        return facts->size;
    uint64_t total = 0;
    for (const fs::path& entry : cleanup_sorted_entries(path))
        total += cleanup_tree_size(entry);
    return total;
}

// Folder times count too, so a recent deletion shows although the file is gone. An entry that
// vanishes during the walk is passed over; only a missing start path gives no value.
std::optional<int64_t> cleanup_newest_mtime(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return std::nullopt;
    int64_t newest = facts->modified_ns;
    if (facts->type != platform::EntryType::Directory)
        return newest;
    for (const fs::path& entry : cleanup_sorted_entries(path)) {
        if (const std::optional<int64_t> time = cleanup_newest_mtime(entry); time && *time > newest)
            newest = *time;
    }
    return newest;
}

bool cleanup_touched_since(const fs::path& path, int64_t threshold_ns)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return false;
    // The comparison is strict, so a time equal to the threshold is not a touch. The first newer
    // entry ends the walk, which spares reading the rest of a large tree.
    if (facts->modified_ns > threshold_ns)
        return true;
    if (facts->type != platform::EntryType::Directory)
        return false;
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error)
        return true; // an unreadable folder stays
    for (const fs::directory_entry& entry : it) {
        if (cleanup_touched_since(entry.path(), threshold_ns))
            return true;
    }
    return false;
}

} // namespace quarnel::tools::git
