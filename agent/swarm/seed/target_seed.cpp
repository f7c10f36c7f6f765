/*
 * Seeds a worktree's `target` from the session's and then adjusts source times so that cargo
 * judges the result correctly. target_seed first looks for a reason to decline, then finds the
 * profile directories and hands them to profile_seed, most recently used first, under one budget.
 * Only after that are the worktree's files dated, because the dating of changed files depends on
 * the newest time found in the seeded `target`. If the dating fails, the seeded directory is
 * removed and the outcome reset, so the worktree starts with a cold build.
 */
#include "agent/swarm/seed/target_seed.h"

#include <array>
#include <unordered_set>

#include "agent/swarm/seed/profile_seed.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_place.h"
#include "platform/file_read.h"
#include "state/git/git_snapshot.h"
#include "state/sort.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DATING_FAILED = "the worktree's files could not be dated as the session's";

// Links are followed, so a link whose target is gone counts as absent.
bool seed_readable(const fs::path& path) { return platform::path_facts(path, platform::FollowLinks::Yes).has_value(); }

bool seed_followed_file(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    return facts && facts->type == platform::EntryType::File;
}

// Looks at the entry itself, where seed_followed_file looks through links; a failed query and a
// missing entry both give none.
std::optional<platform::EntryType> seed_own_type(const fs::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type ? *type : std::nullopt;
}

std::optional<std::string> refusal(const fs::path& session_root, const fs::path& worktree_root)
{
    // With either variable set, cargo builds outside `target/`, so files placed there would go
    // unused.
    if (platform::env_var("CARGO_TARGET_DIR") || platform::env_var("CARGO_BUILD_TARGET_DIR"))
        return "CARGO_TARGET_DIR is set";
    // The entry's own type is compared, so a `Cargo.toml` or a `target` that is a symbolic link
    // declines the seeding.
    if (seed_own_type(session_root / "Cargo.toml") != platform::EntryType::File)
        return std::string(SEED_NO_CARGO_TOML);
    if (seed_own_type(session_root / "target") != platform::EntryType::Directory)
        return "the session's tree has no target/";
    if (seed_readable(worktree_root / "target"))
        return "the worktree has a target/ of its own";
    return std::nullopt;
}

// Adding or removing entries updates a directory's time, so the newest of these three tells
// roughly when the profile was last built. A profile where none can be read gets 0 and sorts last.
int64_t profile_recency(const fs::path& session_target, const fs::path& profile)
{
    int64_t newest = 0;
    const fs::path dir = session_target / profile;
    for (const fs::path& path : {dir, dir / "deps", dir / "build"})
        if (const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes))
            newest = std::max(newest, facts->modified_ns);
    return newest;
}

size_t component_count(const fs::path& path)
{
    size_t n = 0;
    for (auto it = path.begin(); it != path.end(); ++it)
        ++n;
    return n;
}

// The paths git reports changed between the begin tree and the session's tree now; none when a
// git step fails.
std::optional<std::unordered_set<std::string>> changed_set(const fs::path& session_root, std::string_view begin_commit)
{
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(session_root);
    if (!snapshot)
        return std::nullopt;
    // `^{tree}` turns the commit into its tree id, which can be compared with the snapshot's tree;
    // equal ids spare the diff.
    const std::array<std::string, 2> tree_args = {"rev-parse", std::string(begin_commit) + "^{tree}"};
    const std::optional<std::string> begin_tree = state::git_snapshot_run(session_root, tree_args);
    if (!begin_tree)
        return std::nullopt;
    std::unordered_set<std::string> changed;
    if (*begin_tree == snapshot->tree)
        return changed;
    // `-z` separates fields by NUL and leaves paths unquoted, and `--no-renames` gives each record
    // a single path, a rename showing as a deletion and an addition.
    const std::array<std::string, 7> diff_args = {"diff-tree", "-r", "-z", "--no-renames", "--name-status",
                                                  *begin_tree, snapshot->tree};
    const std::optional<std::string> out = state::git_snapshot_run(session_root, diff_args);
    if (!out)
        return std::nullopt;
    std::string_view rest = *out;
    for (;;) {
        const size_t nul = rest.find('\0');
        // Statuses and paths go into the same set: "M\0src/a.rs\0" yields "M", "src/a.rs" and an
        // empty string from behind the last NUL. Lookups are by relative path, which is never
        // empty.
        changed.emplace(rest.substr(0, nul));
        if (nul == std::string_view::npos)
            break;
        rest.remove_prefix(nul + 1);
    }
    return changed;
}

