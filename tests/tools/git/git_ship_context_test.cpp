// The errand's /ship context against real git with a bare origin: the default branch found without
// a remote HEAD, each refusal, the push state, the shared diff budget, and a commit's file list,
// recent subjects and diffs (against /dev/null in a repository without commits).
#include "tools/git/git_errand.h"
#include "tools/git/output_shaping.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace quarnel::tools::git {
namespace {

// Sends one ship context job at a time through a GitErrand with the system's process runner and
// hands back the reported result. Paths of nullopt ask for a pull request's context, a list of
// paths for a commit's.
class GitShipContext : public test::GitRepo {
protected:
    void SetUp() override
    {
        GitRepo::SetUp();
        // Written to the repository's config because the -c identity of git_at does not reach the
        // git processes that the errand starts.
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
    }
    ShipContextResult context(std::optional<std::vector<std::string>> paths)
    {
        GitErrand e;
        e.work_dir = repo;
        e.session_dir = repo;
        e.runner = &system_process_runner();
        // Filled by the sink below, which holds a reference to this local. The errand that owns
        // the sink is a local as well, so neither is used after this method returns.
        std::optional<ShipContextResult> got;
        e.report_sink = [&](GitReport r) {
            // Any other kind of report makes std::get throw, which fails the test. The result is
            // moved out of the report, since the sink owns it by value.
            got.emplace(std::move(*std::get<ShipContextReport>(r).result));
            return true;
        };
        EXPECT_TRUE(git_errand_handle(e, JobShipContext{std::move(paths), 0}));
        // The report has to arrive before git_errand_handle returns. If none came, the result is a
        // failure reading "no report", so that the callers have one path to check.
        return got ? std::move(*got) : ShipContextResult{ShipContextFailed{"no report"}};
    }
    std::string failure(std::optional<std::vector<std::string>> paths)
    {
        ShipContextResult got = context(std::move(paths));
        const auto* f = std::get_if<ShipContextFailed>(&got);
        // A context that was made gives "no failure", which matches none of the expected texts and
        // shows up in the comparison.
        return f ? f->text : std::string("no failure");
    }
};

// Walks one repository through its states: no origin, on the default branch, a new branch without
// commits of its own, and a detached HEAD. Each step builds on the one before, so the order
// matters.
TEST_F(GitShipContext, PullRequestRefusals)
{
    write("a.txt", "a\n");
    commit_all("first");
    EXPECT_EQ(failure(std::nullopt), "the default branch of origin is not known here: `git remote set-head origin --auto` tells it");
    add_origin();
    EXPECT_EQ(failure(std::nullopt), "main is the default branch itself: a pull request is made from another branch");
    ASSERT_EQ(git({"switch", "-q", "-c", "topic"}).exit_code, 0);
    EXPECT_EQ(failure(std::nullopt), "topic has no commits over origin/main: nothing for a pull request");
    ASSERT_EQ(git({"switch", "-q", "--detach"}).exit_code, 0);
    EXPECT_EQ(failure(std::nullopt), "HEAD is detached: a pull request is made from a branch");
}

TEST_F(GitShipContext, PullRequestFromABranchWithoutUpstream)
{
    write("a.txt", "a\n");
    commit_all("first");
    add_origin();
    ASSERT_EQ(git({"switch", "-q", "-c", "topic"}).exit_code, 0);
    // 100000 bytes are more than DIFF_BUDGET, which forces the cut that the second half of this
    // test measures.
    std::string big;
    for (int i = 0; big.size() < 100000; ++i)
        big += "line " + std::to_string(i) + " of the big file\n";
    write("big.txt", big);
    commit_all("Add the big file\n\nwith a body");
    ShipContextResult got = context(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<PullRequestContext>(got)) << std::get<ShipContextFailed>(got).text;
    const PullRequestContext& pr = std::get<PullRequestContext>(got);
    EXPECT_EQ(pr.remote, "origin");
    EXPECT_EQ(pr.branch, "topic");
    EXPECT_EQ(pr.default_branch, "main");
    EXPECT_EQ(pr.commits, 1u);
    // The branch has no upstream, so the push has to set one. The count is 0 although there is one
    // commit, because there is no upstream to count against.
    EXPECT_EQ(pr.push, (UpstreamInfo{"origin", "topic", 0, true}));
    EXPECT_TRUE(pr.context.starts_with("<commits>\n- Add the big file\n\nwith a body\n")) << pr.context.substr(0, 200);
    const size_t open = pr.context.find("</commits>\n<diff>\n");
    ASSERT_NE(open, std::string::npos);
    ASSERT_TRUE(pr.context.ends_with("</diff>\n"));
    // 18 is the length of "</commits>\n<diff>\n" (10 + 1 + 6 + 1) and 8 that of "</diff>\n", so
    // the section is just what stands between the diff tags.
    const std::string section = pr.context.substr(open + 18, pr.context.size() - open - 18 - 8);
    // Git's own output is the measure. The three dots compare HEAD with its merge base with
    // origin/main.
    const std::string stat = git({"diff", "--no-color", "--stat", "origin/main...HEAD"}).out;
    const std::string full = git({"diff", "--no-color", "--no-ext-diff", "origin/main...HEAD"}).out;
    ASSERT_TRUE(section.starts_with(stat));
    std::smatch note;
    ASSERT_TRUE(std::regex_search(section, note, std::regex("… ([0-9]+) more bytes of the diff cut\n$")));
    // What is left without the stat in front and the note at the end is the kept piece of the
    // diff. All three lengths are in bytes, and the note's "…" takes three of them.
    const size_t piece = section.size() - stat.size() - note.length(0);
    // The stat and the diff draw on the same budget; the note comes on top of it.
    EXPECT_LE(stat.size() + piece, DIFF_BUDGET);
    // The note counts the missing bytes of the diff alone. With a diff of 100 bytes and 60 kept,
    // it would say 40.
    EXPECT_EQ(std::stoul(note[1].str()), full.size() - piece);
    EXPECT_EQ(section[stat.size() + piece - 1], '\n'); // cut after a whole line

    ASSERT_EQ(git({"push", "-q", "-u", "origin", "topic"}).exit_code, 0);
    got = context(std::nullopt);
    // With the upstream set and nothing ahead of it, no push is needed and the optional is empty.
    EXPECT_FALSE(std::get<PullRequestContext>(got).push);
}

TEST_F(GitShipContext, CommitInAnEmptyRepositoryDiffsAgainstDevNull)
{
    write("a.txt", "one\n");
    write("sub/b.txt", "two\n");
    // Three spellings of a path: relative, absolute inside the repository, and absolute outside
    // it. The second is made relative to the top and the third is dropped.
    ShipContextResult got = context(std::vector<std::string>{"a.txt", (repo / "sub/b.txt").string(), "/elsewhere/x"});
    ASSERT_TRUE(std::holds_alternative<CommitContext>(got)) << std::get<ShipContextFailed>(got).text;
    const CommitContext& commit = std::get<CommitContext>(got);
    EXPECT_EQ(commit.plan.to_stage, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    EXPECT_TRUE(commit.context.starts_with("<files>\nA a.txt\nA sub/b.txt\n</files>\n<diff>\n")) << commit.context;
    // Without commits there are no subjects, and the whole section is left out, tags included.
    EXPECT_EQ(commit.context.find("<recent_subjects>"), std::string::npos);
    // The hunk header -0,0 +1 shows the file compared with nothing: its one line is entirely new.
    EXPECT_NE(commit.context.find("+++ b/a.txt\n@@ -0,0 +1 @@\n+one\n"), std::string::npos) << commit.context;
    EXPECT_NE(commit.context.find("+two\n"), std::string::npos);
}

TEST_F(GitShipContext, CommitOfChangedAndStagedPathsWithRecentSubjects)
{
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    commit_all("first subject");
    // The three paths now differ in kind: a.txt is changed in the working tree only, b.txt is
    // staged, and new.txt is untracked. The context has to cover all of them.
    write("a.txt", "a2\n");
    write("b.txt", "b2\n");
    ASSERT_EQ(git({"add", "b.txt"}).exit_code, 0);
    write("new.txt", "n\n");
    ShipContextResult got = context(std::vector<std::string>{"a.txt", "b.txt", "new.txt"});
    ASSERT_TRUE(std::holds_alternative<CommitContext>(got)) << std::get<ShipContextFailed>(got).text;
    const CommitContext& commit = std::get<CommitContext>(got);
    EXPECT_NE(commit.context.find("M a.txt\n"), std::string::npos) << commit.context;
    EXPECT_NE(commit.context.find("M b.txt\n"), std::string::npos);
    EXPECT_NE(commit.context.find("A new.txt\n"), std::string::npos);
    EXPECT_NE(commit.context.find("</files>\n<recent_subjects>\nfirst subject\n</recent_subjects>\n<diff>\n"), std::string::npos)
        << commit.context;
    // A plain git diff would show neither b.txt, which is staged, nor new.txt, which is untracked,
    // so the three lines together show that each kind was handled.
    for (const char* line : {"+a2\n", "+b2\n", "+n\n"})
        EXPECT_NE(commit.context.find(line), std::string::npos) << line;
}

TEST_F(GitShipContext, AConflictStopsTheCommit)
{
    write("a.txt", "base\n");
    commit_all("base");
    ASSERT_EQ(git({"switch", "-q", "-c", "other"}).exit_code, 0);
    write("a.txt", "other\n");
    commit_all("other");
    ASSERT_EQ(git({"switch", "-q", "main"}).exit_code, 0);
    write("a.txt", "mine\n");
    commit_all("mine");
    // Both branches changed the same line, so git stops here with a non-zero exit code and leaves
    // a.txt unmerged in the index. That is the state the refusal looks for.
    EXPECT_NE(git({"merge", "-q", "other"}).exit_code, 0);
    EXPECT_EQ(failure(std::vector<std::string>{"a.txt"}), "a.txt is in a merge's conflict: resolve it before a commit");
}

} // namespace
} // namespace quarnel::tools::git
