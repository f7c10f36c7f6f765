/*
 * Brings the built units of one session profile into a worktree, with profile_seed driving the
 * run. Under shared locks it reads the units on disk into a SeedContext, thins them to the newest
 * per target and hands candidates to unit_check, after which the context's seedable list says what
 * may be placed. Placement walks that list in order and relies on dependencies standing before
 * their dependents. Units are known by their index in context.units, so that vector must keep its
 * order once fingerprint_map is built. Failures are not returned but end up as counts and notes in
 * the SeedOutcome.
 */
#include "agent/swarm/seed/profile_seed.h"

#include <array>
#include <unordered_map>

#include "agent/swarm/seed/seed_place.h"
#include "platform/file_place.h"
#include "platform/file_read.h"
#include "platform/flock.h"
#include "state/sort.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr auto LOCK_FILES = text::pack_texts([] {
    return std::array<std::string_view, 2>{".cargo-lock", ".cargo-build-lock"};
});
constexpr auto SKELETON_DIRS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"deps", "examples", "build", ".fingerprint"};
});

// Entry names of a directory that are valid UTF-8 (unreadable entries are skipped by the
// listing); an unlistable directory gives none.
std::vector<std::string> dir_names_utf8(const fs::path& dir)
{
    std::vector<std::string> names;
    (void)platform::list_directory(dir, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
        if (text::utf8_is_valid(entry.name))
            names.push_back(entry.name);
        return true;
    });
    return names;
}

struct HashedName {
    std::string text;
    std::string hash;
};

// TEXT-HASH cut at the last `-`, TEXT not empty, HASH 16 hex digits.
std::optional<HashedName> hashed_name(std::string_view name)
{
    // Cutting at the last dash keeps dashes inside TEXT: `my-crate-0123456789abcdef` gives
    // `my-crate` and `0123456789abcdef`.
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || !is_hex16(name.substr(dash + 1)))
        return std::nullopt;
    return HashedName{std::string(name.substr(0, dash)), std::string(name.substr(dash + 1))};
}

std::vector<std::string> dir_names_hashed(const fs::path& dir)
{
    std::vector<std::string> names;
    for (std::string& name : dir_names_utf8(dir))
        if (hashed_name(name))
            names.push_back(std::move(name));
    return names;
}

std::vector<std::string> dir_names_hex16(const fs::path& dir)
{
    std::vector<std::string> names;
    for (std::string& name : dir_names_utf8(dir))
        if (is_hex16(name))
            names.push_back(std::move(name));
    return names;
}

// Shared locks on the build tool's lock files; false (nothing held) while a build holds one.
bool profile_locks_take(const fs::path& profile_dir, std::vector<platform::Fd>& locks)
{
    for (const std::string_view name : LOCK_FILES) {
        const fs::path path = profile_dir / name;
        Result<platform::Fd> file = platform::open_read_only(path);
        if (!file) {
            // A lock file that does not exist cannot be held, so its absence counts as no build.
            // Any other failure to open is treated like a running build.
            if (file.error().kind() == ErrorKind::NotFound)
                continue;
            profile_locks_release(locks);
            return false;
        }
        // The try does not wait, so a running build makes the profile be passed over instead of
        // stalling the seeding. Shared locks let several seedings read one profile at once.
        const Result<platform::LockTry> locked = platform::try_lock_shared(*file);
        if (!locked || *locked != platform::LockTry::Locked) {
            profile_locks_release(locks);
            return false;
        }
        locks.push_back(std::move(*file));
    }
    return true;
}

bool seed_is_plain_dir(const fs::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && *type == platform::EntryType::Directory;
}

bool seed_is_plain_file(const fs::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && *type == platform::EntryType::File;
}

// Walks both layouts, `.fingerprint/NAME-HASH` and `build/NAME/HASH`. A unit that cannot be read
// is left out, so its hash is missing from fingerprint_map and deps_placed holds back the units
// that list it.
std::vector<SeedUnit> discover_units(const fs::path& profile_dir)
{
    std::vector<SeedUnit> units;
    for (const std::string& entry : dir_names_utf8(profile_dir / ".fingerprint"))
        if (const std::optional<HashedName> named = hashed_name(entry))
            if (std::optional<SeedUnit> unit = unit_read(profile_dir, named->text, named->hash, UnitKind::Fingerprint))
                units.push_back(std::move(*unit));
    for (const std::string& group : dir_names_hashed(profile_dir / "build"))
        for (const std::string& inner : dir_names_hex16(profile_dir / "build" / group))
            if (std::optional<SeedUnit> unit = unit_read(profile_dir, group, inner, UnitKind::Nested))
                units.push_back(std::move(*unit));
    return units;
}

// For `{"rustc":42,"features":"[]"}` this is `{"rustc":42`; without a comma it is the whole text.
// The view points into the given JSON.
std::string_view head_of(std::string_view json) { return json.substr(0, json.find(',')); }

