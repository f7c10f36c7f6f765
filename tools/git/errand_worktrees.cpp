// The git errand's worktree actions: the worktree of a prompt (/wt), moving the session between
// worktrees (/new main, fresh, drop) and the sweep of merged worktrees (/optimize). Nothing is ever
// removed by force: a busy or dirty worktree stays, and so does a branch git will not delete.
#include "tools/git/git_errand.h"

#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "state/occupancy/session_occupancy.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/git/worktrees.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

namespace {

// Pass `change` as true for a command that alters the repository; it then goes through
// `run_for_change` and not the plain `run`.
RunResult git_in(const GitErrand& errand, const fs::path& dir, std::vector<std::string> args, bool change = false)
{
    return change ? errand.runner->run_for_change(dir, "git", args) : errand.runner->run(dir, "git", args);
}

std::string trimmed_out(const RunResult& ran)
{
    const std::string decoded = text::utf8_lossy(ran.out);
    return std::string(text::trim_unicode_white_space(decoded));
}

std::string joined(const std::vector<std::string>& args)
{
    std::string out;
    for (const std::string& arg : args)
        out += (out.empty() ? "" : " ") + arg;
    return out;
}

// The number of live sessions in the worktree's git directory; none when it cannot be told.
std::optional<uint64_t> sessions_in(const GitErrand& errand, const fs::path& dir)
{
    const RunResult ran = git_in(errand, dir, {"-C", dir.string(), "rev-parse", "--absolute-git-dir"});
    const std::string git_dir = trimmed_out(ran);
    if (!ran.ok || git_dir.empty())
        return std::nullopt;
    // The count is taken for the worktree's own git directory. A linked worktree has one of its
    // own, so sessions in sibling checkouts are not mixed in.
    const Result<uint64_t> count = state::session_occupancy_count(git_dir);
    if (!count)
        return std::nullopt;
    return *count;
}

// A list from here has at least one entry, which lets the callers use `entries.front()` unchecked.
// Git lists the main checkout first, so that entry is the primary one.
std::expected<WorktreeList, std::string> listed(const GitErrand& errand)
{
    std::expected<WorktreeList, std::string> list = git_worktree_list(*errand.runner, errand.work_dir);
    if (list && list->entries.empty())
        return std::unexpected(std::string("git worktree list: no checkout"));
    return list;
}

// A text of a session move, in the UI's language when it is made.
std::string shown(std::string_view english, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english, values);
}

std::string not_a_worktree(const fs::path& dir)
{
    return shown("git does not list `{}` as a worktree", {dir.string()});
}

bool post_move(GitErrand& errand, MoveResult result)
{
    return errand.report_sink(MoveResultReport{std::make_unique<MoveResult>(std::move(result))});
}

MoveResult move_failed(std::string text)
{
    return MoveFailed{std::move(text)};
}

struct PatchMatch {
    std::string id;
    std::string subject;
};

std::optional<std::string> first_word(std::string_view line)
{
    line = text::trim_unicode_white_space(line);
    const size_t end = line.find_first_of(" \t");
    std::string_view word = line.substr(0, end);
    if (word.empty())
        return std::nullopt;
    return std::string(word);
}

