// agent/swarm/member_worktree.cpp: a member's worktree made, removed, measured, checked and
// merged, every step a git run of its own.
#include "agent/swarm/member_worktree.h"

#include <array>
#include <mutex>
#include <vector>

#include "agent/goals/failure_fingerprint.h"
#include "agent/swarm/seed/target_seed.h"
#include "platform/file.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "text/number.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t CHECK_TIMEOUT_S = 1800;

template <size_t N>
std::optional<std::string> git(const fs::path& dir, const std::array<std::string, N>& args)
{
    return state::git_snapshot_run(dir, std::span<const std::string>(args));
}

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool name_chars_only(std::string_view name)
{
    for (char c : name)
        if (!is_name_char(c))
            return false;
    return true;
}

// A path whose type cannot be read counts as present, so a removal still tries to delete it.
// `is_plain_directory` answers no in the same case.
bool path_exists(const fs::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return !type || type->has_value();
}

// Sums that stop at the largest 32-bit value.
uint32_t add_capped(uint32_t a, uint64_t b)
{
    // Callers pass 1 or a count already held to 32 bits, so the 64-bit sum itself cannot wrap
    // before it is compared.
    const uint64_t sum = uint64_t(a) + b;
    return sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
}

// Ends a merge error by naming the worktree, which still stands with the member's changes in it.
std::string waits_in(std::string_view reason, const fs::path& worktree)
{
    return state::fill_placeholders("{}; they wait in {}", {reason, worktree.string()});
}

} // namespace

bool never_stop_probe() { return false; }

bool is_plain_directory(const fs::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && *type && **type == platform::EntryType::Directory;
}

// Commits the session's snapshot tree as a base commit and checks that commit out, detached, in a
// folder under the common git directory. The base is returned with the folder, because the diff
// counts and the merge later measure the member's work against it.
std::expected<MemberWorktreeMade, std::string> member_worktree_create(const fs::path& session_dir,
                                                                      std::string_view run_name, std::string_view member)
{
    // Both names become one path component. With slashes and dots kept out, the worktree sits
    // directly in the folder, which is the only place `is_member_worktree_of` accepts for a
    // removal.
    if (member.empty() || member.size() > 40 || !name_chars_only(member) || !name_chars_only(run_name))
        return std::unexpected(state::fill_placeholders("`{}` is no member's name for a worktree", {member}));
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(session_dir);
    if (!snapshot)
        return std::unexpected(std::string("the session's directory is in no git repository"));
    const fs::path top(snapshot->top);
    std::vector<std::string> commit = {"commit-tree", snapshot->tree};
    // Without a head the base is a commit with no parent, so a member can also start where nothing
    // was committed yet.
    if (snapshot->head) {
        commit.push_back("-p");
        commit.push_back(*snapshot->head);
    }
    commit.push_back("-m");
    commit.push_back(std::string(MEMBER_BASE_SUBJECT));
    const std::optional<std::string> base = state::git_snapshot_run(top, commit);
    if (!base || base->empty())
        return std::unexpected(std::string("the tree could not be committed for the member"));
    const std::optional<std::string> common = git(top, std::array<std::string, 2>{"rev-parse", "--git-common-dir"});
    if (!common || common->empty())
        return std::unexpected(std::string("the repository's git directory is unknown"));
    fs::path common_dir(*common);
    // Git may answer relative to the directory it ran in, such as ".git", so the answer is joined
    // to `top` and not to this process's own directory.
    if (common_dir.is_relative())
        common_dir = top / common_dir;
    const fs::path folder = common_dir / "quarnel-swarm";
    (void)platform::create_directories(folder, 0755);
    const fs::path path = folder / (std::string(run_name) + "-" + std::string(member));
    std::optional<std::string> added;
    {
        // Held only around the git run that writes worktree records; the prune in
        // `member_worktree_remove` takes the same lock, so the two do not overlap.
        const std::lock_guard records(state::git_worktree_records_lock());
        added = git(top, std::array<std::string, 5>{"worktree", "add", "--detach", path.string(), *base});
    }
    if (!added)
        return std::unexpected(state::fill_placeholders("no worktree could be made for {}", {member}));
    MemberWorktreeMade made;
    made.dir = path;
    made.base = *base;
    made.seed = target_seed(top, *base, path);
    return made;
}

