// tests/agent/ratchet/rsi_frozen_test.cpp: the files a command names, test targets, Python
// modules, paths outside the repository, commands and declared paths from a folder below the top,
// normalisation and the match rule, over a real tree.
#include "agent/ratchet/rsi_frozen.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class RsiFrozen : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path top;

    void SetUp() override
    {
        top = dir.path() / "repo";
        fs::create_directories(top);
    }
    void touch(const std::string& rel)
    {
        fs::create_directories((top / rel).parent_path());
        std::ofstream(top / rel) << "x";
    }
    RsiFrozenSet scan(std::string_view command)
    {
        RsiFrozenSet set;
        rsi_frozen_from_command(top, top, command, set);
        return set;
    }
};

TEST_F(RsiFrozen, ScriptsAndTheValuesAfterAnEqualsSign)
{
    touch("bench.sh");
    touch("results/score.txt");
    EXPECT_EQ(scan("./bench.sh --out=results/score.txt"), (RsiFrozenSet{"bench.sh", "results/score.txt"}));
    EXPECT_EQ(scan("./bench.sh --out=missing.txt"), (RsiFrozenSet{"bench.sh"}));
    EXPECT_EQ(scan("cat 'bench.sh'|wc -l;echo done"), (RsiFrozenSet{"bench.sh"}));
}

TEST_F(RsiFrozen, PythonModules)
{
    touch("pkg/eval.py");
    EXPECT_EQ(scan("python3 -m pkg.eval"), (RsiFrozenSet{"pkg/eval.py"}));
    fs::remove(top / "pkg/eval.py");
    touch("src/pkg/eval/__init__.py");
    EXPECT_EQ(scan("python3 -m=pkg.eval"), (RsiFrozenSet{"src/pkg/eval/__init__.py"}));
    // Not a module name: "-m" is a plain word and the next word is read on its own.
    touch("a b.py");
    EXPECT_EQ(scan("python3 -m 'a b.py'"), (RsiFrozenSet{"a b.py"}));
}

TEST_F(RsiFrozen, TestAndBenchTargetsAlsoInWorkspaceMembers)
{
    touch("tests/perf.rs");
    touch("crates/core/tests/perf/main.rs");
    touch("benches/speed.rs");
    EXPECT_EQ(scan("cargo test --test perf && cargo bench --bench=speed"),
              (RsiFrozenSet{"benches/speed.rs", "crates/core/tests/perf/main.rs", "tests/perf.rs"}));
    EXPECT_TRUE(scan("cargo test --test ../perf").empty());
    EXPECT_TRUE(scan("cargo test --test a/perf").empty());
}

TEST_F(RsiFrozen, NothingOutsideTheRepositoryAndNoDirectories)
{
    std::ofstream(dir.path() / "outside.txt") << "x";
    fs::create_directories(top / "data");
    EXPECT_TRUE(scan("cat ../outside.txt " + (dir.path() / "outside.txt").string() + " data").empty());
    // A quoted text with blanks is one word: no file of that name.
    touch("eval.py");
    EXPECT_TRUE(scan("sh -c 'python3 eval.py'").empty());
    // A link inside the tree to a file outside it is not admitted.
    fs::create_symlink(dir.path() / "outside.txt", top / "link.txt");
    EXPECT_TRUE(scan("cat link.txt").empty());
}

// A link the command goes through is frozen beside the file it reaches: repointing the link
// would change what is measured as surely as editing the file.
TEST_F(RsiFrozen, LinksOnTheWayToAFile)
{
    touch("tools/real.sh");
    fs::create_symlink("tools/real.sh", top / "bench.sh");
    fs::create_directory_symlink("tools", top / "scripts");
    fs::create_symlink("bench.sh", top / "again.sh");
    fs::create_symlink(top / "scripts" / "real.sh", top / "abs.sh");
    const struct {
        std::string command;
        RsiFrozenSet frozen;
    } cases[] = {
        {"sh bench.sh", {"bench.sh", "tools/real.sh"}},
        {"sh scripts/real.sh", {"scripts", "tools/real.sh"}},
        {"sh again.sh", {"again.sh", "bench.sh", "tools/real.sh"}},
        {"sh abs.sh", {"abs.sh", "scripts", "tools/real.sh"}},
        {"sh scripts/../bench.sh", {"bench.sh", "scripts", "tools/real.sh"}},
        {"sh tools/real.sh", {"tools/real.sh"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan(c.command), c.frozen) << c.command;
}

// A command run in a folder below the top names files there; a word naming a file at the top
// stays frozen too. What the person declares there is kept as typed and as seen from the top.
TEST_F(RsiFrozen, FromAFolderBelowTheTop)
{
    touch("sub/metric.sh");
    touch("sub/pkg/eval.py");
    touch("sub/tests/perf.rs");
    touch("top.txt");
    RsiFrozenSet set;
    rsi_frozen_from_command(top, top / "sub", "sh metric.sh ../top.txt && python3 -m pkg.eval; cargo test --test perf",
                            set);
    EXPECT_EQ(set, (RsiFrozenSet{"sub/metric.sh", "sub/pkg/eval.py", "sub/tests/perf.rs", "top.txt"}));
    set.clear();
    rsi_frozen_from_command(top, top / "sub", "cat top.txt", set);
    EXPECT_EQ(set, (RsiFrozenSet{"top.txt"}));

    const struct {
        std::filesystem::path dir;
        std::string entry;
        RsiFrozenSet frozen;
    } cases[] = {
        {top / "sub", "./data/", {"data", "sub/data"}},
        {top / "sub", "../docs", {"../docs", "docs"}},
        {top / "sub", "../../out.txt", {"../../out.txt"}},
        {top / "sub", "/etc/x", {"/etc/x"}},
        {top / "sub", "./", {}},
        {top, "data", {"data"}},
        {top, "sub/../data", {"data", "sub/../data"}},
        {top, (top / "data" / "x.txt").string(), {(top / "data" / "x.txt").string(), "data/x.txt"}},
        {top / "sub", (top / "sub" / ".." / "y").string(), {(top / "sub" / ".." / "y").string(), "y"}},
        {top / "sub", (top / "..").string(), {(top / "..").string()}},
    };
    for (const auto& c : cases) {
        RsiFrozenSet declared;
        rsi_frozen_add_declared(top, c.dir, c.entry, declared);
        EXPECT_EQ(declared, c.frozen) << c.entry;
    }
}

TEST(RsiFrozenPaths, NormaliseAndMatch)
{
    EXPECT_EQ(rel_path_normalize(" ././data/ "), "data");
    EXPECT_EQ(rel_path_normalize("a\\b\\"), "a/b");
    EXPECT_EQ(rel_path_normalize("./"), "");
    EXPECT_TRUE(rsi_frozen_hit("data/x.csv", "data"));
    EXPECT_TRUE(rsi_frozen_hit("data", "data"));
    EXPECT_FALSE(rsi_frozen_hit("database.sql", "data"));
    EXPECT_FALSE(rsi_frozen_hit("src/ab", "src/a"));
    EXPECT_FALSE(rsi_frozen_hit("anything", ""));
}

} // namespace
} // namespace quarnel::agent