// The commit of the primary checkout's branch that holds exactly the worktree's uncommitted changes.
std::optional<PatchMatch> patch_match(const GitErrand& errand, const fs::path& dir, const std::string& branch)
{
    // `--binary` and `--no-renames` are given to the log below too: both sides must write a change
    // in the same form, or equal changes would get different ids.
    const RunResult diff = git_in(errand, dir, {"diff", "HEAD", "--binary", "--no-renames", "--no-ext-diff", "--no-color"});
    if (!diff.ok || diff.out.empty())
        return std::nullopt;
    const std::vector<std::string> patch_id = {"patch-id", "--stable"};
    const RunResult own = errand.runner->run_with_input(dir, "git", patch_id, diff.out);
    if (!own.ok || !text::utf8_is_valid(own.out))
        return std::nullopt;
    // `git patch-id` prints the patch id and then a commit id. A bare diff has no commit, so only
    // the first word is of use.
    const std::optional<std::string> wanted = first_word(own.out);
    if (!wanted)
        return std::nullopt;
    // Only the newest 200 commits of the branch are searched; an older match is treated as no
    // match. The medium layout keeps the "commit" lines from which patch-id learns which commit
    // each patch belongs to.
    const RunResult log = git_in(errand, dir, {"log", "-n", "200", "-p", "--pretty=medium", "--binary", "--no-renames",
                                               "refs/heads/" + branch});
    if (!log.ok)
        return std::nullopt;
    const RunResult ids = errand.runner->run_with_input(dir, "git", patch_id, log.out);
    if (!ids.ok)
        return std::nullopt;
    std::string_view rest = ids.out;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const size_t gap = line.find(' ');
        // The log runs from newest to oldest, so the first line with the wanted id names the most
        // recent such commit.
        if (gap == std::string_view::npos || line.substr(0, gap) != *wanted)
            continue;
        const std::optional<std::string> commit = first_word(line.substr(gap + 1));
        if (!commit)
            return std::nullopt;
        const RunResult subject = git_in(errand, dir, {"log", "-1", "--format=%s", *commit});
        if (!subject.ok)
            return std::nullopt;
        return PatchMatch{*commit, trimmed_out(subject)};
    }
    return std::nullopt;
}

