// Reading and checking the build units of a session profile directory written in the build
// tool's layout: which may serve in another tree, and the reason each other one is refused.
#include "agent/swarm/seed/seed_units.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/agent/swarm/seed/seed_fixture.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using seedtest::put;
using seedtest::UnitFiles;

// Checks how a session's build units are read from disk, approved or refused, and how a build
// script's output directory is searched for mentions of the session root. A test writes units with
// the seedtest helpers, loads them into the context with read(), then calls unit_check with a
// position in context.units. Results land in the unit's state, in context.seedable and in the
// fixture's outcome, which the context points to. Because outcome and seedable outlive a call of
// read(), a test that checks several situations resets them itself. The out_dir_scan tests at the
// end need no fixture and pass a byte budget by reference.
struct SeedUnits : ::testing::Test {
    test::TempDir dir;
    fs::path root;
    fs::path profile;
    SeedOutcome outcome;
    SeedContext context;

    void SetUp() override
    {
        root = dir / "Session";
        profile = root / "target" / "debug";
        put(root / "src" / "lib.rs", "pub fn f() {}");
        // Dated one second before the build, so a unit listing src/lib.rs counts as fresh unless a
        // test moves one of the two times.
        seedtest::set_time(root / "src" / "lib.rs", seedtest::BUILT_AT - seedtest::SECOND_NS);
    }

    // Reads the units written so far (in the order given) into the context.
    void read(const std::vector<UnitFiles>& units)
    {
        // unit_check keeps a decision once made, so a test that changes files must read again: the
        // new units start as Unvisited.
        context.units.clear();
        context.fingerprint_map.clear();
        for (const UnitFiles& files : units) {
            std::optional<SeedUnit> unit = unit_read(profile, files.name, files.hash, UnitKind::Fingerprint);
            // A failed ASSERT returns from this helper only, and the calling test goes on with a
            // context that is partly filled.
            ASSERT_TRUE(unit) << files.name;
            // The size before push_back is the position the unit is about to take, so the map
            // entry has to be written first, while the unit still holds its hash.
            context.fingerprint_map[unit->fp_hash] = context.units.size();
            context.units.push_back(std::move(*unit));
        }
        context.profile_dir = profile;
        context.session_root = root;
        context.forms = {seed_path_normalise(root.string())};
        context.outcome = &outcome;
    }
};

// The directory hash is made from number + 0x1000 and the fingerprint from number itself, so unit
// 1 has two different hashes and a mix-up of them would show. The deps are the numbers of other
// units, not their positions in the context.
UnitFiles unit_named(std::string name, uint64_t number, std::vector<uint64_t> deps = {})
{
    UnitFiles files;
    files.name = name;
    files.stem = "lib-" + name;
    files.hash = seedtest::dep_hash_text(number + 0x1000);
    files.number = number;
    files.deps = std::move(deps);
    return files;
}

TEST_F(SeedUnits, AFingerprintDirectoryReadsAsOneUnitOrNone)
{
    const UnitFiles files = unit_named("demo", 1);
    const fs::path fp = seedtest::write_unit(profile, files);
    std::optional<SeedUnit> unit = unit_read(profile, files.name, files.hash, UnitKind::Fingerprint);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->stem, "lib-demo");
    // This is number 1 as eight bytes in hexadecimal, lowest byte first: 01, then seven times 00.
    EXPECT_EQ(unit->fp_hash, "0100000000000000");
    EXPECT_EQ(unit->fp_time, seedtest::BUILT_AT);
    EXPECT_EQ(unit->state, UnitCheckState::Unvisited);
    EXPECT_EQ(unit_label(*unit), "demo lib-demo");
    // A hash file with a line end, and a directory with two fingerprints, hold no unit.
    put(fp / "lib-demo", "0100000000000000\n");
    EXPECT_FALSE(unit_read(profile, files.name, files.hash, UnitKind::Fingerprint));
    // The good hash is put back so that the second JSON file alone accounts for the next refusal.
    put(fp / "lib-demo", "0100000000000000");
    put(fp / "bin-demo.json", "{}");
    EXPECT_FALSE(unit_read(profile, files.name, files.hash, UnitKind::Fingerprint));
    EXPECT_FALSE(unit_read(profile, "absent", files.hash, UnitKind::Fingerprint));
}

