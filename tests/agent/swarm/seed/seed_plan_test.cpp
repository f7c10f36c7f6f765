// Seeding a member worktree's target/ from the session's, on real trees and real git: the
// refusals, the profile search, the locks and limits of a profile, and the dating of sources.
#include "agent/swarm/seed/profile_seed.h"
#include "agent/swarm/seed/target_seed.h"

#include <gtest/gtest.h>

#include "agent/swarm/member_worktree.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/flock.h"
#include "tests/agent/swarm/seed/seed_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using seedtest::put;
using seedtest::UnitFiles;

// Builds a committed project with a hand-made target/debug, seeds from it, and checks what arrives
// in the other tree. Some tests go through the whole path, from a git worktree to dated sources;
// others call the profile search or the seeding of one profile directly, with a plain directory as
// destination and a budget they control. The fixture clears both target-directory variables first,
// because a set one makes seeding refuse. Results are read from the outcome's counters and from
// the disk, where a link count of 2 tells a linked file from a copied one.
std::string plan_git(const fs::path& dir, std::vector<std::string> args)
{
    test::ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.string();
    run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@t"}};
    const test::ProgramOutput out = test::run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

// The number ties units together: it is the unit's own fingerprint hash and the value that
// dependents list in `deps`. The directory hash is derived from it with an offset, so the two
// never coincide: number 1 gives 0x2001, written low byte first as "0120000000000000".
UnitFiles plan_unit(std::string name, uint64_t number, std::vector<uint64_t> deps = {})
{
    UnitFiles files;
    files.name = name;
    files.stem = "lib-" + name;
    files.hash = seedtest::dep_hash_text(number + 0x2000);
    files.number = number;
    files.deps = std::move(deps);
    return files;
}

// A cargo project in git with a built target/debug: `base`, `top` on it, and `app` on `top`.
struct SeedPlan : ::testing::Test {
    test::TempDir dir;
    fs::path root;
    fs::path debug;
    // Held in an optional so that a test can change the variable with `emplace`. That destroys the
    // held EnvSet first, which restores the value from before the test, and the new one then saves
    // that value again; the last one therefore still puts back the right state.
    std::optional<seedtest::EnvSet> no_target_dir{std::in_place, "CARGO_TARGET_DIR", nullptr};
    std::optional<seedtest::EnvSet> no_build_target_dir{std::in_place, "CARGO_BUILD_TARGET_DIR", nullptr};
    // A chain by number: `app` (3) lists 2, `top` (2) lists 1, and `base` (1) lists nothing. A
    // unit that cannot be placed thus holds back those above it.
    UnitFiles base = plan_unit("base", 1);
    UnitFiles top = plan_unit("top", 2, {1});
    UnitFiles app = plan_unit("app", 3, {2});

    void SetUp() override
    {
        root = dir / "proj";
        debug = root / "target" / "debug";
        put(root / "Cargo.toml", "[package]\nname = \"proj\"\n");
        put(root / "src" / "lib.rs", "pub fn f() {}\n");
        put(root / "README.md", "read me\n");
        put(root / ".gitignore", "/target\n");
        plan_git(root, {"init", "-q", "-b", "main"});
        plan_git(root, {"add", "-A"});
        plan_git(root, {"commit", "-q", "-m", "one"});
        // Dated only after the commit, ten seconds before the units, so the sources count as older
        // than the build. Without this they would carry the present time and be newer than the
        // outputs at BUILT_AT.
        for (const char* file : {"Cargo.toml", "src/lib.rs", "README.md", ".gitignore"})
            seedtest::set_time(root / file, seedtest::BUILT_AT - 10 * seedtest::SECOND_NS);
        put(root / "target" / "CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
        // The lock file is what makes the directory a profile for the search; without it the units
        // below are not looked at.
        put(debug / ".cargo-lock", "");
        for (const UnitFiles& unit : {base, top, app})
            seedtest::write_unit(debug, unit);
    }

    // Detached, because git refuses to check out `main` a second time while the root has it.
    fs::path worktree_at_head(std::string_view name)
    {
        const fs::path wt = dir / std::string(name);
        plan_git(root, {"worktree", "add", "-q", "--detach", wt.string(), "HEAD"});
        return wt;
    }

    // Takes the 40 hex digits of the commit and drops the newline that git prints after them.
    std::string head() { return plan_git(root, {"rev-parse", "HEAD"}).substr(0, 40); }

    // Uses the unit's name unchanged, whereas write_unit turns hyphens in the stem into
    // underscores. The two agree only for names without a hyphen, as in these tests.
    fs::path rlib(const fs::path& profile, const UnitFiles& unit)
    {
        return profile / "deps" / ("lib" + unit.name + "-" + unit.hash + ".rlib");
    }
};

TEST_F(SeedPlan, AMemberWorktreeStartsWithTheSessionsBuild)
{
    // Runs the full path: creating the member's worktree also seeds it, and the outcome comes back
    // with the result.
    std::expected<MemberWorktreeMade, std::string> made = member_worktree_create(root, "run", "ann");
    ASSERT_TRUE(made) << made.error();
    const SeedOutcome& seed = made->seed;
    EXPECT_EQ(seed.reason, std::nullopt);
    EXPECT_EQ(seed.units_seeded, 3u);
    EXPECT_EQ(seed.profiles_seeded, std::vector<std::string>{"debug"});
    EXPECT_TRUE(seed.passed_over.empty());
    EXPECT_EQ(seed.mtimes_kept, 4u); // every tracked file, equal in both trees
    const fs::path wt_debug = made->dir / "target" / "debug";
    // Libraries are linked, not copied; the rest keeps the session's times.
    for (const UnitFiles* unit : {&base, &top, &app}) {
        // One name in each tree gives a count of 2. This needs both trees on one file system, as
        // they are here below a single temporary directory.
        EXPECT_EQ(seedtest::links_of(rlib(debug, *unit)), 2u) << unit->name;
        EXPECT_EQ(seedtest::links_of(rlib(wt_debug, *unit)), 2u);
        const fs::path fp = fs::path(".fingerprint") / (unit->name + "-" + unit->hash);
        EXPECT_EQ(seedtest::get(wt_debug / fp / unit->stem), seedtest::get(debug / fp / unit->stem));
        EXPECT_EQ(seedtest::time_of(wt_debug / fp / ("dep-" + unit->stem)), seedtest::BUILT_AT);
    }
    EXPECT_GT(seed.bytes_linked, 0u);
    EXPECT_EQ(seedtest::get(made->dir / "target" / "CACHEDIR.TAG"), seedtest::get(root / "target" / "CACHEDIR.TAG"));
    EXPECT_EQ(seedtest::time_of(made->dir / "src" / "lib.rs"), seedtest::time_of(root / "src" / "lib.rs"));
    // The session's build tree is read, never changed: its lock file is not copied either.
    EXPECT_FALSE(fs::exists(wt_debug / ".cargo-lock"));
    EXPECT_FALSE(fs::exists(wt_debug / "examples"));
    member_worktree_remove(root, made->dir);
}

TEST_F(SeedPlan, RefusalsLeaveBothTreesAlone)
{
    // `make` runs once the worktree exists and before the seeding, so a case can disturb the
    // session's tree, the environment or the worktree itself.
    struct Case {
        std::string what;
        std::function<void(const fs::path& wt)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"an empty CARGO_BUILD_TARGET_DIR",
         [&](const fs::path&) { no_build_target_dir.emplace("CARGO_BUILD_TARGET_DIR", ""); }, "CARGO_TARGET_DIR is set"},
        {"a CARGO_TARGET_DIR", [&](const fs::path&) { no_target_dir.emplace("CARGO_TARGET_DIR", "/elsewhere"); },
         "CARGO_TARGET_DIR is set"},
        {"a Cargo.toml that is a directory",
         [&](const fs::path&) {
             // Renamed rather than deleted, so the loop can put the original back. A directory of
             // the same name shows that existing is not enough.
             fs::rename(root / "Cargo.toml", dir / "Cargo.toml.kept");
             fs::create_directory(root / "Cargo.toml");
         },
         "no Cargo.toml at the repository's root"},
        {"a target that is a link",
         [&](const fs::path&) {
             // The link leads to a complete build, so the refusal comes from its being a link and
             // not from missing contents.
             fs::rename(root / "target", dir / "real-target");
             fs::create_directory_symlink(dir / "real-target", root / "target");
         },
         "the session's tree has no target/"},
        {"a worktree with a file named target", [&](const fs::path& wt) { put(wt / "target", "x"); },
         "the worktree has a target/ of its own"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh worktree for each case, since one case leaves a file named target in its own.
        const fs::path wt = worktree_at_head("wt" + std::to_string(n++));
        c.make(wt);
        const SeedOutcome seed = target_seed(root, head(), wt);
        EXPECT_EQ(seed.reason, c.reason);
        EXPECT_EQ(seed.units_seeded, 0u);
        EXPECT_EQ(seed.mtimes_kept, 0u);
        // Asks for a directory rather than for existence, because the last case has a regular file
        // of that name.
        EXPECT_FALSE(fs::is_directory(wt / "target"));
        // Put the tree back for the next case.
        no_target_dir.emplace("CARGO_TARGET_DIR", nullptr);
        no_build_target_dir.emplace("CARGO_BUILD_TARGET_DIR", nullptr);
        // Undoes whatever the case did to the root by looking at what is there now. Each
        // replacement can go with a plain remove: the directory is empty, and removing a symlink
        // leaves its destination alone.
        if (fs::is_directory(root / "Cargo.toml")) {
            fs::remove(root / "Cargo.toml");
            fs::rename(dir / "Cargo.toml.kept", root / "Cargo.toml");
        }
        if (fs::is_symlink(root / "target")) {
            fs::remove(root / "target");
            fs::rename(dir / "real-target", root / "target");
        }
    }
    // A session tree that is no cargo project at all.
    fs::remove(root / "Cargo.toml");
    // The new worktree has a Cargo.toml from the commit, so this refusal can only come from
    // looking at the session's root.
    EXPECT_EQ(target_seed(root, head(), worktree_at_head("plain")).reason, std::string(SEED_NO_CARGO_TOML));
}

TEST_F(SeedPlan, ProfilesAreFoundWhereTheBuildToolPutsThem)
{
    const fs::path target = root / "target";
    put(target / "release" / ".cargo-lock", "");
    // A directory between target/ and a profile is searched only if it carries this tag. The
    // `wasm32` directory below has a proper profile but no tag, and is skipped.
    put(target / "x86_64-unknown-linux-gnu" / "CACHEDIR.TAG", "");
    put(target / "x86_64-unknown-linux-gnu" / "debug" / ".cargo-lock", "");
    put(target / "wasm32" / "debug" / ".cargo-lock", ""); // no CACHEDIR.TAG above it
    // Every level down to `c` is tagged, so depth alone keeps a/b/c/debug out of the result.
    put(target / "a" / "CACHEDIR.TAG", "");
    put(target / "a" / "b" / "CACHEDIR.TAG", "");
    put(target / "a" / "b" / "c" / "CACHEDIR.TAG", "");
    put(target / "a" / "b" / "c" / "debug" / ".cargo-lock", ""); // too deep
    // Tagged and shallow enough, so only the Cargo.toml beside the tag can exclude it.
    put(target / "nested" / "CACHEDIR.TAG", "");
    put(target / "nested" / "Cargo.toml", "");
    put(target / "nested" / "debug" / ".cargo-lock", ""); // another project
    std::vector<fs::path> found;
    find_profile_dirs(target, fs::path(), found);
    // Directory iteration has no fixed order, so the list is sorted before comparing. Entries are
    // relative to the target directory.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<fs::path>{"debug", "release", fs::path("x86_64-unknown-linux-gnu") / "debug"}));
}

TEST_F(SeedPlan, ABuildingProfileIsPassedOverAndALateOneCutShort)
{
    const std::vector<std::string> forms = session_path_forms(root);
    const fs::path wt_target = dir / "wt-target";
    // The lock is held through the test's own descriptor. The seeding opens the file separately,
    // so it meets the lock even though both run in one process.
    Result<platform::Fd> holder = platform::open_read_only(debug / ".cargo-lock");
    ASSERT_TRUE(holder);
    // `value_or(Busy)` makes a failed lock call fail the assertion too, instead of passing for a
    // held lock.
    ASSERT_EQ(platform::try_lock_exclusive(*holder).value_or(platform::LockTry::Busy), platform::LockTry::Locked);
    SeedBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    SeedOutcome outcome;
    profile_seed(root, "debug", wt_target, forms, budget, outcome);
    EXPECT_EQ(outcome.passed_over, std::vector<std::string>{"debug (building)"});
    EXPECT_EQ(outcome.units_seeded, 0u);
    EXPECT_FALSE(fs::exists(wt_target));
    // Another reader's shared lock is no obstacle; the build's exclusive one was.
    platform::unlock(*holder);
    ASSERT_EQ(platform::try_lock_shared(*holder).value_or(platform::LockTry::Busy), platform::LockTry::Locked);
    put(debug / ".cargo-build-lock", "");
    // The seeding adds to the outcome it is given, so each run starts from an empty one; otherwise
    // "debug (building)" would still be in the list compared below.
    outcome = SeedOutcome{};
    // A deadline already past stops the run before anything is created in the destination, and the
    // profile is reported as passed over instead of failing.
    budget.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    profile_seed(root, "debug", wt_target, forms, budget, outcome);
    EXPECT_EQ(outcome.passed_over, std::vector<std::string>{"debug (out of time)"});
    EXPECT_FALSE(fs::exists(wt_target));
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    outcome = SeedOutcome{};
    profile_seed(root, "debug", wt_target, forms, budget, outcome);
    EXPECT_EQ(outcome.units_seeded, 3u);
    // Its locks were released: a build could take the lock files now.
    Result<platform::Fd> build = platform::open_read_only(debug / ".cargo-build-lock");
    ASSERT_TRUE(build);
    EXPECT_EQ(platform::try_lock_exclusive(*build).value_or(platform::LockTry::Busy), platform::LockTry::Locked);
}

TEST_F(SeedPlan, OnlyTheNewestUnitOfATargetTakesPart)
{
    // An older build of `base` whose JSON differs only in path and deps; and a unit built by another
    // compiler (another first field), and one without rustflags: none of them is checked from here.
    UnitFiles old = plan_unit("base", 11);
    // Same name and stem as `base` but another directory hash, so both builds lie side by side in
    // the profile.
    old.hash = seedtest::dep_hash_text(0x99);
    // Path and dependencies differ while the first field stays the same, so the two still count as
    // one target. No unit has the number 7, so this one would fall out as lacking a dependency if
    // it were checked.
    old.json = seedtest::fingerprint_json({7}, "42");
    // Five seconds older than `base`, which decides which of the two takes part.
    old.built = seedtest::BUILT_AT - 5 * seedtest::SECOND_NS;
    seedtest::write_unit(debug, old);
    UnitFiles other = plan_unit("other", 12);
    // Differs from the other units only in the first field, 8 instead of 7.
    other.json = seedtest::fingerprint_json({}, "1", "\"rustc\":8");
    seedtest::write_unit(debug, other);
    UnitFiles flagless = plan_unit("flagless", 13);
    flagless.json = "{\"rustc\":7,\"path\":1,\"deps\":[],\"local\":[]}";
    seedtest::write_unit(debug, flagless);
    SeedBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    SeedOutcome outcome;
    const fs::path wt_target = dir / "wt-target";
    profile_seed(root, "debug", wt_target, session_path_forms(root), budget, outcome);
    EXPECT_EQ(outcome.units_seeded, 3u);
    EXPECT_TRUE(fs::exists(wt_target / "debug" / ".fingerprint" / ("base-" + base.hash)));
    EXPECT_FALSE(fs::exists(wt_target / "debug" / ".fingerprint" / ("base-" + old.hash)));
    EXPECT_FALSE(fs::exists(wt_target / "debug" / ".fingerprint" / ("other-" + other.hash)));
    EXPECT_FALSE(fs::exists(wt_target / "debug" / ".fingerprint" / ("flagless-" + flagless.hash)));
    // All counters at zero show that the three were set aside before the freshness checks, not
    // rejected by them.
    EXPECT_EQ(outcome.stale + outcome.behind + outcome.unreadable + outcome.past_ceiling, 0u);
}

TEST_F(SeedPlan, TheCeilingStopsAUnitAndWhatDependsOnIt)
{
    // `top`'s second output is copied (no link row) and does not fit; `app` on it cannot go either;
    // `lone`, small and on nothing, still fits after them.
    fs::remove_all(debug);
    // Starts the profile over so that `top` can be written with a second output.
    put(debug / ".cargo-lock", "");
    seedtest::write_unit(debug, base);
    top.outputs = {".rlib", ".so"};
    seedtest::write_unit(debug, top);
    // Replaces the short contents from write_unit with 5000 bytes. Rewriting gives the file the
    // present time, so the next line dates it back to the rest of its unit.
    put(debug / "deps" / ("libtop-" + top.hash + ".so"), std::string(5000, 's'));
    seedtest::set_time(debug / "deps" / ("libtop-" + top.hash + ".so"), seedtest::BUILT_AT);
    seedtest::write_unit(debug, app);
    UnitFiles lone = plan_unit("lone", 4);
    lone.outputs = {".a"};
    // One second older than the others puts it after them in the order, so it meets a budget that
    // `top` has already failed against.
    lone.built = seedtest::BUILT_AT - seedtest::SECOND_NS; // checked after the others
    seedtest::write_unit(debug, lone);
    SeedBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // One byte less than the .so alone, so it cannot fit however little was copied before it. The
    // .rlib files are linked and use none of this.
    budget.ceiling = 4999; // everything but top's .so fits
    SeedOutcome outcome;
    const fs::path wt_target = dir / "wt-target";
    profile_seed(root, "debug", wt_target, session_path_forms(root), budget, outcome);
    // `top` and `app` are counted here although only `top` ran into the ceiling; `base` and `lone`
    // are the two seeded.
    EXPECT_EQ(outcome.past_ceiling, 2u);
    EXPECT_EQ(outcome.units_seeded, 2u);
    EXPECT_TRUE(fs::exists(wt_target / "debug" / "deps" / ("liblone-" + lone.hash + ".a")));
    EXPECT_FALSE(fs::exists(wt_target / "debug" / ".fingerprint" / ("app-" + app.hash)));
    // What was placed of top before the ceiling stays where it is.
    EXPECT_TRUE(fs::exists(rlib(wt_target / "debug", top)));
}

TEST_F(SeedPlan, ChangedSourcesComeOutNewerThanTheSeededBuild)
{
    const fs::path wt = worktree_at_head("wt");
    // Edited after the checkout, so the session's README differs from the committed one in the
    // worktree, while the other three tracked files still match.
    put(root / "README.md", "changed in the session\n");
    const SeedOutcome seed = target_seed(root, head(), wt);
    EXPECT_EQ(seed.reason, std::nullopt);
    EXPECT_EQ(seed.units_seeded, 3u);
    EXPECT_EQ(seed.mtimes_kept, 3u);
    // The unmatched file must not get the session's time. Its own lies far beyond BUILT_AT, so a
    // build sees it as newer than the seeded units.
    EXPECT_GT(seedtest::time_of(wt / "README.md"), seedtest::BUILT_AT + 1000 * seedtest::SECOND_NS);
    EXPECT_EQ(seedtest::time_of(wt / "src" / "lib.rs"), seedtest::BUILT_AT - 10 * seedtest::SECOND_NS);
}

TEST_F(SeedPlan, ASeededFileFromTheFutureUndoesTheSeeding)
{
    // A second profile, locked as if building, gives the outcome an entry in `passed_over` that
    // must survive when the seeding is undone.
    put(root / "target" / "release" / ".cargo-lock", "");
    Result<platform::Fd> holder = platform::open_read_only(root / "target" / "release" / ".cargo-lock");
    ASSERT_TRUE(holder);
    ASSERT_EQ(platform::try_lock_exclusive(*holder).value_or(platform::LockTry::Busy), platform::LockTry::Locked);
    // A day ahead of the clock, and a link keeps that time. The README edited below has to come
    // out newer than the seeded build, which cannot be done against such a file.
    seedtest::set_time(rlib(debug, base), platform::wall_clock_ns() + 86400 * seedtest::SECOND_NS);
    const fs::path wt = worktree_at_head("wt");
    put(root / "README.md", "changed in the session\n");
    const SeedOutcome seed = target_seed(root, head(), wt);
    EXPECT_EQ(seed.reason, "the worktree's files could not be dated as the session's");
    EXPECT_EQ(seed.passed_over, std::vector<std::string>{"release (building)"});
    // Undoing resets the totals along with the files, so the summary does not report units that
    // are gone.
    EXPECT_EQ(seed.units_seeded, 0u);
    EXPECT_EQ(seed.bytes_linked, 0u);
    EXPECT_EQ(seed.mtimes_kept, 0u);
    EXPECT_TRUE(seed.profiles_seeded.empty());
    EXPECT_FALSE(fs::exists(wt / "target"));
    // Back to a single name: the worktree's link was removed, and the session's library itself
    // remains.
    EXPECT_EQ(seedtest::links_of(rlib(debug, base)), 1u);
}

TEST_F(SeedPlan, ATargetWithoutProfilesSeedsNothingAndDatesNothing)
{
    // The units stay on disk, but without the lock file `debug` is no longer found as a profile.
    // That is not a refusal, so no reason is set, and with nothing seeded no source is dated
    // either.
    fs::remove(debug / ".cargo-lock");
    const fs::path wt = worktree_at_head("wt");
    const SeedOutcome seed = target_seed(root, head(), wt);
    EXPECT_EQ(seed.reason, std::nullopt);
    EXPECT_EQ(seed.units_seeded, 0u);
    EXPECT_EQ(seed.mtimes_kept, 0u);
    EXPECT_FALSE(fs::exists(wt / "target"));
}

TEST_F(SeedPlan, ANestedUnitOfATripleProfileIsPlacedWholeWithItsLibrariesLinked)
{
    const fs::path triple = fs::path("x86_64-unknown-linux-gnu") / "debug";
    const fs::path profile = root / "target" / triple;
    put(root / "target" / "x86_64-unknown-linux-gnu" / "CACHEDIR.TAG", "tag of the triple");
    put(profile / ".cargo-lock", "");
    const std::string group = "gen-aaaaaaaaaaaaaaaa";
    const std::string hash = "bbbbbbbbbbbbbbbb";
    // In this layout a unit keeps its fingerprint and outputs together below build/<group>/<hash>,
    // unlike the units from write_unit, which are spread over `.fingerprint` and `deps`.
    const fs::path unit = profile / "build" / group / hash;
    put(unit / "fingerprint" / "lib-gen", seedtest::dep_hash_text(40));
    put(unit / "fingerprint" / "lib-gen.json", seedtest::fingerprint_json({}));
    put(unit / "fingerprint" / "dep-lib-gen", "x");
    put(unit / "out" / "gen.d", "gen.d: src/lib.rs\n"); // the plain name serves a nested unit
    put(unit / "out" / ("libgen-" + hash + ".rlib"), "rlib");
    put(unit / "out" / "nested" / "libdeep.rlib", "deep");
    // Only these two are dated to the build. The JSON and the outputs keep the time they were
    // written, and the unit is still seeded.
    for (const char* file : {"fingerprint/lib-gen", "fingerprint/dep-lib-gen"})
        seedtest::set_time(unit / file, seedtest::BUILT_AT);
    const fs::path wt_target = dir / "wt-target";
    SeedBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    SeedOutcome outcome;
    profile_seed(root, triple, wt_target, session_path_forms(root), budget, outcome);
    EXPECT_EQ(outcome.units_seeded, 1u);
    EXPECT_EQ(outcome.profiles_seeded, std::vector<std::string>{triple.string()});
    const fs::path placed = wt_target / triple / "build" / group / hash;
    // Only libraries directly in `out` are linked; the one a level deeper is copied and has a
    // single name.
    EXPECT_EQ(seedtest::links_of(placed / "out" / ("libgen-" + hash + ".rlib")), 2u);
    EXPECT_EQ(seedtest::links_of(placed / "out" / "nested" / "libdeep.rlib"), 1u);
    EXPECT_EQ(seedtest::get(placed / "fingerprint" / "lib-gen"), seedtest::dep_hash_text(40));
    // Both tags arrive, the triple's and that of target/ itself. Their contents differ, so mixing
    // them up would show.
    EXPECT_EQ(seedtest::get(wt_target / "x86_64-unknown-linux-gnu" / "CACHEDIR.TAG"), "tag of the triple");
    EXPECT_EQ(seedtest::get(wt_target / "CACHEDIR.TAG"), seedtest::get(root / "target" / "CACHEDIR.TAG"));
    // The session's profile has no `.fingerprint` here, so none may appear in the destination
    // either.
    EXPECT_TRUE(fs::is_directory(wt_target / triple / ".fingerprint") == fs::is_directory(profile / ".fingerprint"));
}

} // namespace
} // namespace quarnel::agent
