// The porcelain status reader against real git output and hand-made records, and the commit plan,
// upstream and relative-path decisions built on it.
#include "tools/git/commit_plan.h"
#include "tools/git/process_runner.h"
#include "tools/git/status.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::tools::git {
namespace {

using namespace std::string_literals;
using test::GitRepo;

class GitStatus : public GitRepo {
protected:
    // Uses status_args, the arguments the reader expects, so a change to the one that does not
    // suit the other shows up in the tests below.
    StatusSnapshot snapshot() { return status_read(system_process_runner().run(repo, "git", status_args()).out); }
};

TEST_F(GitStatus, FreshRepositoryHasNoOidAndItsBranch)
{
    const StatusSnapshot s = snapshot();
    EXPECT_EQ(s.head, "main");
    // Before the first commit git gives "(initial)" in place of an id, which is read as empty. The
    // branch name is known all the same.
    EXPECT_EQ(s.oid, "");
    EXPECT_EQ(s.upstream, "");
    EXPECT_EQ(s.ahead, 0u);
}

TEST_F(GitStatus, RealTreeGivesEveryKindOfEntry)
{
    write("a.txt", "a\n");
    write("old name.txt", "moved\n");
    write("staged.txt", "s\n");
    commit_all("one");
    // Pushed between the two commits, so that main has an upstream and the second commit puts it
    // one ahead.
    add_origin();
    write("a.txt", "changed\n");
    ASSERT_EQ(git({"mv", "old name.txt", "new name.txt"}).exit_code, 0);
    write("staged.txt", "s2\n");
    ASSERT_EQ(git({"add", "staged.txt"}).exit_code, 0);
    write("dir/inner.txt", "u\n");
    write("loose.txt", "u\n");
    write("b.txt", "b\n");
    commit_all("two");
    // After the commit: change again so that the index and the tree differ.
    write("a.txt", "again\n");
    ASSERT_EQ(git({"mv", "new name.txt", "newer name.txt"}).exit_code, 0);
    write("dir2/x.txt", "x\n");

    const StatusSnapshot s = snapshot();
    EXPECT_EQ(s.head, "main");
    EXPECT_EQ(s.oid, git_out({"rev-parse", "HEAD"}));
    EXPECT_EQ(s.upstream, "origin/main");
    EXPECT_EQ(s.ahead, 1u);
    EXPECT_EQ(s.behind, 0u);
    // The two letters are the index's state and the working tree's, with '.' for unchanged. The
    // edit of a.txt is not staged, git mv stages its rename, and an untracked folder comes as one
    // entry with a slash at its end.
    const std::vector<StatusEntry> expected = {
        {"a.txt", "", EntryKind::Changed, '.', 'M'},
        {"newer name.txt", "new name.txt", EntryKind::Changed, 'R', '.'},
        {"dir2/", "", EntryKind::Untracked, '.', '.'},
    };
    EXPECT_EQ(s.entries, expected);
}

TEST(GitStatusRead, HandMadeRecords)
{
    // Records end with a zero byte, so the s suffix is needed: a plain literal would stop at the
    // first one. The literal is broken after a \0 that a digit follows, because "\01" would be
    // read as a single octal escape.
    const std::string out = "# branch.oid (initial)\0# branch.head (detached)\0# branch.ab +x -2\0"
                            "1 .M N... 100644 100644 100644 abc abc a b c.txt\0"
                            "2 R. N... 100644 100644 100644 abc abc R100 to.txt\0from.txt\0"
                            "u UU N... 1 2 3 4 a b c conflict.txt\0"
                            "? dir/\0! ignored\0"
                            "1 M\0"
                            "? last"s;
    const StatusSnapshot s = status_read(out);
    EXPECT_EQ(s.oid, "");
    EXPECT_EQ(s.head, "");
    // "+x" is not a number and counts as 0, without spoiling the -2 beside it.
    EXPECT_EQ(s.ahead, 0u);
    EXPECT_EQ(s.behind, 2u);
    // A path runs to the end of its record, blanks included. A rename takes the next record as its
    // former name. The ignored entry and the cut-off "1 M" are dropped, while "last" is read
    // though no zero byte ends it.
    const std::vector<StatusEntry> expected = {
        {"a b c.txt", "", EntryKind::Changed, '.', 'M'},
        {"to.txt", "from.txt", EntryKind::Changed, 'R', '.'},
        {"conflict.txt", "", EntryKind::Unmerged, 'U', 'U'},
        {"dir/", "", EntryKind::Untracked, '.', '.'},
        {"last", "", EntryKind::Untracked, '.', '.'},
    };
    EXPECT_EQ(s.entries, expected);
    EXPECT_EQ(status_read("# branch.ab +3 -0").ahead, 3u);
    // Repeated signs are skipped before the digits.
    EXPECT_EQ(status_read("# branch.ab ++3 --0").ahead, 3u);
}

// Here x is the state in the index and y the state in the working tree, as in git's two-letter
// codes.
StatusEntry changed(std::string path, char x, char y) { return {std::move(path), "", EntryKind::Changed, x, y}; }
StatusEntry untracked(std::string path) { return {std::move(path), "", EntryKind::Untracked, '.', '.'}; }
StatusEntry conflict(std::string path) { return {std::move(path), "", EntryKind::Unmerged, 'U', 'U'}; }

TEST(GitCommitPlan, ScopesSortTheEntries)
{
    const std::vector<StatusEntry> entries = {
        changed("a.txt", '.', 'M'),  // the session's
        changed("b.txt", '.', 'M'),  // somebody else's
        changed("c.txt", 'M', 'M'),  // staged by somebody and changed again
        changed("d.txt", 'A', '.'),  // only staged
        untracked("e.txt"),          // the session's new file
        untracked("f.txt"),          // a stranger's new file
        untracked("new/"),           // a new folder holding the session's file
        conflict("g.txt"),
    };
    // The touched list names a file, new/a.txt, where the status has only its folder, new/. The
    // plan has to match the two.
    const std::vector<std::string> touched = {"a.txt", "e.txt", "new/a.txt"};
    struct Case {
        CommitScope scope;
        CommitPlan plan;
    };
    // Each plan lists the paths to stage, those staged already, those left out and those in
    // conflict. With Staged, c.txt stands in two lists: its staged part is committed and its later
    // change stays behind. With All it is staged again and stands once. With Session only
    // new/a.txt is taken, so new/ is still named as left out.
    const Case cases[] = {
        {CommitScope::Session,
         {{"a.txt", "e.txt", "new/a.txt"}, {"c.txt", "d.txt"}, {"b.txt", "c.txt", "f.txt", "new/"}, {"g.txt"}}},
        {CommitScope::Staged, {{}, {"c.txt", "d.txt"}, {"a.txt", "b.txt", "c.txt", "e.txt", "f.txt", "new/"}, {"g.txt"}}},
        {CommitScope::All, {{"a.txt", "b.txt", "c.txt", "e.txt", "f.txt", "new/"}, {"d.txt"}, {}, {"g.txt"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commit_plan(entries, touched, c.scope), c.plan) << int(c.scope);
    EXPECT_EQ(commit_scope_from_setting(3), CommitScope::Session);
}

TEST(GitCommitPlan, UpstreamInfoAndRemote)
{
    StatusSnapshot s;
    s.head = "main";
    s.upstream = "origin/main";
    // Nothing ahead of the upstream means nothing to push.
    EXPECT_EQ(git_upstream_info(s), std::nullopt);
    s.ahead = 2;
    EXPECT_EQ(git_upstream_info(s), (UpstreamInfo{"origin", "main", 2, false}));
    s.upstream = "";
    // Without an upstream the count is 0 although s.ahead is still 2, and the remote defaults to
    // origin.
    EXPECT_EQ(git_upstream_info(s), (UpstreamInfo{"origin", "main", 0, true}));
    s.head = "";
    // No head means a detached HEAD, and there is no branch to push.
    EXPECT_EQ(git_upstream_info(s), std::nullopt);
    // The remote ends at the first slash, because a branch name may hold slashes itself. An empty
    // name, or nothing before the slash, gives origin.
    EXPECT_EQ(upstream_remote("fork/feature/x"), "fork");
    EXPECT_EQ(upstream_remote(""), "origin");
    EXPECT_EQ(upstream_remote("/x"), "origin");
}

TEST(GitCommitPlan, RepoRelativePaths)
{
    // The arguments are the repository's top, the folder that relative paths start from, and the
    // path. The ".." is resolved in the text: src drops out and lib/x.rs is left.
    EXPECT_EQ(repo_relative_path("/top", "/top", "src/../lib/x.rs"), "lib/x.rs");
    EXPECT_EQ(repo_relative_path("/top", "/top/sub", "./a.txt"), "sub/a.txt");
    EXPECT_EQ(repo_relative_path("/top", "/top", "/elsewhere/a"), std::nullopt);
    // Whole path components are compared: /topper begins with the letters of /top but lies outside
    // it.
    EXPECT_EQ(repo_relative_path("/top", "/top", "/topper/a"), std::nullopt);
    // The top itself is inside the repository and gives an empty path, which differs from the
    // nullopt for a path outside.
    EXPECT_EQ(repo_relative_path("/top", "/", "/top"), "");
    // A ".." at the root stays at the root, so the path comes down to /top/a.
    EXPECT_EQ(repo_relative_path("/top", "/", "/../../top/a"), "a");
}

} // namespace
} // namespace quarnel::tools::git