TEST_F(SeedUnits, AFreshUnitIsApprovedWithItsOutputs)
{
    UnitFiles files = unit_named("demo", 1);
    files.outputs = {".rmeta", ".so"}; // no .rlib: the .rmeta serves alone
    seedtest::write_unit(profile, files);
    read({files});
    EXPECT_TRUE(unit_check(context, 0));
    EXPECT_EQ(context.units[0].state, UnitCheckState::Approved);
    const std::string stem = "demo-" + files.hash;
    // The comparison includes order: the .rmeta comes before the .so, and both paths are relative
    // to the profile directory.
    EXPECT_EQ(context.units[0].outputs, (std::vector<SeedOutput>{{fs::path("deps") / ("lib" + stem + ".rmeta"), true},
                                                                 {fs::path("deps") / ("lib" + stem + ".so"), false}}));
    EXPECT_EQ(context.seedable, std::vector<size_t>{0});
    EXPECT_TRUE(unit_check(context, 0)); // decided once
    EXPECT_EQ(context.seedable, std::vector<size_t>{0});
    // An approval leaves the outcome as it was built; the tests below see it change on refusals.
    EXPECT_EQ(outcome, SeedOutcome{});
}

// Each row spoils one thing in an otherwise fresh unit and expects one mark in the outcome: either
// a counter at 1 or the unit's label in units_naming.
TEST_F(SeedUnits, EachRefusalRaisesItsOwnCounter)
{
    struct Case {
        std::string what;
        // Runs before write_unit, on the description of the unit; null where the row changes
        // nothing there.
        std::function<void(UnitFiles&)> change;
        // Runs after write_unit, for changes to the tree itself, such as the time of a source.
        std::function<void()> after;
        // A pointer to member lets a row pick its counter. It is null in the rows with naming set,
        // so it may be applied only when naming is false.
        uint64_t SeedOutcome::*counter;
        bool naming;
    };
    const std::string root_text = root.string();
    std::string upper = root_text;
    // The character goes through unsigned char because toupper is undefined for negative values
    // other than EOF, which a plain char above 127 can be.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"the JSON names the root in another case and with backslashes",
         [&](UnitFiles& f) {
             std::string back = upper;
             for (char& c : back)
                 if (c == '/')
                     c = '\\';
             f.json = seedtest::fingerprint_json({}, "\"" + back + "\\\\src\"");
         },
         nullptr, nullptr, true},
        {"a source newer than the build", nullptr,
         [&] { seedtest::set_time(root / "src" / "lib.rs", seedtest::BUILT_AT + seedtest::SECOND_NS); }, &SeedOutcome::stale,
         false},
        {"a missing source", [](UnitFiles& f) { f.dep_info = "src/gone.rs"; }, nullptr, &SeedOutcome::stale, false},
        {"no output", [](UnitFiles& f) { f.outputs = {}; }, nullptr, &SeedOutcome::unreadable, false},
        {"a stem of no known kind", [](UnitFiles& f) { f.stem = "custom-demo"; }, nullptr, &SeedOutcome::unreadable, false},
        {"unreadable dependencies", [](UnitFiles& f) { f.json = "{\"rustc\":1,\"deps\":[[0,\"a\",false,-1]],\"local\":[]}"; },
         nullptr, &SeedOutcome::unreadable, false},
        {"a dependency no unit has", [](UnitFiles& f) { f.deps = {99}; }, nullptr, &SeedOutcome::stale, false},
        {"an env value naming the root",
         [&](UnitFiles& f) { f.dep_info = "src/lib.rs\n# env-dep:OUT_DIR=" + upper + "/target"; }, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share one fixture, so the profile, the source time and the outcome are all set back
        // before each; otherwise the lib.rs made newer by one row would make the later ones stale.
        fs::remove_all(profile);
        seedtest::set_time(root / "src" / "lib.rs", seedtest::BUILT_AT - seedtest::SECOND_NS);
        outcome = SeedOutcome{};
        UnitFiles files = unit_named("demo", 1);
        if (c.change)
            c.change(files);
        seedtest::write_unit(profile, files);
        if (c.after)
            c.after();
        read({files});
        // read() does not empty this list, so it is cleared here for the check below to speak of
        // this row alone.
        context.seedable.clear();
        EXPECT_FALSE(unit_check(context, 0));
        EXPECT_EQ(context.units[0].state, UnitCheckState::Refused);
        EXPECT_TRUE(context.seedable.empty());
        // The whole outcome is compared, so a row also fails when a second counter moves along
        // with the expected one.
        SeedOutcome want;
        if (c.naming)
            want.units_naming = {"demo " + files.stem};
        else
            want.*c.counter = 1;
        EXPECT_EQ(outcome, want);
    }
}