std::string joined(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// The newest last-write time below the directory; none when a directory cannot be listed.
std::optional<int64_t> newest_below(const fs::path& root)
{
    int64_t newest = 0;
    std::vector<fs::path> stack = {root};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        // The times of directories themselves are left out; a tree without files gives 0, which is
        // distinct from none.
        const Result<void> listed = platform::list_directory(dir, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
            if (entry.type == platform::EntryType::Directory)
                stack.push_back(dir / entry.name);
            else
                newest = std::max(newest, entry.modified_ns);
            return true;
        });
        if (!listed)
            return std::nullopt;
    }
    return newest;
}

// Gives unchanged files the session's times and changed files the present time. Sources then look
// no newer than the seeded build unless they differ from what it was built from. This relies on
// the worktree holding the files of `begin_commit`, since `changed` compares that commit with the
// session's state now.
bool date_worktree(const fs::path& session_root, std::string_view begin_commit, const fs::path& worktree_root,
                   SeedOutcome& outcome)
{
    const std::optional<std::unordered_set<std::string>> changed = changed_set(session_root, begin_commit);
    if (!changed)
        return false;
    std::vector<fs::path> changed_files;
    std::vector<std::string> stack = {std::string()};
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        (void)platform::list_directory(worktree_root / dir, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
            if (!text::utf8_is_valid(entry.name))
                return true;
            // Skipped only at the top: `.git` is not source, and `target` holds the seeded files,
            // whose times must stay. A directory named `target` further down is dated like the
            // rest.
            if (dir.empty() && (entry.name == ".git" || entry.name == "target"))
                return true;
            const std::string relative = joined(dir, entry.name);
            if (entry.type == platform::EntryType::Directory) {
                stack.push_back(relative);
                return true;
            }
            if (entry.type != platform::EntryType::File)
                return true;
            const fs::path ours = worktree_root / relative;
            if (changed->contains(relative)) {
                changed_files.push_back(ours);
                return true;
            }
            const Result<platform::PathFacts> theirs = platform::path_facts(session_root / relative, platform::FollowLinks::No);
            const Result<platform::PathFacts> mine = platform::path_facts(ours, platform::FollowLinks::Yes);
            // Equal size is a further check that both files match. A file that fails a condition
            // here keeps its own time and is not counted, without failing the dating.
            if (theirs && mine && theirs->type == platform::EntryType::File && theirs->size == mine->size &&
                platform::set_modified_time(ours, theirs->modified_ns, platform::TimesOpen::WriteOnly))
                outcome.mtimes_kept += 1;
            return true;
        });
    }
    // With no changed files nothing has to be newer than the build, so `target` need not be
    // walked.
    if (changed_files.empty())
        return true;
    const std::optional<int64_t> newest = newest_below(worktree_root / "target");
    if (!newest)
        return false;
    const int64_t now = platform::wall_clock_ns();
    for (const fs::path& file : changed_files) {
        if (!platform::set_modified_time(file, now, platform::TimesOpen::WriteOnly))
            return false;
        const Result<platform::PathFacts> facts = platform::path_facts(file, platform::FollowLinks::Yes);
        // The time is read back because a file system may store it more coarsely than it was
        // given. It must be strictly newer: if the newest build file is at 1000, a source at 1000
        // could pass as already built.
        if (!facts || facts->modified_ns <= *newest)
            return false;
    }
    return true;
}

