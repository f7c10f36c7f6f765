/*
 * Builds small git repositories in a temporary directory and checks which files the walker lists,
 * often against git's own answer. A test writes its files with put, opens a walk on a root and
 * pulls one file at a time until nothing comes back; order matters only where the vector form of
 * the walk is compared. Ignore rules are also tested by themselves: parsed from text, rebased onto
 * a root further down, and matched against single paths. The git and mkfifo programs must exist
 * under /usr/bin.
 */
#include "state/walk/project_walker.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quarnel::state {
namespace {

namespace fs = std::filesystem;

// A scratch git repository whose file set the walker is compared with git's own.
class ProjectWalkerTest : public ::testing::Test {
protected:
    // The repository is a subdirectory, so that tests can also place a worktree or a path outside
    // it in the same temporary directory.
    void SetUp() override { git(m_dir.path(), {"init", "-q", "repo"}); }

    fs::path repo() const { return m_dir / "repo"; }

    void put(const fs::path& path, const std::string& bytes = "x\n")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    quarnel::test::ProgramOutput git(const fs::path& cwd, std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        run.args = std::move(args);
        run.cwd = cwd.string();
        // HOME in the temporary directory and GIT_CONFIG_NOSYSTEM keep the machine's own git
        // configuration, with its excludes, out of the comparison. The author and committer are
        // there because git commit needs an identity.
        run.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", m_dir.path().string()},
                   {"GIT_AUTHOR_NAME", "t"},     {"GIT_AUTHOR_EMAIL", "t@t"},
                   {"GIT_COMMITTER_NAME", "t"},  {"GIT_COMMITTER_EMAIL", "t@t"}};
        quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/git", run);
        EXPECT_EQ(out.exit_code, 0) << "git failed: " << out.err;
        return out;
    }

    // What git lists under `dir` (paths relative to it): tracked, untracked, not ignored.
    std::set<std::string> git_listing(const fs::path& dir)
    {
        const quarnel::test::ProgramOutput out = git(dir, {"ls-files", "--cached", "--others", "--exclude-standard"});
        const std::vector<std::string> lines = quarnel::test::output_lines(out.out);
        return {lines.begin(), lines.end()};
    }

    bool git_ignores(const fs::path& path)
    {
        quarnel::test::ProgramRun run;
        // check-ignore exits with 0 for an ignored path and 1 for others, which is why this does
        // not go through git(), where a non-zero exit fails the test. --no-index applies the rules
        // to tracked paths as well.
        run.args = {"check-ignore", "-q", "--no-index", path.string()};
        run.cwd = repo().string();
        run.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", m_dir.path().string()}};
        return quarnel::test::run_program("/usr/bin/git", run).exit_code == 0;
    }

    static std::vector<std::string> walk_all(const fs::path& root, HonourIgnores honour = HonourIgnores::Yes)
    {
        ProjectWalker walker = walk_project_files(root, honour);
        std::vector<std::string> files;
        while (std::optional<WalkedFile> file = walk_next(walker)) {
            EXPECT_EQ(file->full_path, root / file->relative_path);
            files.push_back(file->relative_path);
        }
        return files;
    }

    static std::set<std::string> walk_set(const fs::path& root)
    {
        const std::vector<std::string> files = walk_all(root);
        return {files.begin(), files.end()};
    }

    quarnel::test::TempDir m_dir;
};

TEST_F(ProjectWalkerTest, NestedIgnoreFilesOverrideShallowerOnes)
{
    put(repo() / ".gitignore", "build/\n*.log\n");
    // Rules of the deeper file win over those above it: src/keep.log comes back, while src/a.log
    // still falls to *.log.
    put(repo() / "src/.gitignore", "!keep.log\n");
    put(repo() / "src/a.log");
    put(repo() / "src/keep.log");
    put(repo() / "src/main.c");
    put(repo() / "build"); // a file: the rule names directories only
    put(repo() / "lib/build/out.o");
    put(repo() / "top.log");
    put(repo() / "lib/keep.log"); // the negation of src/ does not reach its siblings
    EXPECT_EQ(walk_set(repo()), git_listing(repo()));
    // Written out as well, so that both listings being wrong in the same way does not pass.
    EXPECT_EQ(walk_set(repo()), (std::set<std::string>{".gitignore", "build", "src/.gitignore", "src/keep.log",
                                                         "src/main.c"}));
}