TEST_F(SeedUnits, AnAbsoluteFirstSourceIsNotCheckedForFreshness)
{
    put(dir / "registry" / "lib.rs", "x");
    // A relative source this much newer than the build would make the unit stale, as in the table
    // above. Here the absolute path comes first in the dep info and the unit is approved all the
    // same.
    seedtest::set_time(dir / "registry" / "lib.rs", seedtest::BUILT_AT + 100 * seedtest::SECOND_NS);
    UnitFiles files = unit_named("serde", 1);
    files.dep_info = (dir / "registry" / "lib.rs").string() + " src/lib.rs";
    seedtest::write_unit(profile, files);
    read({files});
    EXPECT_TRUE(unit_check(context, 0));
}

TEST_F(SeedUnits, DependenciesComeFirstAndTheirRefusalHoldsDependentsBack)
{
    const UnitFiles base = unit_named("base", 1);
    const UnitFiles mid = unit_named("mid", 2, {1});
    const UnitFiles top = unit_named("top", 3, {2, 1});
    for (const UnitFiles& f : {base, mid, top})
        seedtest::write_unit(profile, f);
    read({top, mid, base});
    EXPECT_TRUE(unit_check(context, 0));
    // Positions follow the order of read(): top is 0, mid 1 and base 2. The list therefore says
    // base, mid, top, with base listed once although both others depend on it.
    EXPECT_EQ(context.seedable, (std::vector<size_t>{2, 1, 0}));

    // A stale dependency: it raises stale, each unit above it behind those.
    outcome = SeedOutcome{};
    context.seedable.clear();
    // lib.rs is dated one second before the build, so this puts the dep file of base one second
    // behind its source.
    seedtest::set_time(profile / ".fingerprint" / ("base-" + base.hash) / "dep-lib-base", seedtest::BUILT_AT - 2 * seedtest::SECOND_NS);
    read({top, mid, base});
    EXPECT_FALSE(unit_check(context, 0));
    EXPECT_TRUE(context.seedable.empty());
    EXPECT_EQ(outcome.stale, 1u);
    // Only mid and top count here; base raised stale instead, and once, although it is reached
    // from both.
    EXPECT_EQ(outcome.behind, 2u);
}

TEST_F(SeedUnits, UnitsDependingOnEachOtherAreBothHeldBack)
{
    const UnitFiles a = unit_named("a", 1, {2});
    const UnitFiles b = unit_named("b", 2, {1});
    seedtest::write_unit(profile, a);
    seedtest::write_unit(profile, b);
    read({a, b});
    EXPECT_FALSE(unit_check(context, 0));
    // The walk from a reaches b, which needs a while a is still undecided. Neither can be
    // approved, and each counts once.
    EXPECT_EQ(outcome.behind, 2u);
    EXPECT_EQ(outcome.stale, 0u);
    EXPECT_FALSE(unit_check(context, 1)); // already refused: counts nothing more
    EXPECT_EQ(outcome.behind, 2u);
}

