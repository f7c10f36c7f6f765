// Member worktrees against real git: made from the working tree as it stands, measured,
// removed, checked and merged back into the session's tree.
#include "agent/swarm/member_worktree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

std::string wt_git(const fs::path& dir, std::vector<std::string> args, int want = 0)
{
    test::ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.string();
    run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@t"}};
    const test::ProgramOutput out = test::run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, want) << out.err;
    return out.out;
}

void wt_write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string wt_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct MemberWorktreeGit : ::testing::Test {
    test::TempDir dir;
    fs::path repo;
    void SetUp() override
    {
        repo = dir / "repo";
        fs::create_directories(repo);
        wt_git(repo, {"init", "-q", "-b", "main"});
        wt_write(repo / "a.txt", "one\ntwo\nthree\n");
        wt_write(repo / "b.txt", "bee\n");
        wt_git(repo, {"add", "-A"});
        wt_git(repo, {"commit", "-q", "-m", "first"});
    }
};

TEST_F(MemberWorktreeGit, MadeFromTheWorkingTreeAsItStandsAndRemoved)
{
    wt_write(repo / "a.txt", "one\nTWO\nthree\n");
    wt_write(repo / "new.txt", "untracked\n");
    const std::string status_before = wt_git(repo, {"status", "--porcelain"});
    std::expected<MemberWorktree, std::string> made = member_worktree_create(repo, "20260101-000000", "ann");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->dir.filename(), "20260101-000000-ann");
    EXPECT_EQ(made->dir.parent_path().filename(), "quarnel-swarm");
    EXPECT_EQ(wt_read(made->dir / "a.txt"), "one\nTWO\nthree\n");
    EXPECT_EQ(wt_read(made->dir / "new.txt"), "untracked\n");
    // The person's index and status are untouched.
    EXPECT_EQ(wt_git(repo, {"status", "--porcelain"}), status_before);
    EXPECT_EQ(member_diff_stat(*made), DiffStat{});
    wt_write(made->dir / "b.txt", "bee\nmore\n");
    wt_write(made->dir / "bin.dat", std::string("\0\1\2", 3));
    EXPECT_EQ(member_diff_stat(*made), (DiffStat{2, 1, 0}));
    // The same name cannot be made twice while it stands.
    EXPECT_EQ(member_worktree_create(repo, "20260101-000000", "ann").error(), "no worktree could be made for ann");
    member_worktree_remove(repo, made->dir);
    EXPECT_FALSE(fs::exists(made->dir));
    EXPECT_EQ(wt_git(repo, {"worktree", "list", "--porcelain"}).find("ann"), std::string::npos);
}

TEST_F(MemberWorktreeGit, RefusalsAndAWorktreeDeletedByHand)
{
    EXPECT_EQ(member_worktree_create(repo, "run", "a.b").error(), "`a.b` is no member's name for a worktree");
    EXPECT_EQ(member_worktree_create(repo, "run", std::string(41, 'a')).error(),
              "`" + std::string(41, 'a') + "` is no member's name for a worktree");
    EXPECT_EQ(member_worktree_create(dir / "elsewhere", "run", "ann").error(),
              "the session's directory is in no git repository");
    std::expected<MemberWorktree, std::string> made = member_worktree_create(repo, "run", "ann");
    ASSERT_TRUE(made);
    fs::remove_all(made->dir);
    const CommandRun run = member_check_run(
        [](std::string_view, const fs::path&, uint64_t, const SwarmStopProbe&) { return CommandRun{}; }, "true",
        made->dir, never_stop_probe);
    EXPECT_FALSE(run.exit_code);
    EXPECT_EQ(run.text.find("the check did not start: " + made->dir.string() + " is gone"), 0u);
    member_worktree_remove(repo, made->dir);
    EXPECT_EQ(wt_git(repo, {"worktree", "list", "--porcelain"}).find("run-ann"), std::string::npos);
}