namespace {

// The path made whole, resolved where it exists: git names worktrees by their real paths.
fs::path path_resolved(const fs::path& path)
{
    // Resolves links in the part of the path that exists and keeps the rest as written, so a
    // worktree already gone can still be compared. On an error only the dots are folded, without
    // touching the disk.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// The worktree is ours to delete only when it sits directly in the repository's
// `<common git dir>/quarnel-swarm/` and git lists it as a worktree of this repository: the path
// comes back from the board, and a damaged board must not aim the delete anywhere else.
bool is_member_worktree_of(const fs::path& repo, const fs::path& worktree)
{
    // Absolute, so the answer does not depend on where git ran.
    const std::optional<std::string> common =
        git(repo, std::array<std::string, 3>{"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common || common->empty())
        return false;
    const fs::path common_dir(*common);
    const fs::path folder = path_resolved(common_dir / "quarnel-swarm");
    const fs::path normal = worktree.lexically_normal();
    const std::string name = normal.filename().string();
    // The parent must resolve to the folder itself: FOLDER/run-ann passes, FOLDER/run-ann/src does
    // not. A path ending in a slash has an empty file name and is refused too.
    if (!worktree.is_absolute() || name.empty() || name == "." || name == ".." ||
        path_resolved(normal.parent_path()) != folder)
        return false;
    // The member folder itself must be no link: deleting through one would reach its target.
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(normal);
    // A missing entry passes, unlike a link or a file: git may still list a worktree whose
    // directory is gone, and its record has yet to be pruned.
    if (!type || (*type && **type != platform::EntryType::Directory))
        return false;
    const std::optional<std::string> listed = git(repo, std::array<std::string, 3>{"worktree", "list", "--porcelain"});
    if (!listed)
        return false;
    const fs::path wanted = folder / name;
    std::string_view rest = *listed;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        constexpr std::string_view LEAD = "worktree ";
        // In the porcelain form each worktree starts with a line "worktree PATH"; the other lines
        // of its block do not match the lead and are passed over.
        if (line.starts_with(LEAD) && path_resolved(fs::path(std::string(line.substr(LEAD.size())))) == wanted)
            return true;
    }
    return false;
}

} // namespace

// Tries git first, then deletes the tree itself if something is still there. A path that is not a
// member worktree of this repository is left alone without a word, so callers learn nothing from
// the return.
void member_worktree_remove(const fs::path& repo, const fs::path& worktree)
{
    if (!is_member_worktree_of(repo, worktree))
        return;
    // Noted before git runs, because afterwards a missing path could mean either that git removed
    // it or that it was gone from the start. Only the second case goes on to the prune.
    const bool existed = path_exists(worktree);
    (void)git(repo, std::array<std::string, 4>{"worktree", "remove", "--force", worktree.string()});
    if (path_exists(worktree))
        platform::remove_tree(worktree);
    else if (existed)
        return; // git removed it, and its record with it
    // Reached after deleting by hand or when the directory was already missing; both can leave git
    // a record that points at nothing, which the prune drops.
    const std::lock_guard records(state::git_worktree_records_lock());
    (void)git(repo, std::array<std::string, 2>{"worktree", "prune"});
}

bool raw_diff_has_gitlink(std::string_view raw)
{
    // Each line is ":OLDMODE NEWMODE OLDID NEWID STATUS\tPATH"; 160000 is git's mode of a commit
    // standing in the tree.
    while (!raw.empty()) {
        const size_t end = raw.find('\n');
        const std::string_view line = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        const size_t first = line.find(' ');
        // Only the new mode counts. ":100644 160000 " gives true, while ":160000 000000 ", a
        // commit taken out of the tree, does not.
        if (line.starts_with(':') && first != std::string_view::npos && line.substr(first + 1).starts_with("160000 "))
            return true;
    }
    return false;
}

// Adds up lines of "ADDED\tDELETED\tPATH": "12\t3\ta.cpp" counts one file, 12 added and 3 deleted.
// Git writes "-" for both counts of a binary file; that does not parse, so the file counts and its
// lines are 0.
DiffStat diff_stat_parse(std::string_view numstat)
{
    DiffStat stat;
    while (!numstat.empty()) {
        const size_t end = numstat.find('\n');
        std::string_view line = numstat.substr(0, end);
        numstat = end == std::string_view::npos ? std::string_view() : numstat.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        stat.files = add_capped(stat.files, 1);
        const size_t first = line.find('\t');
        const std::string_view added = line.substr(0, first);
        stat.added = add_capped(stat.added, text::parse_u64(added, text::LeadingPlus::allowed)
                                                .and_then([](uint64_t v) -> std::optional<uint64_t> {
                                                    // One count too large for 32 bits is taken as 0,
                                                    // while a sum that grows too large stops at the
                                                    // largest value.
                                                    return v > UINT32_MAX ? std::nullopt : std::optional(v);
                                                })
                                                .value_or(0));
        // A line without a tab has still counted as a file, and its whole text was tried as the
        // added count.
        if (first == std::string_view::npos)
            continue;
        std::string_view rest = line.substr(first + 1);
        const std::string_view deleted = rest.substr(0, rest.find('\t'));
        stat.deleted = add_capped(stat.deleted, text::parse_u64(deleted, text::LeadingPlus::allowed)
                                                    .and_then([](uint64_t v) -> std::optional<uint64_t> {
                                                        return v > UINT32_MAX ? std::nullopt : std::optional(v);
                                                    })
                                                    .value_or(0));
    }
    return stat;
}

// Compares the base commit with a fresh snapshot of the worktree, so work the member has not
// committed is measured. With renames off, a moved file counts as two files. None means that git
// failed, which is not the same as a stat of zeros.
std::optional<DiffStat> member_diff_stat(const MemberWorktree& worktree)
{
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(worktree.dir);
    if (!snapshot)
        return std::nullopt;
    const std::optional<std::string> out = git(
        fs::path(snapshot->top),
        std::array<std::string, 6>{"diff-tree", "-r", "--numstat", "--no-renames", worktree.base, snapshot->tree});
    if (!out)
        return std::nullopt;
    return diff_stat_parse(*out);
}

CommandRun member_check_run(const SwarmCheckRunner& runner, std::string_view command, const fs::path& worktree,
                            const SwarmStopProbe& stop)
{
    if (is_plain_directory(worktree) && runner) {
        CommandRun run = runner(command, worktree, CHECK_TIMEOUT_S, stop);
        // Looked at again after the run: if the worktree vanished meanwhile, the result is dropped
        // and reported as a check that did not start.
        if (is_plain_directory(worktree))
            return run;
    }
    CommandRun gone;
    // The missing runner is blamed only when the directory is there; otherwise the text names the
    // directory as gone, even if there is no runner either.
    if (!runner && is_plain_directory(worktree))
        gone.text = "the check did not start: " + Error::not_available("the check runner").message();
    else
        gone.text = state::fill_placeholders(
            "the check did not start: {} is gone, and a check elsewhere proves nothing of it. `swarm_remove` lets the "
            "member of a worktree that is gone leave",
            {worktree.string()});
    gone.fingerprint = failure_fingerprint(std::nullopt, gone.text);
    return gone;
}

// Brings the member's changes since its base into the session's files and returns how many paths
// the member changed. Both successful ends remove the worktree; every error returns before that,
// leaving it in place for another try.
std::expected<uint32_t, std::string> member_merge(const fs::path& session_dir, const MemberWorktree& worktree)
{
    const fs::path& wt = worktree.dir;
    // Stages new, changed and deleted files, since the listings and `write-tree` below read the
    // index and not the files. Ignored files that are not tracked stay out and do not reach the
    // session.
    if (!git(wt, std::array<std::string, 2>{"add", "-A"}))
        return std::unexpected(std::string("the member's worktree could not be read"));
    // Measured from the base commit and not from the worktree's HEAD, so commits the member made
    // on its own count as well.
    const std::optional<std::string> names =
        git(wt, std::array<std::string, 4>{"diff-index", "--cached", "--name-only", worktree.base});
    if (!names)
        return std::unexpected(std::string("the member's changes could not be listed"));
    uint32_t count = 0;
    for (std::string_view rest = *names; !rest.empty();) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            count = add_capped(count, 1);
    }
    // Nothing to bring over is a success: the worktree goes and the session's tree is not even
    // read.
    if (count == 0) {
        member_worktree_remove(session_dir, wt);
        return 0;
    }
    // A repository of its own inside the worktree (a clone, a `git init`) or a moved submodule
    // travels in the patch as a bare commit id: its files would not arrive, and removing the
    // worktree would delete them.
    const std::optional<std::string> raw =
        git(wt, std::array<std::string, 4>{"diff-index", "--cached", "--raw", worktree.base});
    if (!raw)
        return std::unexpected(std::string("the member's changes could not be listed"));
    if (raw_diff_has_gitlink(*raw))
        return std::unexpected(waits_in("the changes did not apply", wt));
    const std::optional<std::string> member = git(wt, std::array<std::string, 1>{"write-tree"});
    if (!member || member->empty())
        return std::unexpected(waits_in("the member's tree could not be read", wt));
    // Taken now because the session may have moved on since the base was made; the merge must
    // start from its present tree.
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(session_dir);
    if (!snapshot) {
        // A second, simpler git question separates the two causes: no repository here, or a
        // repository whose snapshot failed.
        if (!git(session_dir, std::array<std::string, 2>{"rev-parse", "--show-toplevel"}))
            return std::unexpected(std::string("the session's directory is in no git repository"));
        return std::unexpected(waits_in("the session's tree could not be read", wt));
    }
    const fs::path top(snapshot->top);
    const std::string& session = snapshot->tree;
    // The base is a commit and the snapshot is a tree, so the commit is peeled to its tree id
    // before the two can be compared.
    const std::optional<std::string> base = git(top, std::array<std::string, 2>{"rev-parse", worktree.base + "^{tree}"});
    std::string result;
    // The session still stands at the member's starting point, so the member's tree is already the
    // merged result.
    if (base && *base == session) {
        result = *member;
    } else {
        // Both sides are children of the begin-tree commit, so that it is their merge base (git
        // before 2.40 has no `merge-tree --merge-base`).
        const std::optional<std::string> s = git(
            top, std::array<std::string, 6>{"commit-tree", session, "-p", worktree.base, "-m", "quarnel /swarm: a side of a merge"});
        const std::optional<std::string> m = git(
            top, std::array<std::string, 6>{"commit-tree", *member, "-p", worktree.base, "-m", "quarnel /swarm: a side of a merge"});
        std::optional<std::string> merged;
        if (s && m)
            merged = git(top, std::array<std::string, 4>{"merge-tree", "--write-tree", *s, *m});
        // On success the first line is the id of the merged tree. A failed merge, or a side commit
        // that could not be made, leaves this empty and ends as a conflict below.
        std::string_view first = merged ? std::string_view(*merged).substr(0, merged->find('\n')) : std::string_view();
        if (!first.empty() && first.back() == '\r')
            first.remove_suffix(1);
        if (first.empty())
            return std::unexpected(waits_in("the changes conflict with the session's tree", wt));
        result = std::string(first);
    }
    // Equal trees mean that the session already has it all, for example when both sides made the
    // same edit. No patch is applied then, but the worktree is still removed and the member's
    // count returned.
    if (result != session) {
        // Appended to the name, not joined as a child: FOLDER/run-ann gives FOLDER/run-ann.patch,
        // beside the worktree and outside its contents.
        fs::path patch = wt;
        patch += ".patch";
        // The patch runs from the session's tree to the result, so it holds only what the session
        // lacks. Binary data and full object ids are written out so that binary files can be
        // applied too.
        const bool made = git(top, std::array<std::string, 8>{"diff-tree", "-p", "--binary", "--full-index", "--no-color",
                                                              "--output=" + patch.string(), session, result})
                              .has_value();
        if (!made) {
            (void)platform::remove_file(patch);
            return std::unexpected(waits_in("the changes did not apply", wt));
        }
        // A dry run first, so a patch that does not fit is refused before a file changes. The
        // patch file is deleted before the outcome is looked at, and so stays behind in neither
        // case.
        bool applied = git(top, std::array<std::string, 4>{"apply", "--check", "--whitespace=nowarn", patch.string()}).has_value();
        if (applied)
            applied = git(top, std::array<std::string, 3>{"apply", "--whitespace=nowarn", patch.string()}).has_value();
        (void)platform::remove_file(patch);
        if (!applied)
            return std::unexpected(waits_in("the changes did not apply", wt));
    }
    // Must come after the patch was applied: up to here the worktree is where the member's work
    // waits if a step fails.
    member_worktree_remove(session_dir, wt);
    return count;
}

} // namespace quarnel::agent
