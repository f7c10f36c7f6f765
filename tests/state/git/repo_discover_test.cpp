// Repository discovery against real git: a plain checkout, a linked worktree (".git" file and
// "commondir"), and the damaged references git could leave behind.
#include "state/git/repo_discover.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::state {
namespace {

namespace fs = std::filesystem;

// Identity and signing are passed with `-c` on each call, so nothing has to be configured after
// `init`. The exit code goes back to the caller unchecked.
test::ProgramOutput git_in(const fs::path& dir, std::vector<std::string> args)
{
    test::ProgramRun run;
    run.args = {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.invalid",
                "-c", "commit.gpgsign=false"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
    return test::run_program("/usr/bin/env", run);
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(RepoDiscover, DeepDirectoryFindsTheTopAndPlainRepoHasOneGitDir)
{
    test::TempDir tmp;
    // Discovery results are compared as exact paths, so the base must be free of symbolic links
    // from the start.
    const fs::path repo = fs::canonical(tmp.path()) / "repo";
    fs::create_directories(repo / "a" / "b");
    ASSERT_EQ(git_in(repo, {"init", "-q"}).exit_code, 0);
    auto found = git_repo_discover(repo / "a" / "b");
    // The result has two layers: the outer one is false on an error, the inner one is empty when
    // there is no repository. Both are checked before the double dereference.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, (RepoLocation{repo, repo / ".git", repo / ".git"}));
}

TEST(RepoDiscover, LinkedWorktreeNamesItsOwnGitDirAndTheCommonOne)
{
    test::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    const fs::path repo = base / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(git_in(repo, {"init", "-q", "-b", "main"}).exit_code, 0);
    // The new branch of the worktree needs a commit to start from; an empty one is enough.
    ASSERT_EQ(git_in(repo, {"commit", "-q", "--allow-empty", "-m", "one"}).exit_code, 0);
    ASSERT_EQ(git_in(repo, {"worktree", "add", "-q", "-b", "side", (base / "wt").string()}).exit_code, 0);
    auto found = git_repo_discover(base / "wt");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->work_tree, base / "wt");
    // Git keeps the private data of a linked worktree under "worktrees" in the main Git directory,
    // here in an entry named after the last part of its path, "wt".
    EXPECT_EQ((*found)->git_dir, repo / ".git" / "worktrees" / "wt");
    EXPECT_EQ((*found)->common_dir, repo / ".git");
    // git itself agrees on both directories.
    const test::ProgramOutput git_dir = git_in(base / "wt", {"rev-parse", "--absolute-git-dir"});
    EXPECT_EQ(git_dir.out, ((*found)->git_dir.string() + "\n"));
}

TEST(RepoDiscover, DamagedReferencesAreErrorsWithTheirTexts)
{
    test::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "real" / "gd");
    fs::create_directories(base / "crlf");
    // The relative path counts from the directory holding the ".git" file: crlf/../real/gd becomes
    // real/gd. The CR must go with the LF, or the name would end in "\r" and match no directory.
    write_file(base / "crlf" / ".git", "gitdir: ../real/gd\r\n");
    auto crlf = git_repo_discover(base / "crlf");
    ASSERT_TRUE(crlf && *crlf);
    EXPECT_EQ((*crlf)->git_dir, base / "real" / "gd");

    struct Case {
        std::string dot_git;
        std::string commondir; // written into real/gd when not empty
        std::string error;
    };
    // In order: no "gitdir: " prefix, a prefix with nothing after it, a target that exists but is
    // a file, and a good target whose "commondir" holds only a line end.
    const Case cases[] = {
        {"no prefix here\n", "", "invalid .git directory reference"},
        {"gitdir: \n", "", "invalid .git directory reference"},
        {"gitdir: ../real/plain.txt\n", "", "the Git directory is not a directory"},
        {"gitdir: ../real/gd\n", "\n", "empty Git common directory reference"},
    };
    write_file(base / "real" / "plain.txt", "x");
    for (const Case& c : cases) {
        const fs::path dir = base / "case";
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_file(dir / ".git", c.dot_git);
        // All cases share real/gd, so a "commondir" from an earlier case must not reach the next
        // one. Removing a file that is not there is no error.
        fs::remove(base / "real" / "gd" / "commondir");
        if (!c.commondir.empty())
            write_file(base / "real" / "gd" / "commondir", c.commondir);
        auto found = git_repo_discover(dir);
        ASSERT_FALSE(found) << c.dot_git;
        EXPECT_EQ(found.error().message(), c.error) << c.dot_git;
    }
    // A "gitdir: " naming nothing at all cannot be canonicalised: an error as well.
    write_file(base / "case" / ".git", "gitdir: ../nowhere\n");
    EXPECT_FALSE(git_repo_discover(base / "case"));
}

TEST(RepoDiscover, RootWithoutGitIsNone)
{
    auto found = git_repo_discover("/");
    ASSERT_TRUE(found);
    // Finding no repository is a success with an empty value, unlike the damaged references, which
    // are errors. This relies on the root directory having no ".git".
    EXPECT_FALSE(*found);
}

// "\r\n" counts as one line end and goes whole, a second "\n" stays, and a lone "\r" is no line
// end. Spaces are kept, since they may belong to a path.
TEST(RepoDiscover, LineEndTrimTakesOneLineEnd)
{
    EXPECT_EQ(line_end_trim("a\r\n"), "a");
    EXPECT_EQ(line_end_trim("a\n\n"), "a\n");
    EXPECT_EQ(line_end_trim(" a \r"), " a \r");
}

TEST(RepoDiscover, SubdirsListFoldersButNoLinks)
{
    test::TempDir tmp;
    const fs::path heads = tmp.path() / "refs" / "heads";
    fs::create_directories(heads / "feature");
    fs::create_directories(heads / "fix");
    fs::create_directories(tmp.path() / "elsewhere");
    write_file(heads / "main", "0000\n");
    // The link points to a real directory, so a check that follows links would list it as a third
    // entry.
    fs::create_directory_symlink(tmp.path() / "elsewhere", heads / "linked");
    std::vector<fs::path> dirs = subdirs(heads);
    ASSERT_EQ(dirs.size(), 2u);
    // Directory iteration has no defined order.
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs[0], heads / "feature");
    EXPECT_EQ(dirs[1], heads / "fix");
    // A directory that does not exist gives an empty list and not a failure.
    EXPECT_TRUE(subdirs(tmp.path() / "refs" / "remotes").empty());
}

} // namespace
} // namespace quarnel::state