TEST_F(ProjectWalkerTest, DepthFirstInByteOrderOfNames)
{
    put(repo() / "b.txt");
    put(repo() / "a/z.txt");
    put(repo() / "a.txt");
    put(repo() / "a/b/c.txt");
    put(repo() / "B.txt");
    // Names are compared directory by directory, not as whole paths: "a" is a prefix of "a.txt"
    // and goes first with all its contents, though the byte for "." is smaller than that for "/".
    EXPECT_EQ(walk_all(repo()), (std::vector<std::string>{"B.txt", "a/b/c.txt", "a/z.txt", "a.txt", "b.txt"}));
}

TEST_F(ProjectWalkerTest, RootBelowTheRepositoryTakesAnchoredRulesFromAbove)
{
    put(repo() / ".gitignore", "/sub/gen\n/other/gen\n/sub/lib/*.o\n");
    put(repo() / "sub/gen/a.c");
    put(repo() / "sub/gen/deep/b.c");
    put(repo() / "sub/src/gen/kept.c"); // an anchored rule names only sub/gen
    put(repo() / "sub/lib/x.o");
    put(repo() / "sub/lib/x.c");
    put(repo() / "sub/other/gen/c.c");
    const std::set<std::string> walked = walk_set(repo() / "sub");
    EXPECT_EQ(walked, git_listing(repo() / "sub"));
    EXPECT_EQ(walked, (std::set<std::string>{"lib/x.c", "other/gen/c.c", "src/gen/kept.c"}));
}

TEST_F(ProjectWalkerTest, DoubleStarRuleFromAboveIsRebased)
{
    // ** stands for zero or more directories, so tmp, a/tmp and a/b/tmp under sub all go; tmpx is
    // a different name. The y file goes with its cache directory.
    put(repo() / ".gitignore", "sub/**/tmp\n**/cache/\n");
    put(repo() / "sub/tmp");
    put(repo() / "sub/a/tmp");
    put(repo() / "sub/a/b/tmp");
    put(repo() / "sub/a/tmpx");
    put(repo() / "sub/x/cache/y");
    put(repo() / "other/tmp");
    const std::set<std::string> walked = walk_set(repo() / "sub");
    EXPECT_EQ(walked, git_listing(repo() / "sub"));
    EXPECT_EQ(walked, (std::set<std::string>{"a/tmpx"}));
}

TEST_F(ProjectWalkerTest, RebasedRulesKeepTheirMeaning)
{
    std::vector<IgnoreRule> rules;
    ignore_rules_rebase(rules, "sub/**/tmp\n/sub/gen\n/other/gen\n*.o\n/sub\nsub/*/x/\n", "/r/sub", "/r");
    // The leading sub is cut off, as paths are now relative to /r/sub. /other/gen cannot match
    // below that root and /sub names the root itself, so neither leaves a rule; *.o has no slash
    // and passes unchanged.
    EXPECT_EQ(rules, (std::vector<IgnoreRule>{
                         {"**/tmp", "", 0, false, false, true},
                         {"gen", "", 0, false, false, true},
                         {"*.o", "", 0, false, false, false},
                         {"*/x", "", 0, false, true, true},
                     }));
    std::vector<IgnoreRule> deeper;
    ignore_rules_rebase(deeper, "**/tmp\na/*/c/d\n", "/r/a/b", "/r");
    EXPECT_EQ(deeper, (std::vector<IgnoreRule>{
                          {"**/tmp", "a/b/", 0, false, false, true},
                          {"c/d", "", 0, false, false, true},
                      }));
    EXPECT_TRUE(ignore_rule_matches(deeper[0], "x/tmp", false));
    EXPECT_TRUE(ignore_rule_matches(deeper[0], "tmp", false));
    // A rule file whose directory does not contain the root contributes nothing.
    std::vector<IgnoreRule> outside;
    ignore_rules_rebase(outside, "*.o\n", "/elsewhere", "/r");
    EXPECT_TRUE(outside.empty());
}