TEST_F(MemberWorktreeGit, OnlyListedWorktreesInTheSwarmFolderAreDeleted)
{
    std::expected<MemberWorktreeMade, std::string> made = member_worktree_create(repo, "run", "ann");
    ASSERT_TRUE(made);
    const fs::path folder = made->dir.parent_path();
    // Paths a damaged board could name: the person's files, the swarm folder itself, a folder in
    // it that git does not list, a way out through "..", a link in the folder, a relative path.
    const fs::path outside = dir / "precious";
    fs::create_directories(outside);
    fs::create_directories(folder / "stray");
    wt_write(outside / "keep.txt", "mine\n");
    wt_write(folder / "stray" / "keep.txt", "mine\n");
    fs::create_symlink(outside, folder / "link");
    const std::vector<fs::path> refused = {outside, folder, folder / "stray", made->dir / ".." / ".." / ".." / "precious",
                                           folder / "link", fs::path("precious"), repo};
    for (const fs::path& path : refused) {
        member_worktree_remove(repo, path);
        EXPECT_TRUE(fs::exists(outside / "keep.txt")) << path;
        EXPECT_TRUE(fs::exists(folder / "stray" / "keep.txt")) << path;
        EXPECT_TRUE(fs::exists(repo / ".git")) << path;
        EXPECT_TRUE(fs::exists(made->dir)) << path;
    }
    // The member's own worktree, even named with a detour, goes.
    member_worktree_remove(repo, folder / "stray" / ".." / made->dir.filename());
    EXPECT_FALSE(fs::exists(made->dir));
    EXPECT_EQ(wt_git(repo, {"worktree", "list", "--porcelain"}).find("run-ann"), std::string::npos);
}

TEST_F(MemberWorktreeGit, ARepositoryWithoutCommitsStillGetsOne)
{
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    wt_git(empty, {"init", "-q"});
    wt_write(empty / "x.txt", "x\n");
    std::expected<MemberWorktree, std::string> made = member_worktree_create(empty, "run", "ann");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(wt_read(made->dir / "x.txt"), "x\n");
}

// A member leaving prunes git's worktree records; a prune in the moment another member's
// worktree is being added used to delete that new record, and the join failed.
TEST_F(MemberWorktreeGit, MembersJoinWhileOthersLeave)
{
    constexpr int JOINERS = 4, EACH = 4, LEAVERS = 3;
    std::atomic<bool> joining{true};
    std::vector<std::thread> leavers;
    for (int l = 0; l < LEAVERS; ++l)
        leavers.emplace_back([&, l] {
            for (int round = 0; joining.load() && round < 200; ++round) {
                std::expected<MemberWorktree, std::string> gone =
                    member_worktree_create(repo, "run", "gone" + std::to_string(l) + "x" + std::to_string(round));
                if (!gone)
                    continue;
                fs::remove_all(gone->dir); // deleted by hand: the remove ends in a prune
                member_worktree_remove(repo, gone->dir);
            }
        });
    std::vector<std::string> failed(JOINERS);
    std::vector<std::thread> joiners;
    for (int j = 0; j < JOINERS; ++j)
        joiners.emplace_back([&, j] {
            for (int i = 0; i < EACH; ++i) {
                std::expected<MemberWorktree, std::string> made =
                    member_worktree_create(repo, "run", "m" + std::to_string(j) + "x" + std::to_string(i));
                if (!made)
                    failed[j] += made.error() + "\n";
            }
        });
    for (std::thread& joiner : joiners)
        joiner.join();
    joining = false;
    for (std::thread& leaver : leavers)
        leaver.join();
    const std::string listed = wt_git(repo, {"worktree", "list", "--porcelain"});
    for (int j = 0; j < JOINERS; ++j) {
        EXPECT_EQ(failed[j], "");
        for (int i = 0; i < EACH; ++i) {
            const std::string name = "run-m" + std::to_string(j) + "x" + std::to_string(i);
            EXPECT_NE(listed.find(name + "\n"), std::string::npos) << name;
            EXPECT_TRUE(fs::exists(dir / "repo" / ".git" / "quarnel-swarm" / name / "a.txt")) << name;
        }
    }
}