// Accepts a full 40-digit id only. With any other id `drop` offers no confirmation and falls back
// to refusing the uncommitted changes.
bool is_hex_id(std::string_view id)
{
    return id.size() == 40 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Removes the session's worktree and moves the session to the primary checkout. The checks come
// first and the changes to the repository last, so a refusal leaves everything in place.
// Uncommitted changes found as a commit on the main branch take two calls: the first returns
// `ConfirmDrop` with the commit's id, the second comes back with that id as `DropConfirmed`. The
// caller must have ruled out the primary checkout.
MoveResult drop(GitErrand& errand, const WorktreeList& list, const JobMoveSession& job)
{
    const auto current = std::find_if(list.entries.begin(), list.entries.end(),
                                      [&](const WorktreeEntry& entry) { return same_path(entry.path, errand.work_dir); });
    if (current == list.entries.end())
        return move_failed(not_a_worktree(errand.work_dir));
    const fs::path here = current->path;
    const WorktreeEntry& primary = list.entries.front();
    const std::string& main_branch = primary.branch;

    const RunResult status = git_in(errand, here, {"status", "--porcelain", "--untracked-files=all"});
    if (!status.ok)
        return move_failed("git status: " + first_line(status.err));
    size_t tracked = 0;
    size_t untracked = 0;
    const std::string status_text = text::utf8_lossy(status.out);
    for (std::string_view line : text::split_lines_trim_cr(status_text)) {
        if (text::trim_unicode_white_space(line).empty())
            continue;
        if (line.starts_with("??") && line.size() > 1)
            ++untracked;
        else
            ++tracked;
    }
    const std::optional<uint64_t> sessions = sessions_in(errand, here);
    // One session is allowed, since this one works here itself; `worktree_busy` asks for none. An
    // unknown count refuses as well.
    if (!sessions || *sessions > 1)
        return move_failed(shown("another session works in `{}`: it would lose its directory; nothing was removed", {here.string()}));

    std::optional<PatchMatch> match;
    if (tracked > 0 && untracked == 0 && !main_branch.empty())
        match = patch_match(errand, here, main_branch);
    // Exit status 0 means that every commit of HEAD is already in the main branch. This decides
    // below whether the branch may go with its worktree.
    const bool contained = !main_branch.empty()
                           && git_in(errand, here, {"merge-base", "--is-ancestor", "HEAD", "refs/heads/" + main_branch}).ok;
    // Without a branch, nothing but this worktree's HEAD may hold these commits, and they could be
    // lost with it. A named branch needs no such refusal, because it is kept when not contained.
    if (current->branch.empty() && !contained)
        return move_failed(shown("`HEAD` is detached and its commits are not in `{}`: put them on a branch first; nothing was removed",
                                 {main_branch}));
    const bool confirmed = job.mode == MoveMode::DropConfirmed;
    if (confirmed) {
        // The match was computed afresh in this call, so edits made since the question was asked
        // are noticed. The commit must also be the very one the user agreed to.
        if (!match || match->id.size() != 40 || match->id != job.commit)
            return move_failed(shown("the changes in `{}` are no longer a commit of `{}`: nothing was removed",
                                     {here.string(), main_branch}));
        // `git worktree remove` without force refuses a tree with modified files, so the changes
        // are discarded first. They are still in the matched commit of the main branch.
        const RunResult reset = git_in(errand, here, {"reset", "--hard", "--quiet"}, true);
        if (!reset.ok)
            return move_failed(shown("git reset --hard: {}; nothing was removed", {first_line(reset.err)}));
    } else {
        // Nothing has been changed yet: the answer asks the user and names the commit by its first
        // seven digits and its subject.
        if (match && is_hex_id(match->id))
            return ConfirmDrop{primary.path, match->id, match->id.substr(0, 7) + " " + match->subject};
        if (tracked + untracked > 0)
            return move_failed(shown("{} uncommitted or untracked file(s) in `{}` would be lost: commit or stash them first; "
                                     "nothing was removed",
                                     {std::to_string(tracked + untracked), here.string()}));
    }
    // Run from the primary checkout, because the directory being removed cannot serve as the place
    // to work in.
    const RunResult removed = git_in(errand, primary.path, {"worktree", "remove", here.string()}, true);
    if (!removed.ok) {
        const std::string why = first_line(removed.err);
        // After a confirmed drop the reset has already happened, so this message must say that the
        // changes are gone although the worktree is still there.
        if (confirmed)
            return move_failed(shown("git worktree remove {}: {}; the changes already in `{}` were discarded",
                                     {here.string(), why, main_branch}));
        return move_failed("git worktree remove " + here.string() + ": " + why);
    }
    std::string message = shown("removed `{}`", {here.string()});
    if (!current->branch.empty()) {
        if (contained) {
            // Comes after the removal, as git will not delete a branch that a worktree has checked
            // out. `-d` has a merge check of its own and may still refuse; the move then succeeds
            // and the message tells why the branch stays.
            const RunResult deleted = git_in(errand, primary.path, {"branch", "-d", current->branch}, true);
            message = deleted.ok ? shown("removed `{}` and branch `{}`", {here.string(), current->branch})
                                 : shown("removed `{}`; branch `{}` is kept: {}",
                                         {here.string(), current->branch, first_line(deleted.err)});
        } else {
            message = shown("removed `{}`; branch `{}` is kept: its commits are not in `{}`",
                            {here.string(), current->branch, main_branch});
        }
    }
    return MoveTo{primary.path, std::move(message)};
}

} // namespace

// Compares the parts first, which needs no disk, and only then resolves links. When either path
// cannot be resolved, as for a removed directory, the two count as different.
bool same_path(const fs::path& a, const fs::path& b)
{
    if (paths_equal_by_parts(a, b))
        return true;
    std::error_code error_a;
    std::error_code error_b;
    const fs::path canonical_a = fs::canonical(a, error_a);
    const fs::path canonical_b = fs::canonical(b, error_b);
    return !error_a && !error_b && canonical_a == canonical_b;
}

// Unknown counts as busy, so a worktree whose sessions cannot be counted is not removed.
bool worktree_busy(const GitErrand& errand, const fs::path& dir)
{
    const std::optional<uint64_t> sessions = sessions_in(errand, dir);
    return !sessions || *sessions != 0;
}

// A failed status counts as dirty for the same reason. Any output other than white space means a
// change or an untracked file.
bool worktree_dirty(const GitErrand& errand, const fs::path& dir)
{
    const RunResult ran = git_in(errand, dir, {"-C", dir.string(), "status", "--porcelain", "--untracked-files=all"});
    return !ran.ok || ran.out.find_first_not_of(" \t\n\f\r") != std::string::npos;
}