TEST_F(ProjectWalkerTest, WorktreeUsesTheMainRepositorysExclude)
{
    put(repo() / "tracked.txt");
    git(repo(), {"add", "tracked.txt"});
    // git needs a commit to check out in the new worktree.
    git(repo(), {"commit", "-q", "-m", "first"});
    git(repo(), {"worktree", "add", "-q", (m_dir / "wt").string()});
    // In a linked worktree .git is a file pointing into the main repository, and info/exclude is
    // taken from there, so the walker has to follow it.
    put(repo() / ".git/info/exclude", "*.secret\n");
    put(m_dir / "wt/a.secret");
    put(m_dir / "wt/b.txt");
    const std::set<std::string> walked = walk_set(m_dir / "wt");
    EXPECT_EQ(walked, git_listing(m_dir / "wt"));
    EXPECT_EQ(walked, (std::set<std::string>{"b.txt", "tracked.txt"}));
    EXPECT_EQ(git_exclude_read(m_dir / "wt"), "*.secret\n");
}

TEST_F(ProjectWalkerTest, VersionControlDirectoriesAndLinksNeverAppear)
{
    put(repo() / ".hg/store");
    put(repo() / ".svn/entries");
    put(repo() / "real/file.txt");
    fs::create_directory_symlink(repo() / "real", repo() / "dirlink");
    fs::create_symlink(repo() / "real/file.txt", repo() / "filelink");
    // Both modes give the same list, so leaving out these entries does not depend on ignore rules.
    // The file behind the links appears once, under its real path.
    const std::vector<std::string> expected{"real/file.txt"};
    EXPECT_EQ(walk_all(repo(), HonourIgnores::Yes), expected);
    EXPECT_EQ(walk_all(repo(), HonourIgnores::No), expected);
    // git itself lists what the walker leaves out on purpose: the .hg and .svn files and links.
    EXPECT_EQ(git_listing(repo()),
              (std::set<std::string>{".hg/store", ".svn/entries", "dirlink", "filelink", "real/file.txt"}));
}

TEST_F(ProjectWalkerTest, NamesThatAreNotUtf8AndSpecialFilesArePassedOver)
{
    put(repo() / "ok.txt");
    put(repo() / "bad\xff.txt");
    // A directory with a bad name is skipped with everything in it, even a well-named file.
    put(repo() / "bad\xfe/inside.txt");
    quarnel::test::ProgramRun fifo;
    fifo.args = {(repo() / "pipe").string()};
    ASSERT_EQ(quarnel::test::run_program("/usr/bin/mkfifo", fifo).exit_code, 0);
    EXPECT_EQ(walk_all(repo()), (std::vector<std::string>{"ok.txt"}));
}

TEST_F(ProjectWalkerTest, IgnoresNotHonouredListsEverything)
{
    put(repo() / ".gitignore", "*.log\n");
    put(repo() / "a.log");
    EXPECT_EQ(walk_all(repo(), HonourIgnores::No), (std::vector<std::string>{".gitignore", "a.log"}));
}

TEST_F(ProjectWalkerTest, OversizedIgnoreFileCountsAsAbsent)
{
    std::string big = "*.log\n";
    // Padding with # gives one long comment line, so size is the only thing that changes: 1048577
    // bytes is one over the limit of 1 MiB, and the second text of 1048576 is still read.
    big.resize(1'048'577, '#');
    put(repo() / ".gitignore", big);
    put(repo() / "a.log");
    EXPECT_FALSE(text_file_read_capped(repo() / ".gitignore"));
    EXPECT_EQ(walk_all(repo()), (std::vector<std::string>{".gitignore", "a.log"}));
    big.resize(1'048'576);
    put(repo() / ".gitignore", big);
    EXPECT_EQ(walk_all(repo()), (std::vector<std::string>{".gitignore"}));
}