// The newest unit per target among those that share the newest unit's first field.
std::vector<size_t> dedup_by_target(const std::vector<SeedUnit>& units)
{
    std::vector<size_t> survivors;
    if (units.empty())
        return survivors;
    // The newest unit sets the first field that the others must share; on equal times the later
    // index wins.
    size_t reference = 0;
    for (size_t i = 1; i < units.size(); ++i)
        if (units[i].fp_time >= units[reference].fp_time)
            reference = i;
    const std::string_view reference_head = head_of(units[reference].fp_json);
    std::unordered_map<std::string, size_t> by_key; // key -> position in survivors
    for (size_t i = 0; i < units.size(); ++i) {
        const std::string_view json = units[i].fp_json;
        const size_t path_at = json.find(",\"path\":");
        const size_t flags_at = json.find(",\"rustflags\":");
        if (path_at == std::string_view::npos || flags_at == std::string_view::npos)
            continue;
        // What stands between `path` and `rustflags` is left out, so units that differ just there
        // compete for one place. Name `a`, stem `lib-a` and
        // `{"rustc":42,"path":7,"deps":[],"rustflags":[]}` give the key `a lib-a {"rustc":42 []}`.
        std::string key = units[i].name + " " + units[i].stem + " ";
        key += json.substr(0, path_at);
        key += ' ';
        key += json.substr(flags_at + std::string_view(",\"rustflags\":").size());
        if (head_of(json) != reference_head)
            continue;
        // The map holds a position in `survivors`, so a newer unit takes over its rival's slot and
        // one entry per key remains. On equal times the unit found first stays.
        const auto [found, added] = by_key.try_emplace(std::move(key), survivors.size());
        if (added)
            survivors.push_back(i);
        else if (units[i].fp_time > units[survivors[found->second]].fp_time)
            survivors[found->second] = i;
    }
    return survivors;
}

// Directories every placement needs; false when the worktree cannot take them.
bool place_skeleton(const fs::path& session_profile, const fs::path& profile, const fs::path& session_target,
                    const fs::path& worktree_target)
{
    const fs::path worktree_profile = worktree_target / profile;
    if (!platform::create_directories(worktree_profile, 0755))
        return false;
    for (const std::string_view sub : SKELETON_DIRS)
        if (seed_is_plain_dir(session_profile / sub) && !platform::create_directories(worktree_profile / sub, 0755))
            return false;
    // `TRIPLE/debug` visits `TRIPLE` and then the empty path, which is `target` itself. The test
    // for empty comes last so that `target` gets its turn. An absolute profile would never reach
    // the empty path and the loop would not end.
    for (fs::path ancestor = profile.parent_path();; ancestor = ancestor.parent_path()) {
        const fs::path tag = session_target / ancestor / "CACHEDIR.TAG";
        const fs::path ours = worktree_target / ancestor / "CACHEDIR.TAG";
        if (seed_is_plain_file(tag) && !platform::path_facts(ours, platform::FollowLinks::Yes) &&
            !platform::copy_file_replace(tag, ours))
            return false;
        if (ancestor.empty())
            break;
    }
    return true;
}

// Asks what was really placed, not what was approved, so a unit that failed to copy also holds
// back its dependents down the chain. `placed` is indexed like context.units, because
// fingerprint_map yields those indices.
bool deps_placed(const SeedContext& context, const SeedUnit& unit, const std::vector<bool>& placed)
{
    const std::optional<std::vector<std::string>> deps = fingerprint_deps_parse(unit.fp_json);
    if (!deps)
        return true;
    for (const std::string& dep : *deps) {
        const auto found = context.fingerprint_map.find(dep);
        if (found == context.fingerprint_map.end() || !placed[found->second])
            return false;
    }
    return true;
}

Result<void> place_unit(const SeedUnit& unit, const fs::path& session_profile, const fs::path& worktree_profile,
                        const SeedBudget& budget, SeedOutcome& outcome)
{
    const fs::path build = unit_build_dir(unit);
    if (unit.kind == UnitKind::Nested) {
        // The skeleton goes no deeper than `build`, so the NAME level is made here. A nested unit
        // keeps its fingerprint inside its own tree, so one place_tree carries everything.
        QUARNEL_TRY(platform::create_directories(worktree_profile / "build" / unit.name, 0755));
        return place_tree(session_profile / build, worktree_profile / build,
                          unit.stem.starts_with("run-") ? TreeMode::Plain : TreeMode::Library, budget.ceiling, outcome);
    }
    for (const SeedOutput& output : unit.outputs) {
        const fs::path from = session_profile / output.path;
        const fs::path to = worktree_profile / output.path;
        bool link = false;
        if (output.may_link) {
            // Looks at the entry itself, not at what it points to: a symlink goes to
            // copy_file_kept even when its pattern allows linking, and so does an entry whose
            // facts cannot be read.
            const Result<platform::PathFacts> own = platform::path_facts(from, platform::FollowLinks::No);
            link = own && own->type != platform::EntryType::Symlink;
        }
        QUARNEL_TRY(link ? link_or_copy(from, to, budget.ceiling, outcome) : copy_file_kept(from, to, budget.ceiling, outcome));
    }
    if (seed_is_plain_dir(session_profile / build))
        QUARNEL_TRY(place_tree(session_profile / build, worktree_profile / build, TreeMode::Plain, budget.ceiling, outcome));
    // The fingerprint goes last: an error above returns before it, leaving outputs without a
    // fingerprint rather than a fingerprint that vouches for missing outputs.
    const fs::path fingerprint = unit_fingerprint_dir(unit.kind, unit.name, unit.hash);
    return place_tree(session_profile / fingerprint, worktree_profile / fingerprint, TreeMode::Plain, budget.ceiling,
                      outcome);
}

} // namespace