// Finds or creates the worktree whose directory and branch names come from the prompt, so the same
// names lead back to the same worktree. Every outcome is one report, holding either the ready
// worktree or the text of a refusal.
bool errand_prompt_worktree(GitErrand& errand, const JobPromptWorktree& job)
{
    const auto post = [&](std::variant<WorktreeReady, std::string> result) {
        return errand.report_sink(WorktreeReadyReport{std::make_unique<std::variant<WorktreeReady, std::string>>(std::move(result))});
    };
    const WorktreeNames names = worktree_names_from_prompt(job.prompt);
    const std::expected<WorktreeList, std::string> list = listed(errand);
    if (!list)
        return post(list.error());
    const fs::path primary = list->entries.front().path;
    if (std::optional<std::string> refused = worktrees_folder_refusal(primary / "target"))
        return post(*refused);
    const fs::path target = primary / "target" / names.dir;
    // A listed worktree at the target is reused only when it is on the expected branch. The check
    // for a stray directory has to come after this loop, or it would refuse the worktree being
    // reused.
    for (const WorktreeEntry& entry : list->entries)
        if (paths_equal_by_parts(entry.path, target)) {
            if (entry.branch == names.branch)
                return post(WorktreeReady{target.string(), names.branch, true, false});
            return post("`" + target.string() + "` is there on `" + entry.branch + "`, not on `" + names.branch
                        + "`; it is left as it is");
        }
    std::error_code error;
    // `symlink_status` does not follow links, so even a dangling link counts as something in the
    // way. An empty directory is refused too, though git itself would accept it.
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found && !error)
        return post("`" + target.string() + "` is there and is no worktree of this repository; nothing was touched");
    std::vector<std::string> add;
    bool local_head = false;
    // An existing branch is checked out as it is, without `-b`, which would fail on a name already
    // taken. Git allows a branch in one worktree at a time, so a checkout elsewhere is named to
    // the user first.
    if (git_in(errand, primary, {"rev-parse", "--verify", "--quiet", "refs/heads/" + names.branch}).ok) {
        for (const WorktreeEntry& entry : list->entries)
            if (entry.branch == names.branch)
                return post("`" + names.branch + "` is checked out in `" + entry.path + "`; that checkout is left as it is");
        add = {"worktree", "add", "--", target.string(), names.branch};
    } else {
        // A new branch tracks its start point only when that is an upstream. `local_head` goes
        // into the report, so the receiver can tell that the work starts from the local HEAD.
        const BaseRef base = worktree_base_ref(*errand.runner, primary);
        local_head = base.based_on_local_head;
        add = {"worktree", "add", "-b", names.branch, base.upstream ? "--track" : "--no-track", "--", target.string(),
               base.start_point};
    }
    RunResult made;
    {
        // The lock is held for the creation alone and released before the report is sent.
        const std::lock_guard records(state::git_worktree_records_lock());
        made = git_in(errand, errand.work_dir, add, true);
    }
    if (!made.ok)
        return post("git " + joined(add) + ": " + first_line(made.err));
    return post(WorktreeReady{target.string(), names.branch, false, local_head});
}

// Fresh is handled first, as it works from any checkout. Main and the drop modes make sense only
// outside the primary one, and the check below also keeps `drop` from ever being asked to remove
// it.
bool errand_move_session(GitErrand& errand, const JobMoveSession& job)
{
    if (job.mode == MoveMode::Fresh) {
        const std::expected<FreshWorktree, std::string> made =
            session_worktree_create(*errand.runner, errand.work_dir, std::nullopt);
        if (!made)
            return post_move(errand, move_failed(made.error()));
        return post_move(errand, MoveTo{made->path, shown("worktree `{}` on `{}`", {made->path, made->branch})});
    }
    const std::expected<WorktreeList, std::string> list = listed(errand);
    if (!list)
        return post_move(errand, move_failed(list.error()));
    if (same_path(list->entries.front().path, errand.work_dir))
        return post_move(errand, move_failed(shown("this session is in the primary checkout already", {})));
    if (job.mode == MoveMode::Main)
        return post_move(errand, MoveTo{list->entries.front().path, ""});
    return post_move(errand, drop(errand, *list, job));
}