TEST_F(ProjectWalkerTest, NonUtf8IgnoreFileCountsAsAbsent)
{
    put(repo() / ".gitignore", "*.log\n\xff\n");
    put(repo() / "a.log");
    EXPECT_EQ(walk_all(repo()), (std::vector<std::string>{".gitignore", "a.log"}));
}

TEST_F(ProjectWalkerTest, RootThatIsAFileOrNothing)
{
    put(repo() / "one.txt");
    // walk_all does not fit here: for a root that is a file, root / relative_path would be
    // one.txt/one.txt.
    ProjectWalker walker = walk_project_files(repo() / "one.txt", HonourIgnores::Yes);
    const std::optional<WalkedFile> file = walk_next(walker);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->full_path, repo() / "one.txt");
    EXPECT_EQ(file->relative_path, "one.txt");
    EXPECT_FALSE(walk_next(walker));
    EXPECT_TRUE(walk_all(repo() / "missing").empty());
}

// A corpus of rule forms beside git's own reading of them.
TEST_F(ProjectWalkerTest, CorpusAgreesWithGit)
{
    // Near misses tell the forms apart: file1.dat goes but file12.dat stays, xay goes but xy
    // stays, doc/a.md goes but doc/sub/b.md stays, because * does not cross a slash. Trailing
    // spaces and the carriage return are not part of the pattern.
    put(repo() / ".gitignore",
        "# comment\n"
        "*.o\n"
        "!important.o\n"
        "/rootonly.txt\n"
        "doc/*.md\n"
        "**/tmp/\n"
        "a/**/z\n"
        "cache/\n"
        "file[0-9].dat\n"
        "\\#hash\n"
        "trailing   \n"
        "crlf.txt\r\n"
        "x?y\n");
    // A slash inside or at the start ties a rule to deep/: deep/local.txt and deep/sub/a.txt go,
    // deep/inner/local.txt and deep/other/sub/a.txt stay. deep/lib.o returns through !*.o.
    put(repo() / "deep/.gitignore", "!*.o\n/local.txt\nsub/*.txt\n");
    const char* files[] = {
        "main.c", "main.o", "important.o", "rootonly.txt", "dir/rootonly.txt", "doc/a.md", "doc/sub/b.md",
        "other/doc/c.md", "tmp/t", "p/q/tmp/t", "tmp.txt", "a/z", "a/b/c/z", "a/b/c/zz", "cache/c",
        "p/cache/c", "file1.dat", "file12.dat", "#hash", "trailing", "crlf.txt", "xay", "xy",
        "deep/lib.o", "deep/local.txt", "deep/inner/local.txt", "deep/sub/a.txt", "deep/sub/s/a.txt",
        "deep/other/sub/a.txt",
    };
    for (const char* f : files)
        put(repo() / f);
    EXPECT_EQ(walk_set(repo()), git_listing(repo()));
}

// Where the walker reads a rule differently from git on purpose: `!/build` is not anchored.
TEST_F(ProjectWalkerTest, UnanchoredNegationDiffersFromGit)
{
    put(repo() / ".gitignore", "build\n");
    // The walker lets this reach any depth under sub, so y in sub/deep/build is listed; git
    // applies it to sub/build alone.
    put(repo() / "sub/.gitignore", "!/build\n");
    put(repo() / "sub/build/x");
    put(repo() / "sub/deep/build/y");
    const std::set<std::string> walked = walk_set(repo());
    EXPECT_EQ(walked, (std::set<std::string>{".gitignore", "sub/.gitignore", "sub/build/x", "sub/deep/build/y"}));
    std::set<std::string> by_git = git_listing(repo());
    EXPECT_EQ(by_git, (std::set<std::string>{".gitignore", "sub/.gitignore", "sub/build/x"}));
}

