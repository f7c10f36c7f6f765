// Checking a file from disk, and a verdict's JSON form.
#include "lean/check_file.h"
#include "lean/report_json.h"

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::lean {
namespace check_file_tests {

TEST(CheckFile, ReadFailuresAreInsideTheVerdict)
{
    test::TempDir dir;
    const std::filesystem::path missing = dir.path() / "none.lean";
    LeanVerdict v = lean_check_file(missing, {});
    ASSERT_TRUE(v.error);
    // Only the start of the message is compared, which leaves the wording of the reason free.
    EXPECT_TRUE(v.error->starts_with("cannot read `" + missing.string() + "`: ")) << *v.error;
    EXPECT_TRUE(v.results.empty());

    const std::filesystem::path bad = dir.path() / "bad.lean";
    // The byte 0xff cannot occur in UTF-8, so the file counts as unreadable and gets the same
    // prefix as a missing one.
    std::ofstream(bad, std::ios::binary) << "theorem t : True := \xff\n";
    v = lean_check_file(bad, {});
    ASSERT_TRUE(v.error);
    EXPECT_TRUE(v.error->starts_with("cannot read `" + bad.string() + "`: ")) << *v.error;

    // An empty file is a valid source with no declarations, so neither an error nor a result is
    // expected.
    const std::filesystem::path empty = dir.path() / "empty.lean";
    std::ofstream(empty, std::ios::binary) << "";
    v = lean_check_file(empty, {});
    EXPECT_FALSE(v.error);
    EXPECT_TRUE(v.results.empty());
}

TEST(CheckFile, ImportsResolveBelowTheFilesDirectoryUnlessOptionsNameOne)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "Lib");
    std::filesystem::create_directories(dir.path() / "b" / "Lib");
    // The two modules share a name but hold different theorems, so the results tell which
    // directory the import was taken from.
    std::ofstream(dir.path() / "a" / "Lib" / "Base.lean") << "theorem base : 1 = 1 := rfl\n";
    std::ofstream(dir.path() / "b" / "Lib" / "Base.lean") << "theorem other : 2 = 2 := rfl\n";
    const std::filesystem::path main = dir.path() / "a" / "main.lean";
    std::ofstream(main) << "import Lib.Base\ntheorem t : 1 = 1 := base\n";
    LeanVerdict v = lean_check_file(main, {});
    // The error is dereferenced only when the check fails, which is just when there is one.
    EXPECT_FALSE(v.error) << *v.error;
    // The imported declaration is reported too, ahead of the file's own: index 0 is `base` and
    // index 1 is `t`.
    ASSERT_EQ(v.results.size(), 2u);
    EXPECT_EQ(v.results[1].status, DeclStatus::Ok);

    VerifyOptions elsewhere;
    // The named directory replaces the file's own. Its `Lib.Base` has `other` but no `base`, so
    // the import succeeds and `t`, which uses `base`, fails.
    elsewhere.source_dir = dir.path() / "b";
    v = lean_check_file(main, elsewhere);
    ASSERT_EQ(v.results.size(), 2u);
    EXPECT_EQ(v.results[0].name, "other");
    EXPECT_EQ(v.results[1].status, DeclStatus::Fail);
}

TEST(VerdictJson, KeysCountsAndOptionalFields)
{
    LeanVerdict v;
    v.elapsed_us = 7;
    EXPECT_EQ(lean_verdict_json("x.lean", v),
              "{\"source\":\"x.lean\",\"passed\":true,\"ok\":0,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,\"elapsed_us\":7,"
              "\"declarations\":[]}");
    // `a` lists an axiom, `b` has no optional part and `c` has a detail. The second list of `c`,
    // holding `ax`, has no key in the JSON.
    DeclResult a{"a", "theorem", {"propext"}, {}, std::nullopt, 1, DeclStatus::Ok};
    DeclResult b{"b", "theorem", {}, {}, std::nullopt, 2, DeclStatus::Ok};
    DeclResult c{"ax", "axiom", {}, {"ax"}, std::string("custom `axiom` rejected under strict policy"), 3, DeclStatus::Axiom};
    v.results = {a, b, c};
    // No declaration failed, yet the expected `fail` is 1 and `passed` is false: an error of the
    // whole file counts as one failure. It is written last, as `parse_error`, with its quotes
    // escaped.
    v.error = "line 4:1: boom \"q\"";
    EXPECT_EQ(lean_verdict_json("x.lean", v),
              "{\"source\":\"x.lean\",\"passed\":false,\"ok\":2,\"sorry\":0,\"custom_axiom\":1,\"fail\":1,\"elapsed_us\":7,"
              "\"declarations\":[{\"kind\":\"theorem\",\"name\":\"a\",\"line\":1,\"status\":\"ok\",\"axioms\":[\"propext\"]},"
              "{\"kind\":\"theorem\",\"name\":\"b\",\"line\":2,\"status\":\"ok\"},"
              "{\"kind\":\"axiom\",\"name\":\"ax\",\"line\":3,\"status\":\"axiom\",\"detail\":\"custom `axiom` rejected under "
              "strict policy\"}],\"parse_error\":\"line 4:1: boom \\\"q\\\"\"}");
}

} // namespace check_file_tests
} // namespace quarnel::lean
