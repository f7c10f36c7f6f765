// The seeding's placements on real temporary trees: kept times, the ceiling of bytes copied,
// hard links and their fallback, and whole trees renamed into place or not at all.
#include "agent/swarm/seed/seed_place.h"

#include <gtest/gtest.h>

#include "tests/agent/swarm/seed/seed_fixture.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using seedtest::get;
using seedtest::put;

TEST(SeedPlace, ACopyKeepsTheSourceTimeAndRespectsTheCeiling)
{
    test::TempDir dir;
    put(dir / "a", "12345");
    seedtest::set_time(dir / "a", seedtest::BUILT_AT);
    SeedOutcome outcome;
    outcome.bytes_copied = 5;
    // Exactly reaching the ceiling is allowed; one byte more is not, and writes nothing.
    ASSERT_TRUE(copy_file_kept(dir / "a", dir / "b", 10, outcome));
    EXPECT_EQ(outcome.bytes_copied, 10u);
    EXPECT_EQ(get(dir / "b"), "12345");
    EXPECT_EQ(seedtest::time_of(dir / "b"), seedtest::BUILT_AT);
    EXPECT_EQ(seedtest::links_of(dir / "a"), 1u);
    const Result<void> over = copy_file_kept(dir / "a", dir / "c", 14, outcome);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), SEED_CEILING_TEXT);
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_EQ(outcome.bytes_copied, 10u);
    // A destination that is there is replaced.
    put(dir / "d", "old contents, longer");
    ASSERT_TRUE(copy_file_kept(dir / "a", dir / "d", 100, outcome));
    EXPECT_EQ(get(dir / "d"), "12345");
    EXPECT_FALSE(copy_file_kept(dir / "missing", dir / "e", 100, outcome));
}

TEST(SeedPlace, ALinkCostsNoBytesAndFallsBackToACopy)
{
    test::TempDir dir;
    put(dir / "lib.rlib", "rlib bytes");
    SeedOutcome outcome;
    ASSERT_TRUE(link_or_copy(dir / "lib.rlib", dir / "linked.rlib", 0, outcome));
    EXPECT_EQ(seedtest::links_of(dir / "lib.rlib"), 2u);
    EXPECT_EQ(outcome.bytes_linked, 10u);
    EXPECT_EQ(outcome.bytes_copied, 0u);
    // Where the link cannot be made (a name already taken) the copy decides, and counts.
    put(dir / "taken.rlib", "x");
    ASSERT_TRUE(link_or_copy(dir / "lib.rlib", dir / "taken.rlib", 100, outcome));
    EXPECT_EQ(get(dir / "taken.rlib"), "rlib bytes");
    EXPECT_EQ(outcome.bytes_copied, 10u);
    EXPECT_EQ(seedtest::links_of(dir / "taken.rlib"), 1u);
}

TEST(SeedPlace, ALibraryTreeLinksOnlyTheLibrariesDirectlyInOut)
{
    test::TempDir dir;
    const fs::path unit = dir / "session" / "build" / "grp-aaaaaaaaaaaaaaaa" / "0123456789abcdef";
    put(unit / "out" / "libx-0123456789abcdef.rlib", "x");
    put(unit / "out" / "libm.rmeta", "m");
    put(unit / "out" / ".rlib", "dot");
    put(unit / "out" / "sub" / "liby.rlib", "y");
    put(unit / "out" / "gen.rs", "fn f() {}");
    put(unit / "lib.rlib", "not in out");
    put(unit / "fingerprint" / "lib-x", "0123456789abcdef");
    seedtest::set_time(unit / "out" / "gen.rs", seedtest::BUILT_AT);
    const fs::path to = dir / "wt" / "build" / "grp-aaaaaaaaaaaaaaaa" / "0123456789abcdef";
    fs::create_directories(to.parent_path());
    SeedOutcome outcome;
    ASSERT_TRUE(place_tree(unit, to, TreeMode::Library, 1 << 20, outcome));
    EXPECT_EQ(seedtest::links_of(to / "out" / "libx-0123456789abcdef.rlib"), 2u);
    EXPECT_EQ(seedtest::links_of(to / "out" / "libm.rmeta"), 2u);
    EXPECT_EQ(seedtest::links_of(to / "out" / ".rlib"), 1u);
    EXPECT_EQ(seedtest::links_of(to / "out" / "sub" / "liby.rlib"), 1u);
    EXPECT_EQ(seedtest::links_of(to / "lib.rlib"), 1u);
    EXPECT_EQ(get(to / "fingerprint" / "lib-x"), "0123456789abcdef");
    EXPECT_EQ(seedtest::time_of(to / "out" / "gen.rs"), seedtest::BUILT_AT);
    EXPECT_EQ(outcome.bytes_linked, 2u);
    EXPECT_EQ(outcome.bytes_copied, 3u + 1u + 9u + 10u + 16u);
    EXPECT_FALSE(fs::exists(seed_temp_sibling(to)));

    // The same tree in plain mode links nothing.
    SeedOutcome plain;
    const fs::path other = dir / "wt" / "plain";
    ASSERT_TRUE(place_tree(unit, other, TreeMode::Plain, 1 << 20, plain));
    EXPECT_EQ(plain.bytes_linked, 0u);
    EXPECT_EQ(seedtest::links_of(other / "out" / "libm.rmeta"), 1u);
}

TEST(SeedPlace, AFailedTreeLeavesNothingBehind)
{
    test::TempDir dir;
    const fs::path from = dir / "src";
    put(from / "a" / "file", "aaaa");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", from / "a" / "link");
    SeedOutcome outcome;
    const Result<void> linked = place_tree(from, dir / "to", TreeMode::Plain, 1 << 20, outcome);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), SEED_DIR_LINK_TEXT);
    EXPECT_FALSE(fs::exists(dir / "to"));
    EXPECT_FALSE(fs::exists(dir / ".seed-to"));

    // A link to a file is copied as the file it names.
    fs::remove(from / "a" / "link");
    put(dir / "target-file", "tt");
    fs::create_symlink(dir / "target-file", from / "a" / "link");
    // Past the ceiling halfway: nothing at the destination, what was copied still counted.
    SeedOutcome tight;
    ASSERT_FALSE(place_tree(from, dir / "to", TreeMode::Plain, 5, tight));
    EXPECT_FALSE(fs::exists(dir / "to"));
    EXPECT_FALSE(fs::exists(dir / ".seed-to"));
    ASSERT_TRUE(place_tree(from, dir / "to", TreeMode::Plain, 100, outcome));
    EXPECT_EQ(get(dir / "to" / "a" / "link"), "tt");
    EXPECT_FALSE(fs::is_symlink(dir / "to" / "a" / "link"));

    // A sibling left by an earlier run makes the placement fail at its first step.
    put(dir / ".seed-again" / "stale", "s");
    EXPECT_FALSE(place_tree(from, dir / "again", TreeMode::Plain, 100, outcome));
    EXPECT_FALSE(fs::exists(dir / "again"));
}

} // namespace
} // namespace quarnel::agent
