// session/run/checkout/worktree_records.cpp: git's worktree records and the recreation of a
// removed worktree.
#include "session/run/checkout/worktree_records.h"

#include "agent/repo_probe.h"
#include "agent/sessions/resume_messages.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "tools/git/worktrees.h"
#include "text/utf8.h"

#include <array>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace quarnel::session {
namespace fs = std::filesystem;

namespace {

// A symbolic link to a directory answers false, because the link itself is examined.
bool worktree_is_real_dir(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

bool worktree_enter_dir(const fs::path& dir)
{
    std::error_code ec;
    fs::current_path(dir, ec);
    return !ec;
}

// Callers here that need no output read the mere presence of a value as the command's success.
std::optional<std::string> worktree_git(const fs::path& dir, std::vector<std::string> args)
{
    return agent::git_output(dir, args);
}

// The nearest ancestor of `dir` that is a real directory.
std::optional<fs::path> existing_ancestor(const fs::path& dir)
{
    // Starts at the parent, since `dir` itself is the missing one. For /a/b/c with only /a left,
    // it tests /a/b and then /a. The walk ends at the root, which is its own parent, or at an
    // empty path when `dir` is relative.
    fs::path current = dir.parent_path();
    while (!current.empty()) {
        if (worktree_is_real_dir(current))
            return current;
        fs::path parent = current.parent_path();
        if (parent == current)
            break;
        current = std::move(parent);
    }
    return std::nullopt;
}

// The full refs/heads/ name keeps a tag or remote branch of the same name from passing as a local
// branch.
bool branch_exists(const fs::path& repo, const std::string& branch)
{
    return worktree_git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).has_value();
}

} // namespace

// The first entry with this path decides. An entry without a branch, as for a detached worktree,
// gives none, just like a path git does not list.
std::optional<WorktreeBranch> git_worktree_branch_of(const fs::path& dir, const fs::path& repo)
{
    const auto listing = tools::git::git_worktree_list(tools::git::system_process_runner(), repo);
    if (!listing)
        return std::nullopt;
    // git writes the paths it keeps; they are compared byte for byte.
    const std::string target = agent::path_display_text(dir);
    for (const tools::git::WorktreeEntry& entry : listing->entries)
        if (entry.path == target)
            return entry.branch.empty() ? std::nullopt : std::optional(WorktreeBranch{repo, entry.branch});
    return std::nullopt;
}

std::optional<WorktreeBranch> git_worktree_branch_nearby(const fs::path& dir, const fs::path& folder)
{
    agent::DirEntryPaths entries(folder);
    while (std::optional<fs::path> entry = entries.next()) {
        // Requires .git to be a directory, which passes over linked worktrees, where it is a file.
        // Only direct children of `folder` are tried.
        if (!worktree_is_real_dir(*entry / ".git"))
            continue;
        if (std::optional<WorktreeBranch> found = git_worktree_branch_of(dir, *entry))
            return found;
    }
    return std::nullopt;
}

// Finds the repository, drops the stale record, then adds the worktree again from the first
// candidate branch that exists, or falls back to the repository itself. A result means the process
// has already changed into the directory it names.
std::optional<WorktreeRecovery> worktree_recover(const fs::path& dir)
{
    const std::optional<fs::path> anc = existing_ancestor(dir);
    if (!anc)
        return std::nullopt;
    std::optional<fs::path> top;
    if (std::optional<std::string> shown = worktree_git(*anc, {"rev-parse", "--show-toplevel"}); shown && !shown->empty())
        top = fs::path(*shown);

    std::optional<WorktreeBranch> recorded;
    if (top)
        recorded = git_worktree_branch_of(dir, *top);
    // Covers a worktree kept beside its repository: for /w/x next to /w/repo the nearest ancestor
    // /w may lie in no repository, so the repositories directly under /w are asked.
    if (!recorded)
        recorded = git_worktree_branch_nearby(dir, *anc);
    if (!recorded && !top)
        return std::nullopt;
    // `top` is set whenever `recorded` is not, because the check above returned when both were
    // missing.
    const fs::path repo = recorded ? recorded->repo : *top;

    // Drops git's stale record of the missing directory so that its path can be used again.
    {
        // Pruning must follow the lookups above: it deletes the very record from which the branch
        // was read.
        const std::lock_guard records(state::git_worktree_records_lock());
        (void)worktree_git(repo, {"worktree", "prune"});
    }

    std::string name;
    text::utf8_append_lossy(name, dir.filename().native());
    // Kept in order of preference, git's record first. A directory wt-7 adds pr/wt-7 and pr/7; a
    // directory fix adds fix and pr/fix. Either way two names are added, so the list is not empty
    // when front() is read below.
    std::vector<std::string> candidates;
    if (recorded)
        candidates.push_back(recorded->branch);
    if (name.starts_with("wt-")) {
        candidates.push_back("pr/" + name);
        candidates.push_back("pr/" + name.substr(3));
    } else {
        candidates.push_back(name);
        candidates.push_back("pr/" + name);
    }

    auto source_of = [&](const std::string& branch) {
        return std::string(state::translate_ui_text(recorded && recorded->branch == branch ? "git's record of the worktree"
                                                                                           : "the directory's name"));
    };
    const std::string shown_dir = agent::path_display_text(dir);
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || !branch_exists(repo, candidate))
            continue;
        bool added = false;
        {
            const std::lock_guard records(state::git_worktree_records_lock());
            // The -- ends git's options, so a directory whose name begins with a dash is still
            // read as a path.
            added = worktree_git(repo, {"worktree", "add", "--", shown_dir, candidate}).has_value();
        }
        if (added && worktree_enter_dir(dir))
            return WorktreeRecovery{dir, agent::resume_worktree_recreated_notice(state::lang_translates_now(), dir,
                                                                                 candidate, source_of(candidate))};
        // Only the first existing branch is tried. If git refuses it, for instance because it is
        // checked out in another worktree, the later candidates are skipped and the repository is
        // used.
        break;
    }
    // The last resort; when even the repository cannot be entered, the caller reports the
    // directory as gone.
    if (!worktree_enter_dir(repo))
        return std::nullopt;
    const std::string& gone = candidates.front();
    return WorktreeRecovery{
        repo, agent::resume_branch_gone_notice(state::lang_translates_now(), repo, gone, source_of(gone))};
}

} // namespace quarnel::session
