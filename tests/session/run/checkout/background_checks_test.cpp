// Worktree idleness (against a real git repository) and the goal report audit.
#include "session/run/checkout/background_checks.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

quarnel::test::ProgramOutput idle_git(const fs::path& dir, std::vector<std::string> args)
{
    std::vector<std::string> all = {"60", "git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    return quarnel::test::run_program("/usr/bin/timeout", {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

class WorktreeIdleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = fs::canonical(m_tmp.path()) / "repo";
        fs::create_directories(repo / "src");
        ASSERT_EQ(idle_git(repo, {"init", "-q"}).exit_code, 0);
        std::ofstream(repo / "src/a.txt") << "a\n";
        ASSERT_EQ(idle_git(repo, {"add", "."}).exit_code, 0);
        ASSERT_EQ(idle_git(repo, {"commit", "-qm", "first"}).exit_code, 0);
        // Everything written so far lies before the cutoff.
        cutoff = fs::file_time_type::clock::now() + std::chrono::hours(1);
    }

    void touch_after_cutoff(const fs::path& path) { fs::last_write_time(path, cutoff + std::chrono::minutes(5)); }

    quarnel::test::TempDir m_tmp;
    fs::path repo;
    fs::file_time_type cutoff;
};

TEST_F(WorktreeIdleTest, AnUntouchedWorktreeIsIdle)
{
    EXPECT_TRUE(worktree_idle_since(cutoff, repo));
}

TEST_F(WorktreeIdleTest, AWriteInTheTreeOrTheGitDirectoryKeepsItBusy)
{
    const struct {
        std::string name;
        fs::path path;
    } cases[] = {
        {"a file deep in the tree", "src/a.txt"}, {"the git directory's logs", ".git/logs/HEAD"},
        {"HEAD", ".git/HEAD"},                    {"the index", ".git/index"},
    };
    for (const auto& c : cases) {
        const fs::file_time_type before = fs::last_write_time(repo / c.path);
        touch_after_cutoff(repo / c.path);
        EXPECT_FALSE(worktree_idle_since(cutoff, repo)) << c.name;
        fs::last_write_time(repo / c.path, before);
        EXPECT_TRUE(worktree_idle_since(cutoff, repo)) << c.name;
    }
}

TEST_F(WorktreeIdleTest, ADirectoryGitDoesNotKnowIsNeverIdle)
{
    const fs::path plain = repo.parent_path() / "plain";
    fs::create_directories(plain);
    EXPECT_FALSE(worktree_idle_since(cutoff, plain));
    EXPECT_FALSE(worktree_idle_since(cutoff, repo.parent_path() / "missing"));
}

TEST(PathTouched, MissingPathsAreUntouchedAndNewOnesTouched)
{
    const quarnel::test::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.path());
    std::ofstream(dir / "new.txt") << "x";
    const fs::file_time_type now = fs::file_time_type::clock::now();
    EXPECT_FALSE(path_touched_since(dir / "missing", now - std::chrono::hours(1)));
    EXPECT_TRUE(path_touched_since(dir / "new.txt", now - std::chrono::hours(1)));
    EXPECT_FALSE(path_touched_since(dir / "new.txt", now + std::chrono::hours(1)));
}

struct AuditCase {
    std::vector<AuditAgentType> types;
    std::string error;
};

TEST(GoalAudit, OnlyAReadOnlyExploreTypeAudits)
{
    const AuditCase cases[] = {
        {{}, "no `explore` type to audit with"},
        {{{"Explore", {"read"}, std::nullopt}}, "no `explore` type to audit with"},
        {{{"explore", {"read", "edit"}, std::nullopt}}, "the `explore` type can write: it does not audit"},
        {{{"explore", {}, std::nullopt}}, "the `explore` type can write: it does not audit"},
    };
    for (const AuditCase& c : cases) {
        bool ran = false;
        GoalAuditContext context{c.types, std::chrono::seconds(30), std::nullopt, [&](const AuditTaskRequest&) {
                                     ran = true;
                                     return Result<agent::TaskOutcome>(agent::TaskOutcome{});
                                 }};
        Result<agent::TaskOutcome> outcome = goal_report_audit(context, "done");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), c.error);
        EXPECT_FALSE(ran);
    }
}

TEST(GoalAudit, TheExploreChildGetsThePromptTheAccountAndTheDeadline)
{
    std::optional<AuditTaskRequest> seen;
    const agent::TaskOutcome answer{agent::TaskOutcome::Kind::Answer, "ready", std::nullopt, "[]"};
    GoalAuditContext context{{{"explore", {"read", "grep"}, "mini"}}, std::chrono::seconds(90), "openai/work",
                             [&](const AuditTaskRequest& request) {
                                 seen = request;
                                 return Result<agent::TaskOutcome>(answer);
                             }};
    const auto before = std::chrono::steady_clock::now();
    Result<agent::TaskOutcome> outcome = goal_report_audit(context, "I fixed a.cpp.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, answer);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->agent_type, "explore");
    EXPECT_EQ(seen->account, "openai/work");
    EXPECT_EQ(seen->model, "mini");
    EXPECT_GE(seen->deadline, before + std::chrono::seconds(90));
    EXPECT_LE(seen->deadline, std::chrono::steady_clock::now() + std::chrono::seconds(90));
    EXPECT_EQ(seen->prompt,
              "Audit this final report of an agent's turn. Check file and code claims against the working tree (read files, "
              "search; change nothing); accept runtime command outcomes shown in <verified_tool_evidence> and clauses waived "
              "in <person_waivers>. Answer with only a JSON array, one item per claim, in exactly this shape:\n"
              "[{\"req\": \"<a claim the report makes>\", \"evidence\": \"<what in the turn shows it, or none>\"}]\n"
              "Put \"none\" as the evidence of a claim unsupported by the tree, <verified_tool_evidence>, or <person_waivers>.\n"
              "\n"
              "The report:\n"
              "I fixed a.cpp.");

    context.run = nullptr;
    Result<agent::TaskOutcome> unavailable = goal_report_audit(context, "done");
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().message(), "subagent tasks: not available yet");
}

} // namespace
} // namespace quarnel::session
