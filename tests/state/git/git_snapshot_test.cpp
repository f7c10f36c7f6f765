// The working-tree snapshot against real git: untracked, ignored, renamed and non-ASCII names, an
// unborn, a detached and an ordinary HEAD, the person's index left as it was, the caller's
// repository variables and a configured file-system monitor ignored, raw path output.
#include "state/git/git_snapshot.h"

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace quarnel::state {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new repository in a subdirectory of the temporary directory. Files a test
// puts beside `repo`, such as the monitor script and its mark, therefore stay out of the working
// tree and cannot show up in a snapshot.
class GitSnapshotRepo : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = dir.path() / "repo";
        fs::create_directories(repo);
        ASSERT_EQ(git({"init", "-q"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "tester@example.invalid"}).exit_code, 0);
        // Turned off per repository, so that a signing setting in the global configuration of
        // whoever runs the tests cannot make `commit` fail or wait for a key.
        ASSERT_EQ(git({"config", "commit.gpgsign", "false"}).exit_code, 0);
    }

    // Runs git through `env`, which finds it on PATH, with the variables that would point it at
    // another repository or index listed for removal. The exit code is only returned; a caller
    // that depends on success has to assert it.
    quarnel::test::ProgramOutput git(std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        run.args = {"git", "-C", repo.string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        return quarnel::test::run_program("/usr/bin/env", run);
    }
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((repo / name).parent_path());
        std::ofstream(repo / name, std::ios::binary) << text;
    }
    // The paths of a tree, from `-z` output split on NUL.
    std::vector<std::string> tree_paths(const std::string& tree)
    {
        const quarnel::test::ProgramOutput listed = git({"ls-tree", "-r", "-z", "--name-only", tree});
        std::vector<std::string> paths;
        size_t from = 0;
        // Each name ends in NUL, so the last one is pushed inside the loop too. For
        // "a.txt\0new.txt\0" the NULs are at 5 and 13, `from` goes 0, 6, 14, and the next search
        // finds nothing. Empty output gives an empty list.
        for (size_t nul = listed.out.find('\0'); nul != std::string::npos; nul = listed.out.find('\0', from)) {
            paths.push_back(listed.out.substr(from, nul - from));
            from = nul + 1;
        }
        // Byte order, so the expected lists in the tests must be written in byte order as well:
        // ".gitignore", then "a.txt", then "sub/...".
        std::ranges::sort(paths);
        return paths;
    }
    std::vector<std::string> private_leftovers()
    {
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(repo / ".git"))
            if (entry.path().filename().string().starts_with("quarnel-snapshot-"))
                left.push_back(entry.path().filename().string());
        return left;
    }

    quarnel::test::TempDir dir;
    fs::path repo;
};

TEST_F(GitSnapshotRepo, AnUnbornHeadGivesTheWorkingTreeWithoutAParent)
{
    write(".gitignore", "*.log\n");
    write("a.txt", "one\n");
    // The literal is broken before "code" because a hex escape takes every hex digit that follows
    // it: unbroken, the "c" would be read as part of \xaf.
    write("sub/\xc3\xbc" "n\xc3\xaf" "code name.txt", "two\n");
    write("noise.log", "ignored\n");
    // Taken from a subdirectory, yet the files above it are expected in the tree: the snapshot
    // covers the repository from its top.
    const std::optional<GitSnapshot> snapshot = git_snapshot_take(repo / "sub");
    ASSERT_TRUE(snapshot);
    // The temporary directory may be reached through a symbolic link, so the comparison uses the
    // resolved path.
    EXPECT_EQ(fs::path(snapshot->top), fs::canonical(repo));
    EXPECT_FALSE(snapshot->head);
    EXPECT_EQ(tree_paths(snapshot->tree),
              (std::vector<std::string>{".gitignore", "a.txt", "sub/\xc3\xbc" "n\xc3\xaf" "code name.txt"}));
    // `git init` makes no index and this test never runs `git add`, so an index found here could
    // only come from the snapshot.
    EXPECT_FALSE(fs::exists(repo / ".git" / "index")) << "the person's index is never written";
    EXPECT_TRUE(private_leftovers().empty());
}