TEST_F(SeedUnits, ABuildScriptRunIsJudgedByItsOutputBeyondItsOwnRoot)
{
    UnitFiles files = unit_named("pkg", 1);
    files.stem = "run-build-script-build";
    seedtest::write_unit(profile, files);
    const fs::path run = profile / "build" / ("pkg-" + files.hash);
    const std::string out_dir = (run / "out").string();
    // This file records the run's own out directory. The output below names the same path, which
    // lies under the session root, and is still accepted.
    put(run / "root-output", out_dir);
    put(run / "output", "cargo:rustc-link-search=native=" + out_dir + "\ncargo:rerun-if-changed=build.rs\n");
    put(run / "out" / "gen.rs", "// generated");
    read({files});
    EXPECT_TRUE(unit_check(context, 0));
    // A library without outputs is refused as unreadable, but a build script run is approved with
    // an empty list.
    EXPECT_TRUE(context.units[0].outputs.empty());

    // Another mention of the root is held against it.
    put(run / "output", "cargo:rustc-env=SRC=" + root.string() + "/src\n");
    read({files});
    EXPECT_FALSE(unit_check(context, 0));
    EXPECT_EQ(outcome.units_naming, std::vector<std::string>{"pkg run-build-script-build"});

    // So is a generated file that names it.
    outcome = SeedOutcome{};
    // The output no longer names the root, which leaves the generated file as the only ground for
    // refusal.
    put(run / "output", "cargo:rerun-if-changed=build.rs\n");
    put(run / "out" / "gen.rs", "include!(\"" + root.string() + "/x.rs\");");
    read({files});
    EXPECT_FALSE(unit_check(context, 0));
    EXPECT_EQ(outcome.units_naming.size(), 1u);
}

TEST(SeedOutDir, AnOutDirectoryIsReadWithinItsBudget)
{
    test::TempDir dir;
    const std::vector<std::string> forms = {"/nowhere/session"};
    // 64u << 20 is 67,108,864 bytes, or 64 MiB.
    uint64_t budget = 64u << 20;
    // A directory that does not exist has nothing to name the session and is no error.
    EXPECT_EQ(out_dir_scan(dir / "missing", forms, budget), OutScan::Clean);
    put(dir / "out" / "a" / "b.txt", "fine");
    EXPECT_EQ(out_dir_scan(dir / "out", forms, budget), OutScan::Clean);
    // The scan takes what it reads off the caller's budget: four bytes for "fine".
    EXPECT_EQ(budget, (64u << 20) - 4);
    // The forms are in lower case and the file is not, so this match depends on case being
    // ignored.
    put(dir / "out" / "a" / "c.txt", "/NOWHERE/Session/x");
    EXPECT_EQ(out_dir_scan(dir / "out", forms, budget), OutScan::NamesSession);
    fs::remove(dir / "out" / "a" / "c.txt");
    // 70 MiB (a sparse file: its size is what counts) is more than a unit may read.
    put(dir / "out" / "big.bin", "");
    fs::resize_file(dir / "out" / "big.bin", 70u << 20);
    // Earlier scans have used some of the budget; with the full amount back, only the 73,400,320
    // bytes of big.bin can exceed it.
    budget = 64u << 20;
    EXPECT_EQ(out_dir_scan(dir / "out", forms, budget), OutScan::Error);
}

TEST(SeedOutDir, PipesAndDevicesArePassedOverAndTheDeadlineHolds)
{
    test::TempDir dir;
    const std::vector<std::string> forms = {"/nowhere/session"};
    put(dir / "out" / "gen.rs", "fine");
    // A FIFO nobody writes, and links to an endless device and to that FIFO: none is read.
    ASSERT_EQ(mkfifo((dir / "out" / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "out" / "zero");
    fs::create_symlink(dir / "out" / "pipe", dir / "out" / "pipe-link");
    uint64_t budget = 64u << 20;
    EXPECT_EQ(out_dir_scan(dir / "out", forms, budget), OutScan::Clean);
    // Only the four bytes of gen.rs were taken, so nothing was read through the pipe, the device
    // or the links.
    EXPECT_EQ(budget, (64u << 20) - 4);
    // A deadline already past stops the scan: the unit is not approved unread.
    budget = 64u << 20;
    // The same directory with the same budget was Clean a moment ago, so the Error comes from the
    // deadline, set one second in the past.
    EXPECT_EQ(out_dir_scan(dir / "out", forms, budget, std::chrono::steady_clock::now() - std::chrono::seconds(1)),
              OutScan::Error);
}

} // namespace
} // namespace quarnel::agent
