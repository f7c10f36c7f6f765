// Worktree listing, names and session worktrees against real git, with a bare origin for the
// fetched start point.
#include "tools/git/worktrees.h"
#include "tools/git/git_errand.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::tools::git {
namespace {

using namespace std::string_literals;
using test::GitRepo;
namespace fs = std::filesystem;

TEST(GitWorktreeRead, RecordsOfTheListing)
{
    // Each field ends in a NUL and an empty field ends the record, hence the double NULs. The `s`
    // suffix keeps the whole text, since a plain C string would stop at the first NUL. The last
    // record lacks its closing empty field, so the reader has to keep an entry that is still open
    // when the input ends.
    const std::string out = "worktree /r\0HEAD abc\0branch refs/heads/main\0\0"
                            "worktree /r/target/wt-a\0HEAD def\0detached\0\0"
                            "worktree /odd path\0branch refs/remotes/x\0\0"
                            "worktree /last\0branch refs/heads/pr/wt-x\0"s;
    const WorktreeList list = worktree_list_read(out);
    // Only refs/heads/ is cut off, so pr/wt-x keeps its own slash. A detached worktree and one on
    // refs/remotes/x both read as having no local branch.
    EXPECT_EQ(list.entries, (std::vector<WorktreeEntry>{{"/r", "main"}, {"/r/target/wt-a", ""}, {"/odd path", ""},
                                                        {"/last", "pr/wt-x"}}));
    // The first record is taken as the primary checkout; empty output has none.
    EXPECT_EQ(list.primary, "/r");
    EXPECT_FALSE(worktree_list_read("").primary);
}

TEST(GitWorktreeNames, SlugsAndPromptNames)
{
    // The number limits the words: fix, the and login fill the three, and page is dropped. With
    // nullopt only the length limit is left, which cuts 40 letters to 32.
    EXPECT_EQ(branch_slug("Fix the Login page!", 3), "fix-the-login");
    EXPECT_EQ(branch_slug("feature/Login-page", std::nullopt), "feature-login-page");
    EXPECT_EQ(branch_slug(std::string(40, 'a'), std::nullopt), std::string(32, 'a'));
    // Nothing in the input survives as a slug character, so a fixed word stands in and the name
    // never comes out empty.
    EXPECT_EQ(branch_slug("***", std::nullopt), "wt");
    // Lower-casing and the test for letters go beyond ASCII: Ё becomes ё, and ß is kept.
    EXPECT_EQ(branch_slug("Ёлка Straße", std::nullopt), "ёлка-straße");
    const WorktreeNames names = worktree_names_from_prompt("Fix  the LOGIN page");
    // Case and the kind or amount of white space don't count, so both spellings of the prompt give
    // the same directory and branch, suffix included.
    EXPECT_EQ(names, worktree_names_from_prompt("fix the login\tpage"));
    EXPECT_TRUE(names.dir.starts_with("wt-fix-the-login-")) << names.dir;
    // Three words of the prompt make the label and six more characters follow it: 17 + 6 = 23
    // here.
    EXPECT_EQ(names.dir.size(), std::string("wt-fix-the-login-").size() + 6);
    EXPECT_EQ(names.branch, "pr/" + names.dir);
}

class GitWorktrees : public GitRepo {
protected:
    void SetUp() override
    {
        GitRepo::SetUp();
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
        // A worktree based on HEAD needs a commit to start from; in a repository without one HEAD
        // resolves to nothing.
        write("a.txt", "a\n");
        commit_all("one");
    }
    const ProcessRunner& runner = system_process_runner();
};

TEST_F(GitWorktrees, WithoutOriginTheWorktreeStartsFromHead)
{
    EXPECT_EQ(worktree_base_ref(runner, repo), (BaseRef{"HEAD", std::nullopt, true}));
    auto made = session_worktree_create(runner, repo, std::string("My Feature"));
    ASSERT_TRUE(made) << made.error();
    // The wish goes through the slug rules first: "My Feature" becomes my-feature, the directory
    // adds wt- and the branch adds pr/ before that.
    EXPECT_EQ(made->path, (repo / "target" / "wt-my-feature").string());
    EXPECT_EQ(made->branch, "pr/wt-my-feature");
    EXPECT_TRUE(made->based_on_local_head);
    EXPECT_EQ(git_out({"-C", made->path, "rev-parse", "--abbrev-ref", "HEAD"}), "pr/wt-my-feature");
    // The exclude entry keeps target out of git status.
    EXPECT_EQ(git_out({"status", "--porcelain"}), "");
    // A second wish of the same name falls back to a generated one built from its slug.
    auto again = session_worktree_create(runner, repo, std::string("my feature"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->branch.starts_with("pr/wt-my-feature-")) << again->branch;
    // The generated name keeps the wished slug and adds 16 characters, more than the 6 that a
    // prompt's name gets.
    EXPECT_EQ(again->branch.size(), std::string("pr/wt-my-feature-").size() + 16);

    auto list = git_worktree_list(runner, repo);
    ASSERT_TRUE(list);
    // The main checkout and the two worktrees made above. git lists the main one first, which
    // entries[0] and primary rely on.
    ASSERT_EQ(list->entries.size(), 3u);
    EXPECT_EQ(list->primary, repo.string());
    EXPECT_EQ(list->entries[0].branch, "main");

    // No wish, from the worktree: the label is its branch.
    auto third = session_worktree_create(runner, made->path, std::nullopt);
    ASSERT_TRUE(third) << third.error();
    // The branch pr/wt-my-feature is itself slugged to pr-wt-my-feature before the usual pr/wt-
    // goes in front, so the prefix shows up twice.
    EXPECT_TRUE(third->branch.starts_with("pr/wt-pr-wt-my-feature-")) << third->branch;
}

TEST_F(GitWorktrees, ExcludeFileKeptOrEndedProperly)
{
    // The entry counts as present in spite of the spaces around it, so the file must stay the same
    // byte for byte, with no second /target/ added.
    write(".git/info/exclude", "# comment\n   /target/  \n");
    ASSERT_TRUE(session_worktree_create(runner, repo, std::string("x")));
    std::ifstream kept(repo / ".git/info/exclude");
    std::string all((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(all, "# comment\n   /target/  \n");

    // The last line has no newline. One must be written before the new entry, or the two would run
    // together into the single pattern *.log/target/.
    write(".git/info/exclude", "*.log");
    ASSERT_TRUE(session_worktree_create(runner, repo, std::string("y")));
    std::ifstream ended(repo / ".git/info/exclude");
    std::string text((std::istreambuf_iterator<char>(ended)), {});
    EXPECT_EQ(text, "*.log\n/target/\n");
}

TEST_F(GitWorktrees, ALeftOverDirectoryIsACollision)
{
    // git knows nothing of this empty directory, neither as a worktree nor by a branch, yet the
    // name counts as used and the generated one is taken.
    fs::create_directories(repo / "target" / "wt-taken");
    auto made = session_worktree_create(runner, repo, std::string("taken"));
    ASSERT_TRUE(made) << made.error();
    EXPECT_NE(made->path, (repo / "target" / "wt-taken").string());
    EXPECT_TRUE(made->branch.starts_with("pr/wt-taken-"));
}

// A `target` link that came with the checkout takes no worktree, from either maker; one the person
// made (git does not track it) does.
TEST_F(GitWorktrees, ACommittedTargetLinkTakesNoWorktree)
{
    const fs::path outside = base / "home";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, repo / "target");
    // Committing the link makes git track it, and that is what sets it apart from the person's own
    // link further down.
    commit_all("target link");
    const std::string refused = "`" + (repo / "target").string() +
                                "` is a link that came with the checkout or leads to no folder; no worktree is made through it";

    const auto fresh = session_worktree_create(runner, repo, std::string("x"));
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), refused);
    GitErrand errand;
    errand.work_dir = errand.session_dir = repo;
    errand.runner = &runner;
    std::optional<std::variant<WorktreeReady, std::string>> answer;
    // The second maker hands back its result through the sink. The handler calls it before
    // returning, so answer can be checked right after the call.
    errand.report_sink = [&](GitReport report) {
        answer = std::move(*std::get<WorktreeReadyReport>(report).result);
        return true;
    };
    ASSERT_TRUE(git_errand_handle(errand, JobPromptWorktree{"fix it"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<std::string>(*answer), refused);
    // The refusal comes before anything is created: neither maker left a directory behind the
    // link.
    EXPECT_TRUE(fs::is_empty(outside));

    // The person's own link, to a faster disk say: the worktree lands where it points.
    ASSERT_EQ(git({"rm", "-q", "--cached", "target"}).exit_code, 0);
    // The rm with --cached took the link out of the index only. After this commit it is still on
    // disk but no longer tracked, so the same path is now accepted.
    ASSERT_EQ(git({"commit", "-q", "-m", "no link"}).exit_code, 0);
    const auto own = session_worktree_create(runner, repo, std::string("y"));
    ASSERT_TRUE(own) << own.error();
    EXPECT_TRUE(fs::exists(outside / "wt-y" / "a.txt"));
}

TEST_F(GitWorktrees, OriginsDefaultBranchIsTheStartPoint)
{
    add_origin();
    // No remote HEAD is known in a plain clone-less remote: main is found by name.
    EXPECT_EQ(worktree_base_ref(runner, repo), (BaseRef{"origin/main", std::string("origin/main"), false}));
    // This writes refs/remotes/origin/HEAD, so the default branch can now be read from the
    // remote's HEAD instead of being guessed by name. Both ways must give the same base.
    ASSERT_EQ(git({"remote", "set-head", "origin", "main"}).exit_code, 0);
    EXPECT_EQ(worktree_base_ref(runner, repo), (BaseRef{"origin/main", std::string("origin/main"), false}));
    auto made = session_worktree_create(runner, repo, std::string("tracked"));
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(made->based_on_local_head);
    // @{upstream} resolves only when the new branch has tracking set up, so this shows that the
    // worktree's branch follows origin/main and does not merely start there.
    EXPECT_EQ(git_out({"-C", made->path, "rev-parse", "--abbrev-ref", "@{upstream}"}), "origin/main");
}

} // namespace
} // namespace quarnel::tools::git