void profile_locks_release(std::vector<platform::Fd>& locks)
{
    for (platform::Fd& lock : locks) {
        platform::unlock(lock);
        (void)lock.close();
    }
    locks.clear();
}

std::strong_ordering unit_order(const std::vector<SeedUnit>& units, size_t a, size_t b)
{
    // The operands are swapped to put newer first: with time 5 for a and 9 for b, `9 <=> 5` is
    // greater, so a goes after b. The index makes the order total.
    if (units[a].fp_time != units[b].fp_time)
        return units[b].fp_time <=> units[a].fp_time;
    return a <=> b;
}

void profile_seed(const fs::path& session_root, const fs::path& profile, const fs::path& worktree_target,
                  const std::vector<std::string>& forms, const SeedBudget& budget, SeedOutcome& outcome)
{
    const fs::path session_target = session_root / "target";
    const fs::path session_profile = session_target / profile;
    const std::string display = text::utf8_lossy(profile.native());
    std::vector<platform::Fd> locks;
    // The locks stay held through reading and copying, so a return added below must release them.
    // On false there is nothing to release.
    if (!profile_locks_take(session_profile, locks)) {
        outcome.passed_over.push_back(display + " (building)");
        return;
    }
    if (budget.out_of_time()) {
        outcome.passed_over.push_back(display + " (out of time)");
        profile_locks_release(locks);
        return;
    }
    SeedContext context;
    context.units = discover_units(session_profile);
    context.profile_dir = session_profile;
    context.session_root = session_root;
    context.forms = forms;
    context.outcome = &outcome;
    context.deadline = budget.deadline;
    // Covers all units, not just the survivors, since a dependency may have lost its place in
    // dedup_by_target. For equal hashes the last unit wins.
    for (size_t i = 0; i < context.units.size(); ++i)
        context.fingerprint_map[context.units[i].fp_hash] = i;
    const std::vector<size_t> survivors = dedup_by_target(context.units);
    // The result holds positions in `survivors`, not unit indices, hence `survivors[k]` below.
    // With the newest first, it is the older units that go unchecked when time runs out.
    const std::vector<size_t> order = state::sort_index_permutation_by(
        survivors.size(), [&](size_t a, size_t b) { return unit_order(context.units, survivors[a], survivors[b]); });
    for (const size_t k : order) {
        if (budget.out_of_time()) {
            outcome.passed_over.push_back(display + " (out of time, in part)");
            break;
        }
        const size_t i = survivors[k];
        const std::optional<DepInfo> info = dep_info_read(session_profile, context.units[i], forms);
        if (!info || info->deps.empty())
            continue;
        // A check starts from a unit whose first dependency is relative to the session root, such
        // as `src/lib.rs`, not from one with an absolute path there. What was approved is read
        // from `context.seedable`, so the return value is dropped.
        if (fs::path(info->deps.front()).is_relative())
            (void)unit_check(context, i);
    }
    // The outcome may already count units of other profiles, so the difference tells whether this
    // one gained any.
    const uint64_t seeded_before = outcome.units_seeded;
    if (!context.seedable.empty()) {
        const fs::path worktree_profile = worktree_target / profile;
        if (!place_skeleton(session_profile, profile, session_target, worktree_target)) {
            outcome.past_ceiling += context.seedable.size();
        } else {
            std::vector<bool> placed(context.units.size(), false);
            for (const size_t i : context.seedable) {
                const SeedUnit& unit = context.units[i];
                // The tests run left to right, so nothing is written for a unit with an unplaced
                // dependency or once time is up. All three causes add to past_ceiling: of 5
                // approved units with 3 placed, units_seeded grows by 3 and past_ceiling by 2. The
                // loop goes on because later units may not depend on the failed one.
                if (!deps_placed(context, unit, placed) || budget.out_of_time() ||
                    !place_unit(unit, session_profile, worktree_profile, budget, outcome)) {
                    outcome.past_ceiling += 1;
                    continue;
                }
                placed[i] = true;
                outcome.units_seeded += 1;
            }
        }
    }
    if (outcome.units_seeded > seeded_before)
        outcome.profiles_seeded.push_back(display);
    profile_locks_release(locks);
}

} // namespace quarnel::agent