void undo_seeding(const fs::path& worktree_root, SeedOutcome& outcome)
{
    // Without reliable source times cargo could take a seeded unit for current when its source
    // differs, so the whole directory goes. The counters are reset to agree with that, while
    // `passed_over` is kept.
    platform::remove_tree(worktree_root / "target");
    outcome.profiles_seeded.clear();
    outcome.units_naming.clear();
    outcome.units_seeded = outcome.bytes_linked = outcome.bytes_copied = outcome.mtimes_kept = 0;
    outcome.stale = outcome.behind = outcome.unreadable = outcome.past_ceiling = 0;
    outcome.reason = std::string(DATING_FAILED);
}

} // namespace

std::vector<std::string> session_path_forms(const fs::path& session_root)
{
    std::vector<std::string> forms;
    std::string first = seed_path_normalise(text::utf8_lossy(session_root.native()));
    if (!first.empty())
        forms.push_back(first);
    // Build files may record the path as given or with links resolved, so both spellings are
    // searched for; one that normalises to the same text is dropped.
    if (const Result<fs::path> canonical = platform::canonical_path(session_root)) {
        std::string second = seed_path_normalise(text::utf8_lossy(canonical->native()));
        if (!second.empty() && second != first)
            forms.push_back(std::move(second));
    }
    return forms;
}

void find_profile_dirs(const fs::path& dir, const fs::path& prefix, std::vector<fs::path>& list)
{
    std::vector<std::string> names;
    (void)platform::list_directory(dir, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
        if (entry.type == platform::EntryType::Directory)
            names.push_back(entry.name);
        return true;
    });
    for (const std::string& name : names) {
        const fs::path entry = dir / name;
        const fs::path child = prefix / name;
        // Cargo keeps this lock file in a profile directory, so finding it ends the search on this
        // branch: `debug` is listed and nothing inside it is examined.
        if (seed_followed_file(entry / ".cargo-lock")) {
            list.push_back(child);
            continue;
        }
        // Descends from one- and two-component paths only, so a profile is found at most three
        // levels down, as in `a/b/c`. The tag marks a cache directory, while a `.git` or
        // `Cargo.toml` marks a checkout or project that happens to lie there.
        if (component_count(child) < 3 && seed_followed_file(entry / "CACHEDIR.TAG") && !seed_readable(entry / ".git") &&
            !seed_readable(entry / "Cargo.toml"))
            find_profile_dirs(entry, child, list);
    }
}

SeedOutcome target_seed(const fs::path& session_root, std::string_view begin_commit, const fs::path& worktree_root)
{
    const auto started = std::chrono::steady_clock::now();
    SeedBudget budget;
    budget.deadline = started + SEED_TIME_LIMIT;
    budget.ceiling = SEED_COPY_CEILING;
    SeedOutcome outcome;
    outcome.reason = refusal(session_root, worktree_root);
    if (!outcome.reason) {
        const std::vector<std::string> forms = session_path_forms(session_root);
        const fs::path session_target = session_root / "target";
        std::vector<fs::path> profiles;
        find_profile_dirs(session_target, fs::path(), profiles);
        std::vector<int64_t> recency;
        for (const fs::path& profile : profiles)
            recency.push_back(profile_recency(session_target, profile));
        // Comparing b with a sorts in descending order: recencies 5, 9, 7 give the order 1, 2, 0.
        // The budget is thus spent first on the profile most likely to be built next.
        const std::vector<size_t> order = state::sort_index_permutation_by(
            profiles.size(), [&](size_t a, size_t b) { return recency[b] <=> recency[a]; });
        for (const size_t k : order)
            profile_seed(session_root, profiles[k], worktree_root / "target", forms, budget, outcome);
        // When no unit was seeded the source times do not matter, and the worktree is left as it
        // was.
        if (outcome.units_seeded > 0 && !date_worktree(session_root, begin_commit, worktree_root, outcome))
            undo_seeding(worktree_root, outcome);
    }
    // Measured last, so the time covers the dating and a possible undo: 2'500'000'000 ns is stored
    // as 2 seconds and 500'000'000 nanos.
    const auto taken = std::chrono::steady_clock::now() - started;
    if (taken.count() > 0) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(taken).count();
        outcome.seconds = uint64_t(ns / 1'000'000'000);
        outcome.nanos = uint32_t(ns % 1'000'000'000);
    }
    return outcome;
}

} // namespace quarnel::agent