TEST_F(MemberWorktreeGit, MergeBringsTheChangesOverOrSaysWhereTheyWait)
{
    // No changes: removed, nothing merged.
    std::expected<MemberWorktree, std::string> idle = member_worktree_create(repo, "run", "idle");
    ASSERT_TRUE(idle);
    EXPECT_EQ(member_merge(repo, *idle), 0u);
    EXPECT_FALSE(fs::exists(idle->dir));

    // The session moved on in another file: both changes end up in the session's tree.
    std::expected<MemberWorktree, std::string> ann = member_worktree_create(repo, "run", "ann");
    ASSERT_TRUE(ann);
    wt_write(ann->dir / "b.txt", "bee\nfrom ann\n");
    wt_write(ann->dir / "bin.dat", std::string("\0\xff\1", 3));
    fs::remove(ann->dir / "a.txt");
    wt_write(repo / "c.txt", "session's own\n");
    const std::expected<uint32_t, std::string> merged = member_merge(repo, *ann);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, 3u);
    EXPECT_EQ(wt_read(repo / "b.txt"), "bee\nfrom ann\n");
    EXPECT_EQ(wt_read(repo / "bin.dat"), std::string("\0\xff\1", 3));
    EXPECT_FALSE(fs::exists(repo / "a.txt"));
    EXPECT_EQ(wt_read(repo / "c.txt"), "session's own\n");
    EXPECT_FALSE(fs::exists(ann->dir));
    // The person's branch and index are untouched: the merge is in the working tree only.
    EXPECT_EQ(wt_git(repo, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_EQ(wt_git(repo, {"diff", "--cached", "--name-only"}), "");

    // The same lines changed both ways: a conflict, and nothing in the session changes.
    std::expected<MemberWorktree, std::string> bob = member_worktree_create(repo, "run", "bob");
    ASSERT_TRUE(bob);
    wt_write(bob->dir / "b.txt", "bob's line\n");
    wt_write(repo / "b.txt", "session's line\n");
    const std::expected<uint32_t, std::string> conflict = member_merge(repo, *bob);
    EXPECT_EQ(conflict.error(), "the changes conflict with the session's tree; they wait in " + bob->dir.string());
    EXPECT_EQ(wt_read(repo / "b.txt"), "session's line\n");
    EXPECT_TRUE(fs::exists(bob->dir / "b.txt"));

    // Changes the session has already: counted, nothing applied, the worktree gone.
    std::expected<MemberWorktree, std::string> cid = member_worktree_create(repo, "run", "cid");
    ASSERT_TRUE(cid);
    wt_write(cid->dir / "d.txt", "same\n");
    wt_write(repo / "d.txt", "same\n");
    EXPECT_EQ(member_merge(repo, *cid), 1u);
    EXPECT_FALSE(fs::exists(cid->dir));
}

// A repository the member made or cloned inside its worktree would reach the session as a bare
// commit id, and its files would go with the worktree: the merge refuses and the files stay.
TEST_F(MemberWorktreeGit, ARepositoryInsideTheWorktreeIsNotMergedAway)
{
    std::expected<MemberWorktree, std::string> ann = member_worktree_create(repo, "run", "ann");
    ASSERT_TRUE(ann);
    const fs::path lib = ann->dir / "vendor" / "lib";
    fs::create_directories(lib);
    wt_git(lib, {"init", "-q", "-b", "main"});
    wt_write(lib / "code.c", "int important;\n");
    wt_git(lib, {"add", "-A"});
    wt_git(lib, {"commit", "-q", "-m", "lib"});
    wt_write(ann->dir / "b.txt", "bee\nfrom ann\n");
    const std::expected<uint32_t, std::string> merged = member_merge(repo, *ann);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), "the changes did not apply; they wait in " + ann->dir.string());
    EXPECT_EQ(wt_read(lib / "code.c"), "int important;\n");
    EXPECT_EQ(wt_read(repo / "b.txt"), "bee\n");
    EXPECT_FALSE(fs::exists(repo / "vendor"));

    // Once the member has taken the repository out, its other changes merge.
    fs::remove_all(ann->dir / "vendor");
    EXPECT_EQ(member_merge(repo, *ann), 1u);
    EXPECT_EQ(wt_read(repo / "b.txt"), "bee\nfrom ann\n");
}

TEST(MemberMergeGitlinks, ACommitBroughtIntoTheTreeIsSeenInTheRawListing)
{
    const struct {
        const char* raw;
        bool gitlink;
    } cases[] = {
        {"", false},
        {":100644 100644 aaaa bbbb M\tb.txt\n", false},
        {":000000 100644 0000 bbbb A\tnew.txt\n:000000 160000 0000 cccc A\tvendor/lib\n", true},
        {":160000 160000 aaaa cccc M\tsub", true},
        {":160000 000000 aaaa 0000 D\tsub\n", false},
        {":100644 100755 aaaa aaaa M\t160000 \n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw_diff_has_gitlink(c.raw), c.gitlink) << c.raw;
}

TEST(MemberDiffStat, CountsFilesAndLinesCappedAndBinary)
{
    EXPECT_EQ(diff_stat_parse("3\t1\ta\n-\t-\tbin\r\n\n+2\t0\tb\n"), (DiffStat{3, 5, 1}));
    EXPECT_EQ(diff_stat_parse("4294967295\t0\ta\n1\t0\tb\n99999999999\tx\tc\n"), (DiffStat{3, UINT32_MAX, 0}));
}

} // namespace
} // namespace quarnel::agent