TEST_F(ProjectWalkerTest, OnePathIgnoredAsGitSaysSo)
{
    put(repo() / ".gitignore", "out/\n*.log\n!keep.log\n");
    put(repo() / "src/.gitignore", "!again.log\n");
    put(repo() / "out/inner/keep.log");
    put(repo() / "src/again.log");
    put(repo() / "src/other.log");
    put(repo() / "keep.log");
    put(repo() / "src/main.c");
    const struct {
        const char* path;
        bool ignored;
    } cases[] = {
        {"out/inner/keep.log", true}, // re-included, but its directory is ignored
        {"out", true},
        {"src/again.log", false},
        {"src/other.log", true},
        {"keep.log", false},
        {"src/main.c", false},
        {"src/new.log", true}, // need not exist
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_is_git_ignored(repo() / c.path), c.ignored) << c.path;
        EXPECT_EQ(git_ignores(repo() / c.path), c.ignored) << "git on " << c.path;
    }
    EXPECT_FALSE(path_is_git_ignored(m_dir / "outside.log"));
    EXPECT_FALSE(path_is_git_ignored(repo()));
}

TEST(IgnoreRulesParse, MarkersAndAnchoring)
{
    // The three flags are, in order, negated, directories only and anchored. A slash at the start
    // or inside anchors a pattern, but the one in !/build does not. The lines !, /, //, the
    // comment and the empty one give no rule; leading spaces stay and trailing ones go.
    EXPECT_EQ(ignore_rules_parse("build/\n!/build\n/build\na/b\n!\n/\n//\n# c\n\n  lead\nend  \r\n"),
              (std::vector<IgnoreRule>{
                  {"build", "", 0, false, true, false},
                  {"build", "", 0, true, false, false},
                  {"build", "", 0, false, false, true},
                  {"a/b", "", 0, false, false, true},
                  {"  lead", "", 0, false, false, false},
                  {"end", "", 0, false, false, false},
              }));
}

// As git reads it: a byte order mark an editor put before the first pattern is no part of it,
// and one that begins a later line is.
TEST(IgnoreRulesParse, AByteOrderMarkBeforeTheFirstPatternIsNoPartOfIt)
{
    EXPECT_EQ(ignore_rules_parse("\xEF\xBB\xBF/build/\r\n\xEF\xBB\xBF*.log\r\n"),
              (std::vector<IgnoreRule>{
                  {"build", "", 0, false, true, true},
                  {"\xEF\xBB\xBF*.log", "", 0, false, false, false},
              }));
    // The mark has to go before the test for "#", or the comment would become a pattern.
    EXPECT_EQ(ignore_rules_parse("\xEF\xBB\xBF# only a comment\n"), std::vector<IgnoreRule>{});
}

TEST(IgnoreRulesParse, MatchingStripsTheDirectoryOfTheFile)
{
    // The number is how many leading bytes to cut, here the length of "src/", before the pattern
    // is tried. A path shorter than that, such as ab, does not match.
    IgnoreRule nested{"*.log", "", 4, false, false, false};
    EXPECT_TRUE(ignore_rule_matches(nested, "src/a.log", false));
    EXPECT_FALSE(ignore_rule_matches(nested, "ab", false));
    IgnoreRule anchored{"gen", "", 4, false, false, true};
    EXPECT_TRUE(ignore_rule_matches(anchored, "sub/gen", true));
    // A match on a directory covers what lies below it.
    EXPECT_TRUE(ignore_rule_matches(anchored, "sub/gen/file", false));
    EXPECT_FALSE(ignore_rule_matches(anchored, "sub/x/gen", true));
    EXPECT_FALSE(ignore_rule_matches(anchored, "sub/generated", false));
    IgnoreRule dir_only{"out", "", 0, false, true, false};
    // The last argument says whether the path is a directory.
    EXPECT_FALSE(ignore_rule_matches(dir_only, "out", false));
    EXPECT_TRUE(ignore_rule_matches(dir_only, "x/out", true));
    // A cut that would fall inside a character never matches.
    IgnoreRule split{"*", "", 1, false, false, false};
    EXPECT_FALSE(ignore_rule_matches(split, "é", false));
}

} // namespace
} // namespace quarnel::state
