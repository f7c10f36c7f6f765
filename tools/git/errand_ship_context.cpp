// The git errand's context for /ship: which files a commit takes with their diffs and recent
// subjects, or a pull request's remote, default branch, commits and diff; each section bounded.
#include "tools/git/git_errand.h"

#include "state/git/repo_discover.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/git/commit_plan.h"
#include "tools/git/output_shaping.h"

#include <algorithm>
#include <utility>

namespace quarnel::tools::git {

namespace {

// Runs a git query for this context. The added flag keeps git from taking locks for optional work,
// such as refreshing the index, that could collide with a git command running elsewhere.
RunResult git_read(const GitErrand& errand, std::vector<std::string> args)
{
    args.insert(args.begin(), "--no-optional-locks");
    return errand.runner->run(errand.work_dir, "git", args);
}

bool post(GitErrand& errand, ShipContextResult result)
{
    return errand.report_sink(ShipContextReport{std::make_unique<ShipContextResult>(std::move(result))});
}

ShipContextResult failed(std::string text)
{
    return ShipContextFailed{std::move(text)};
}

// Reads the remote's default branch from local refs, without the network. For "origin", a HEAD
// that reads "origin/main" gives "main". Without a usable HEAD ref it tries main and then master,
// and takes the first that exists as a remote-tracking ref.
std::optional<std::string> default_branch(const GitErrand& errand, const std::string& remote)
{
    const RunResult head = git_read(errand, {"symbolic-ref", "--quiet", "--short", "refs/remotes/" + remote + "/HEAD"});
    if (head.ok) {
        const std::string decoded = text::utf8_lossy(head.out);
        const std::string_view name = text::trim_unicode_white_space(decoded);
        const std::string prefix = remote + "/";
        if (name.starts_with(prefix) && name.size() > prefix.size())
            return std::string(name.substr(prefix.size()));
    }
    for (const char* guess : {"main", "master"})
        if (git_read(errand, {"rev-parse", "--verify", "--quiet", "refs/remotes/" + remote + "/" + guess}).ok)
            return std::string(guess);
    return std::nullopt;
}

// Refuses in order: a detached HEAD, an unknown default branch, the default branch itself, then a
// branch with no commits of its own. The later git calls depend on these checks, because `over` is
// built from the base found here.
ShipContextResult pull_request_context(const GitErrand& errand, const StatusSnapshot& snapshot)
{
    if (snapshot.head.empty())
        return failed("HEAD is detached: a pull request is made from a branch");
    const std::string remote = upstream_remote(snapshot.upstream);
    const std::optional<std::string> base = default_branch(errand, remote);
    if (!base)
        return failed("the default branch of " + remote + " is not known here: `git remote set-head " + remote
                      + " --auto` tells it");
    if (snapshot.head == *base)
        return failed(snapshot.head + " is the default branch itself: a pull request is made from another branch");
    const std::string over = remote + "/" + *base;
    const RunResult counted = git_read(errand, {"rev-list", "--count", over + "..HEAD"});
    // A count that failed is treated like zero, so the request ends with the same refusal.
    const uint32_t commits = counted.ok ? commit_count_read(text::utf8_lossy(counted.out)) : 0;
    if (commits == 0)
        return failed(snapshot.head + " has no commits over " + over + ": nothing for a pull request");

    std::string context = "<commits>\n";
    size_t start = context.size();
    diff_text_append(git_read(errand, {"log", "--no-color", "--format=- %s%n%n%b", over + "..HEAD"}).out, context, start);
    context += "</commits>\n<diff>\n";
    // `start` moves to the new section here, and the stat and the full diff both get it, so the
    // two are measured as one section.
    start = context.size();
    // Three dots compare HEAD with the merge base, so work that landed on the default branch since
    // the fork stays out of the diff. The two dots used for the log and the count select the
    // commits reachable from HEAD alone.
    diff_text_append(git_read(errand, {"diff", "--no-color", "--stat", over + "...HEAD"}).out, context, start);
    diff_text_append(git_read(errand, {"diff", "--no-color", "--no-ext-diff", over + "...HEAD"}).out, context, start);
    context += "</diff>\n";
    return PullRequestContext{remote, snapshot.head, *base, commits, git_upstream_info(snapshot), std::move(context)};
}

// The pointer leads into `snapshot.entries` and is valid only as long as the snapshot. It is null
// for a path without an entry.
const StatusEntry* entry_of(const StatusSnapshot& snapshot, const std::string& path)
{
    const auto found = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                    [&](const StatusEntry& entry) { return entry.path == path; });
    return found == snapshot.entries.end() ? nullptr : &*found;
}

// A path without an entry counts as not tracked, which sends it to the `/dev/null` diff in
// `commit_context`.
bool tracked(const StatusSnapshot& snapshot, const std::string& path)
{
    const StatusEntry* entry = entry_of(snapshot, path);
    return entry && entry->kind != EntryKind::Untracked;
}

// Builds the commit's plan first and then describes just what the plan takes: a letter and path
// for each file, recent subjects, and the diffs. Paths in `left_out` appear in none of these but
// still travel in the returned plan.
ShipContextResult commit_context(const GitErrand& errand, const StatusSnapshot& snapshot,
                                 const std::vector<std::string>& requested, uint8_t mode)
{
    std::vector<std::string> paths;
    const Result<std::optional<state::RepoLocation>> repo = state::git_repo_discover(errand.work_dir);
    const std::filesystem::path top = repo && *repo ? (*repo)->work_tree : errand.work_dir;
    // Requested paths are read against the session's directory and rewritten relative to the top,
    // the form the status entries use. One outside the repository is dropped silently.
    for (const std::string& path : requested)
        if (std::optional<std::string> relative = repo_relative_path(top, errand.session_dir, path))
            paths.push_back(std::move(*relative));
    CommitPlan plan = commit_plan(snapshot.entries, paths, commit_scope_from_setting(mode));
    if (!plan.conflicted.empty())
        return failed(plan.conflicted.front() + " is in a merge's conflict: resolve it before a commit");

    std::string context = "<files>\n";
    for (const std::vector<std::string>* list : {&plan.to_stage, &plan.staged})
        for (const std::string& path : *list) {
            const StatusEntry* entry = entry_of(snapshot, path);
            // An untracked file is shown as added. Otherwise the index letter wins over the work
            // tree's: x 'A' with y 'M' gives "A", while x '.' with y 'M' gives "M".
            char letter = 'A';
            if (entry && entry->kind != EntryKind::Untracked)
                letter = entry->x != '.' ? entry->x : entry->y;
            context += std::string(1, letter) + " " + path + "\n";
        }
    context += "</files>\n";
    const RunResult subjects = git_read(errand, {"log", "-n8", "--format=%s"});
    // The log fails in a repository without commits; the section is then left out and the context
    // is still built.
    if (subjects.ok) {
        const std::string decoded = text::utf8_lossy(subjects.out);
        const std::string_view text = text::trim_unicode_white_space_end(decoded);
        if (!text.empty())
            context += "<recent_subjects>\n" + std::string(text) + "\n</recent_subjects>\n";
    }
    context += "<diff>\n";
    const size_t start = context.size();
    // An empty oid is taken as no commit yet. `git diff HEAD` would fail there, so every path to
    // stage goes through the `/dev/null` diff below.
    const bool has_head = !snapshot.oid.empty();
    std::vector<std::string> tracked_args = {"diff", "--no-color", "--no-ext-diff", "HEAD", "--"};
    for (const std::string& path : plan.to_stage)
        if (has_head && tracked(snapshot, path))
            tracked_args.push_back(path);
    // The five fixed arguments alone mean that no path qualified. Running them would diff the
    // whole tree, including files the commit leaves out.
    if (tracked_args.size() > 5)
        diff_text_append(git_read(errand, tracked_args).out, context, start);
    if (!plan.staged.empty()) {
        // `--cached` compares the index with HEAD, so later edits to these files that were not
        // staged stay out of the text.
        std::vector<std::string> staged_args = {"diff", "--no-color", "--no-ext-diff", "--cached", "--"};
        staged_args.insert(staged_args.end(), plan.staged.begin(), plan.staged.end());
        diff_text_append(git_read(errand, staged_args).out, context, start);
    }
    for (const std::string& path : plan.to_stage)
        if (!has_head || !tracked(snapshot, path))
            diff_text_append(
                git_read(errand, {"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", path}).out,
                context, start);
    context += "</diff>\n";
    return CommitContext{std::move(plan), std::move(context)};
}

} // namespace

// One status snapshot serves the whole request, so the plan, the letters and the choice of diffs
// agree with each other. The presence of `job.paths` selects a commit, even when the list is
// empty; its absence selects a pull request.
bool errand_ship_context(GitErrand& errand, const JobShipContext& job)
{
    const RunResult status = errand.runner->run(errand.work_dir, "git", status_args());
    if (!status.ok)
        return post(errand, failed("git status: " + first_line(status.err)));
    const StatusSnapshot snapshot = status_read(status.out);
    return post(errand, job.paths ? commit_context(errand, snapshot, *job.paths, job.mode)
                                  : pull_request_context(errand, snapshot));
}

} // namespace quarnel::tools::git
