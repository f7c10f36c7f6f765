// The build tool's files as the seeding reads them: stems, dep-info lines, dependency arrays and
// the path forms a file is found to name the session's tree by.
#include "agent/swarm/seed/seed_files.h"

#include <gtest/gtest.h>

#include "agent/swarm/seed/seed_outcome.h"
#include "tests/agent/swarm/seed/seed_fixture.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Checks the readers that make sense of a build tool's output directory. A unit's stem is split
// into kind and target, which together with the unit's kind, name and hash decide where its
// dep-info file lies; `dep_info_read` then finds and parses that file. Beside this path stand the
// parser for dependency arrays and the comparison that tells whether a text names the session's
// tree. Most tests are tables of inputs and results that need no disk; the last one lays out real
// files to show which name is tried first.
TEST(SeedFiles, StemsSplitIntoKindAndTarget)
{
    struct Case {
        std::string_view stem;
        std::optional<StemSplit> split;
    };
    // Only the dash after a known kind splits, so `my-tool` stays whole. A leading `test-` gives
    // way to the kind behind it: `test-lib-core` is `lib` and `core`. An empty target is accepted
    // after `lib-`, but `test-` with nothing behind it names no kind.
    const Case cases[] = {
        {"lib-serde", StemSplit{"lib", "serde"}},
        {"bin-my-tool", StemSplit{"bin", "my-tool"}},
        {"test-integration-test-api", StemSplit{"integration-test", "api"}},
        {"test-lib-core", StemSplit{"lib", "core"}},
        {"build-script-build", StemSplit{"build-script", "build"}},
        {"example-my-demo", StemSplit{"example", "my-demo"}},
        {"bench-speed", StemSplit{"bench", "speed"}},
        {"lib-", StemSplit{"lib", ""}},
        {"custom-x", std::nullopt},
        {"li", std::nullopt},
        {"lib", std::nullopt},
        {"test-", std::nullopt},
        {"run-build-script-build", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stem_kind_split(c.stem), c.split) << c.stem;
}

TEST(SeedFiles, DepInfoDirectoriesFollowTheUnitKind)
{
    struct Case {
        UnitKind kind;
        std::string_view name;
        std::string_view stem;
        std::optional<DepInfoDir> dir;
    };
    // Examples have a directory of their own, a build script lies under the unit's name and hash,
    // and a nested unit uses its `out` directory whatever its stem's kind. Dashes in the target
    // turn into underscores, so `my-demo` is looked up as `my_demo`. An unknown stem has no
    // directory.
    const Case cases[] = {
        {UnitKind::Fingerprint, "api", "test-integration-test-api", DepInfoDir{"deps", "api"}},
        {UnitKind::Fingerprint, "demo", "example-my-demo", DepInfoDir{"examples", "my_demo"}},
        {UnitKind::Fingerprint, "pkg", "build-script-build", DepInfoDir{fs::path("build") / "pkg-0123456789abcdef", "build"}},
        {UnitKind::Fingerprint, "my-lib", "lib-my-lib", DepInfoDir{"deps", "my_lib"}},
        {UnitKind::Nested, "grp-aaaaaaaaaaaaaaaa", "lib-x", DepInfoDir{fs::path("build") / "grp-aaaaaaaaaaaaaaaa" / "0123456789abcdef" / "out", "x"}},
        {UnitKind::Fingerprint, "x", "custom-x", std::nullopt},
    };
    for (const Case& c : cases) {
        SeedUnit unit;
        unit.kind = c.kind;
        unit.name = std::string(c.name);
        unit.hash = "0123456789abcdef";
        unit.stem = std::string(c.stem);
        EXPECT_EQ(dep_info_dir(unit), c.dir) << c.stem;
    }
    // No stem is set: these directories follow from kind, name and hash alone.
    SeedUnit nested;
    nested.kind = UnitKind::Nested;
    nested.name = "grp-aaaaaaaaaaaaaaaa";
    nested.hash = "0123456789abcdef";
    EXPECT_EQ(unit_build_dir(nested), fs::path("build") / "grp-aaaaaaaaaaaaaaaa" / "0123456789abcdef");
    EXPECT_EQ(unit_fingerprint_dir(UnitKind::Nested, nested.name, nested.hash),
              fs::path("build") / "grp-aaaaaaaaaaaaaaaa" / "0123456789abcdef" / "fingerprint");
    // A plain unit joins name and hash with a dash in one directory name, where a nested unit has
    // one directory inside the other.
    EXPECT_EQ(unit_fingerprint_dir(UnitKind::Fingerprint, "demo", "0123456789abcdef"),
              fs::path(".fingerprint") / "demo-0123456789abcdef");
}

TEST(SeedFiles, DepInfoLinesGiveDependenciesAndTheEnvFlag)
{
    // The form is normalised first, to `c:/work/proj`, so that it can match a path written with
    // other separators or capitals.
    const std::vector<std::string> forms = {seed_path_normalise("C:\\Work\\proj")};
    // A backslash before a space makes the space part of the file's name and does not end it.
    EXPECT_EQ(dep_info_parse("x.d: src/my\\ file.rs src/lib.rs\n", forms).deps,
              (std::vector<std::string>{"src/my file.rs", "src/lib.rs"}));
    // Only the first rule counts: `c.rs` belongs to the second and stays out. The double space
    // makes no empty entry, and the carriage return does not stick to `b.rs`.
    EXPECT_EQ(dep_info_parse("x.d: a.rs  b.rs\r\nmore.rs: c.rs\n", forms).deps, (std::vector<std::string>{"a.rs", "b.rs"}));
    EXPECT_EQ(dep_info_parse("no colon here\n", forms).deps, std::vector<std::string>{});
    EXPECT_EQ(dep_info_parse("", forms), DepInfo{});

    // A variable listed without `=` has no value that could name the session.
    EXPECT_FALSE(dep_info_parse("x.d: a.rs\n# env-dep:HOME\n", forms).env_names_session);
    // The value normalises to `c:/work/proj/target`, which contains the form, so a path below the
    // session's tree counts as well.
    EXPECT_TRUE(dep_info_parse("x.d: a.rs\n# env-dep:OUT=C:\\Work\\proj\\target\r\n", forms).env_names_session);
    EXPECT_FALSE(dep_info_parse("x.d: a.rs\n# env-dep:OUT=D:\\Other\n", forms).env_names_session);
    // The name before `=` is not a value.
    EXPECT_FALSE(dep_info_parse("# env-dep:C:/work/proj/X=1\n", forms).env_names_session);
}

TEST(SeedFiles, DependencyArraysGiveLittleEndianHashes)
{
    struct Case {
        std::string_view json;
        std::optional<std::vector<std::string>> deps;
    };
    // Each hash is the last number of its entry, written lowest byte first: 258 is 0x0102 and
    // becomes `02 01` and six zero bytes. The largest 64-bit value still fits, and one more fails
    // the whole parse, as do a minus sign and a bare plus. The array is also refused unless
    // `local` comes after it.
    const Case cases[] = {
        {R"({"rustc":1,"deps":[],"local":[]})", std::vector<std::string>{}},
        {R"({"deps":[[0,"a",false,1]],"local":[]})", std::vector<std::string>{"0100000000000000"}},
        {R"({"deps":[[0,"a",false,+258],[1,"b",true,18446744073709551615]],"local":[]})",
         std::vector<std::string>{"0201000000000000", "ffffffffffffffff"}},
        {R"({"deps":[[0,"a",false,-1]],"local":[]})", std::nullopt},
        {R"({"deps":[[0,"a",false,18446744073709551616]],"local":[]})", std::nullopt},
        {R"({"deps":[[0,"a",false,+]],"local":[]})", std::nullopt},
        {R"({"deps":[[0,"a",false,1]]})", std::nullopt},
        {R"({"local":[],"deps":[[0,"a",false,1]]})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fingerprint_deps_parse(c.json), c.deps) << c.json;
    // Eight different bytes show the reversal fully: 0x11 is the highest byte and ends up last.
    EXPECT_EQ(fingerprint_deps_parse(seedtest::fingerprint_json({7, 0x1122334455667788})),
              (std::vector<std::string>{"0700000000000000", "8877665544332211"}));
}

TEST(SeedFiles, PathFormsCompareWithoutCaseOrSeparatorKind)
{
    EXPECT_EQ(seed_path_normalise("C:\\Work\\\\Proj"), "c:/work/proj");
    // Runs of separators shrink to one, but a single one at the end is kept.
    EXPECT_EQ(seed_path_normalise("//Home///Ann/"), "/home/ann/");
    const std::vector<std::string> forms = {"/home/ann/proj"};
    EXPECT_TRUE(mentions_session_path("see /HOME/Ann//proj/src", forms));
    EXPECT_TRUE(mentions_session_path("\\home\\ann\\proj", forms));
    // One letter short of the form: the text has to contain the form in full.
    EXPECT_FALSE(mentions_session_path("/home/ann/pro", forms));
    EXPECT_FALSE(mentions_session_path("/home/ann/proj", {}));
    EXPECT_TRUE(is_hex16("0123456789abcDEF"));
    // The newline makes seventeen characters, so the length must be exact.
    EXPECT_FALSE(is_hex16("0123456789abcdef\n"));
    EXPECT_FALSE(is_hex16("0123456789abcdeg"));
}

TEST(SeedFiles, ANestedUnitFallsBackToItsPlainDepInfoName)
{
    test::TempDir dir;
    const fs::path profile = dir / "debug";
    SeedUnit unit;
    unit.kind = UnitKind::Nested;
    unit.name = "grp-aaaaaaaaaaaaaaaa";
    unit.hash = "0123456789abcdef";
    unit.stem = "lib-x";
    const fs::path out = profile / unit_build_dir(unit) / "out";
    seedtest::put(out / "x.d", "x.d: gen.rs\n");
    // Only the name without the hash exists so far, and the nested unit makes do with it.
    EXPECT_EQ(dep_info_read(profile, unit, {})->deps, std::vector<std::string>{"gen.rs"});
    // Now both files exist, and the one with the hash in its name is preferred.
    seedtest::put(out / "x-0123456789abcdef.d", "x.d: first.rs\n");
    EXPECT_EQ(dep_info_read(profile, unit, {})->deps, std::vector<std::string>{"first.rs"});
    // A fingerprint unit has no such fallback; bytes that are not UTF-8 do not read.
    unit.kind = UnitKind::Fingerprint;
    // With the new kind the stem `lib-x` leads to `deps`, where nothing has been written yet, so
    // the files under `build` no longer help.
    unit.name = "x";
    EXPECT_FALSE(dep_info_read(profile, unit, {}));
    // This file has the very name the unit looks for, so the second failure comes from the byte
    // 0xff, which never occurs in UTF-8, and not from a missing file.
    seedtest::put(profile / "deps" / "x-0123456789abcdef.d", "x.d: \xff.rs\n");
    EXPECT_FALSE(dep_info_read(profile, unit, {}));
}

} // namespace
} // namespace quarnel::agent