TEST_F(GitSnapshotRepo, ChangesOfEveryKindAreInTheTreeAndThePersonsIndexStaysAsItWas)
{
    write("a.txt", "one\n");
    write("old.txt", "moved\n");
    write("gone.txt", "deleted\n");
    ASSERT_EQ(git({"add", "-A"}).exit_code, 0);
    ASSERT_EQ(git({"commit", "-q", "-m", "first"}).exit_code, 0);
    // `rev-parse` prints 40 hex digits and a newline; the cut drops the newline.
    const std::string head = git({"rev-parse", "HEAD"}).out.substr(0, 40);
    write("a.txt", "changed\n");
    // `git mv` changes the index as well, while the edit, the removal and the new file touch the
    // working tree alone. The index still lists gone.txt and the old a.txt, so a tree built from
    // it as it stands would fail the checks below.
    ASSERT_EQ(git({"mv", "old.txt", "new.txt"}).exit_code, 0);
    fs::remove(repo / "gone.txt");
    write("fresh \xe2\x86\x92.txt", "untracked\n");
    // The raw bytes are kept besides the status, since a rewrite that only refreshed file times
    // would leave the status output the same.
    const std::string index_before = quarnel::test::read_file(repo / ".git" / "index");
    const std::string status_before = git({"status", "--porcelain", "-z"}).out;

    const std::optional<GitSnapshot> snapshot = git_snapshot_take(repo);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->head, head);
    EXPECT_EQ(tree_paths(snapshot->tree), (std::vector<std::string>{"a.txt", "fresh \xe2\x86\x92.txt", "new.txt"}));
    EXPECT_EQ(git({"show", snapshot->tree + ":a.txt"}).out, "changed\n");
    EXPECT_EQ(quarnel::test::read_file(repo / ".git" / "index"), index_before);
    EXPECT_EQ(git({"status", "--porcelain", "-z"}).out, status_before);
    EXPECT_TRUE(private_leftovers().empty());

    // A detached HEAD is the parent too.
    ASSERT_EQ(git({"checkout", "-q", "--detach"}).exit_code, 0);
    const std::optional<GitSnapshot> detached = git_snapshot_take(repo);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->head, head);
}

TEST_F(GitSnapshotRepo, TheCallersRepositoryVariablesAndAMonitorAreIgnored)
{
    write("a.txt", "one\n");
    const fs::path mark = dir.path() / "monitor-ran";
    const fs::path monitor = dir.path() / "monitor.sh";
    std::ofstream(monitor) << "#!/bin/sh\ntouch '" << mark.string() << "'\nexit 1\n";
    fs::permissions(monitor, fs::perms::owner_all);
    ASSERT_EQ(git({"config", "core.fsmonitor", monitor.string()}).exit_code, 0);
    ::setenv("GIT_DIR", (dir.path() / "elsewhere").c_str(), 1);
    ::setenv("GIT_INDEX_FILE", (dir.path() / "other-index").c_str(), 1);
    // Both variables are cleared again before the first ASSERT, which returns from the test on
    // failure and would otherwise leave them set for the tests that follow in this process.
    const std::optional<GitSnapshot> snapshot = git_snapshot_take(repo);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_INDEX_FILE");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(tree_paths(snapshot->tree), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(fs::exists(mark)) << "the file-system monitor never runs";
    EXPECT_FALSE(fs::exists(dir.path() / "other-index"));
    // A plain run of git does start it: the set-up is one that would have run.
    (void)git({"status"});
    EXPECT_TRUE(fs::exists(mark));
}

TEST_F(GitSnapshotRepo, PathsComeOutRawAndTheIdentityIsFixed)
{
    write("\xc3\xa9" "t\xc3\xa9.txt", "x\n");
    const std::string status[] = {"status", "--porcelain"};
    // By default git would print these names quoted with octal escapes. The expected text also has
    // no final newline, although git ends each status line with one.
    EXPECT_EQ(git_snapshot_run(repo, status), "?? \xc3\xa9" "t\xc3\xa9.txt") << "no C-quoted names";
    const std::string who[] = {"var", "GIT_COMMITTER_IDENT"};
    const std::optional<std::string> ident = git_snapshot_run(repo, who);
    ASSERT_TRUE(ident);
    // Only the start is compared because a timestamp and zone follow. The fixture configures the
    // name "tester", so this also shows that the repository's own identity is overridden.
    EXPECT_TRUE(ident->starts_with("quarnel <quarnel@localhost> ")) << *ident;
}

TEST(GitSnapshotOutside, NoRepositoryGivesNothing)
{
    quarnel::test::TempDir plain;
    // A directory outside any repository: git stops at the ceiling.
    ::setenv("GIT_CEILING_DIRECTORIES", plain.path().parent_path().c_str(), 1);
    // EXPECT and not ASSERT, so that the test goes on to clear the variable even when a check
    // fails.
    EXPECT_FALSE(git_snapshot_take(plain.path()));
    const std::string args[] = {"rev-parse", "HEAD"};
    EXPECT_FALSE(git_snapshot_run(plain.path(), args));
    ::unsetenv("GIT_CEILING_DIRECTORIES");
}

} // namespace
} // namespace quarnel::state