// Goes through the worktrees in two passes: the first picks those that are merged, idle and clean,
// the second lists them or, with `apply`, removes them. One that fails adds a line and does not
// stop the rest.
bool errand_sweep_worktrees(GitErrand& errand, const JobSweepMergedWorktrees& job)
{
    SweepResult result;
    result.apply = job.apply;
    // Moves `result` out, so each path through the function may call it once, as its last step.
    const auto post = [&] { return errand.report_sink(SweepResultReport{std::move(result)}); };
    const std::expected<WorktreeList, std::string> list = listed(errand);
    if (!list) {
        result.failed = true;
        result.text = list.error();
        return post();
    }
    const WorktreeEntry& primary = list->entries.front();
    if (primary.branch.empty()) {
        result.failed = true;
        result.text = "`" + primary.path + "` holds no branch; nothing to compare with";
        return post();
    }
    // The format prints bare names. The default output marks checked-out branches with "*" or "+",
    // and those would not equal the names compared below.
    const std::vector<std::string> merged_args = {"branch", "--merged", primary.branch, "--format=%(refname:short)"};
    const RunResult merged = git_in(errand, primary.path, merged_args);
    if (!merged.ok) {
        result.failed = true;
        result.text = "git " + joined(merged_args) + ": " + first_line(merged.err);
        return post();
    }
    const std::string merged_text = text::utf8_lossy(merged.out);
    const std::vector<std::string_view> merged_names = text::split_lines_trim_cr(merged_text);
    std::vector<const WorktreeEntry*> candidates;
    // Starts at 1 to pass over the primary checkout, whose branch is merged into itself and would
    // otherwise qualify.
    for (size_t i = 1; i < list->entries.size(); ++i) {
        const WorktreeEntry& entry = list->entries[i];
        if (entry.branch.empty() || same_path(entry.path, errand.session_dir)
            || std::find(merged_names.begin(), merged_names.end(), entry.branch) == merged_names.end())
            continue;
        // These checks start git for each worktree, so they come after the cheap ones on branch
        // and directory.
        if (worktree_busy(errand, entry.path) || worktree_dirty(errand, entry.path))
            continue;
        // The pointers lead into `list`, which is const and outlives both passes.
        candidates.push_back(&entry);
    }
    for (const WorktreeEntry* entry : candidates) {
        if (!job.apply) {
            result.lines.push_back({"`" + entry->path + "` on `" + entry->branch + "`", false});
            continue;
        }
        // Asked again just before the removal, since a session may have started or a file changed
        // while earlier candidates were handled. Here the reason is reported, while the first pass
        // skips such worktrees without a word.
        if (worktree_busy(errand, entry->path)) {
            result.lines.push_back({"kept " + entry->path + ": busy", true});
            continue;
        }
        if (worktree_dirty(errand, entry->path)) {
            result.lines.push_back({"kept " + entry->path + ": dirty", true});
            continue;
        }
        const RunResult removed = git_in(errand, primary.path, {"worktree", "remove", entry->path}, true);
        if (!removed.ok) {
            result.lines.push_back({"git worktree remove " + entry->path + ": " + first_line(removed.err), true});
            continue;
        }
        // The branch goes only after its worktree is gone, as git refuses to delete one that is
        // checked out. If this fails the worktree stays removed, and the line tells only of the
        // branch.
        const RunResult deleted = git_in(errand, primary.path, {"branch", "-d", entry->branch}, true);
        if (deleted.ok)
            result.lines.push_back({"removed `" + entry->path + "` and branch `" + entry->branch + "`", false});
        else
            result.lines.push_back({"git branch -d " + entry->branch + ": " + first_line(deleted.err), true});
    }
    result.count = result.lines.size();
    return post();
}

} // namespace quarnel::tools::git
