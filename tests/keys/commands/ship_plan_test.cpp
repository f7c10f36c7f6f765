// `/ship`'s checks and plan over the status real git gives of real repositories: the refusals in
// their order, the branch and commit steps by the branch and the commit scope, the pull request
// step by whether the branch has one, and the scope's left-out files in the answers.
#include <gtest/gtest.h>

#include <fstream>

#include "keys/commands/ship_command.h"
#include "state/lang/lang.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::keys {
namespace {

namespace fs = std::filesystem;
using Step = ShipStepCode;

std::string ship_git(const fs::path& dir, std::vector<std::string> args)
{
    test::ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.string();
    run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@t"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    const test::ProgramOutput out = test::run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

void ship_write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

struct ShipPlanRepo : ::testing::Test {
    test::TempDir dir;
    state::Settings settings;
    void SetUp() override
    {
        ship_git(dir.path(), {"init", "-q", "-b", "main"});
        ship_write(dir / "a.txt", "a\n");
        ship_git(dir.path(), {"add", "a.txt"});
        ship_git(dir.path(), {"commit", "-qm", "first"});
    }
    // The view of a watched repository, with its status as git gives it now.
    ShipRepoView view(std::vector<std::string> touched = {}, std::optional<uint32_t> pull_request = std::nullopt)
    {
        std::vector<std::string> args = {"-c", "core.quotepath=off"};
        for (std::string_view arg : tools::git::STATUS_ARGS)
            args.emplace_back(arg);
        ShipRepoView repo;
        repo.in_repository = repo.watched = true;
        repo.status = tools::git::status_read(ship_git(dir.path(), args));
        repo.pull_request = pull_request;
        repo.touched = std::move(touched);
        return repo;
    }
    std::variant<ShipPlan, std::string> plan(const ShipRepoView& repo, ShipFlags flags = {}, bool turn = false)
    {
        return ship_plan_make(repo, settings, turn, flags);
    }
    std::vector<Step> steps(const ShipRepoView& repo, ShipFlags flags = {})
    {
        const auto made = plan(repo, flags);
        if (const auto* refused = std::get_if<std::string>(&made)) {
            ADD_FAILURE() << *refused;
            return {};
        }
        return std::get<ShipPlan>(made).steps;
    }
    std::string refusal(const ShipRepoView& repo, bool turn = false)
    {
        const auto made = plan(repo, {}, turn);
        const auto* refused = std::get_if<std::string>(&made);
        return refused ? *refused : "(a plan)";
    }
};

TEST_F(ShipPlanRepo, RefusalsComeInTheirOrder)
{
    ShipRepoView repo = view();
    repo.action_running = true;
    settings.github = state::GithubMode::Off;
    repo.status.reset();
    repo.watched = false;
    repo.in_repository = false;
    // Each refusal holds until its cause is gone, then the next one answers.
    EXPECT_EQ(refusal(repo), "the session is not in a git repository");
    repo.in_repository = true;
    EXPECT_EQ(refusal(repo), "this session does not look at the repository");
    repo.watched = true;
    EXPECT_EQ(refusal(repo), "github = \"off\" in settings.toml: GitHub is not asked");
    settings.github = state::GithubMode::Unset;
    EXPECT_EQ(refusal(repo), "/ship runs between turns: let this one end first");
    repo.action_running = false;
    EXPECT_EQ(refusal(repo, true), "/ship runs between turns: let this one end first");
    EXPECT_EQ(refusal(repo), "the repository's status has not come yet: try again in a moment");
    EXPECT_EQ(refusal(view()), "nothing to ship: the tree is clean, nothing is to be pushed and the branch has no "
                               "pull request");
}

TEST_F(ShipPlanRepo, DetachedHeadAndAConflictAreRefused)
{
    const std::string head = ship_git(dir.path(), {"rev-parse", "HEAD"});
    ship_git(dir.path(), {"checkout", "-q", "--detach"});
    EXPECT_EQ(refusal(view()), "HEAD is detached: /ship works on a branch");

    ship_git(dir.path(), {"checkout", "-q", "main"});
    ship_git(dir.path(), {"checkout", "-q", "-b", "other"});
    ship_write(dir / "a.txt", "theirs\n");
    ship_git(dir.path(), {"commit", "-qam", "theirs"});
    ship_git(dir.path(), {"checkout", "-q", "main"});
    ship_write(dir / "a.txt", "ours\n");
    ship_git(dir.path(), {"commit", "-qam", "ours"});
    test::ProgramRun merge;
    merge.args = {"merge", "-q", "other"};
    merge.cwd = dir.path().string();
    merge.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@t"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    const test::ProgramOutput merged = test::run_program("/usr/bin/git", merge);
    EXPECT_NE(merged.out.find("CONFLICT"), std::string::npos) << merged.out << merged.err;
    EXPECT_EQ(refusal(view({"a.txt"})), "a merge's conflict is in the tree: resolve it before /ship");
}

TEST_F(ShipPlanRepo, StepsFollowTheBranchTheChangesAndThePullRequest)
{
    ship_write(dir / "a.txt", "changed\n");
    // On main with the session's own change and no pull request: a branch first, every step.
    EXPECT_EQ(steps(view({"a.txt"})), (std::vector{Step::Branch, Step::Commit, Step::Push, Step::PullRequest,
                                                   Step::Checks, Step::Merge, Step::Deploy}));
    // `--no-deploy` drops the last step; `--no-ci` keeps the checks step (the run waits for none).
    EXPECT_EQ(steps(view({"a.txt"}), {true, true}),
              (std::vector{Step::Branch, Step::Commit, Step::Push, Step::PullRequest, Step::Checks, Step::Merge}));

    ship_git(dir.path(), {"checkout", "-q", "-b", "feature"});
    EXPECT_EQ(steps(view({"a.txt"})),
              (std::vector{Step::Commit, Step::Push, Step::PullRequest, Step::Checks, Step::Merge, Step::Deploy}));
    // A clean feature branch with an open pull request: push, checks, merge, deploy.
    ship_git(dir.path(), {"commit", "-qam", "second"});
    EXPECT_EQ(steps(view({}, 7)), (std::vector{Step::Push, Step::Checks, Step::Merge, Step::Deploy}));
    // Clean, with neither a pull request nor an upstream: nothing to ship.
    EXPECT_EQ(refusal(view()), "nothing to ship: the tree is clean, nothing is to be pushed and the branch has no "
                               "pull request");
}

TEST_F(ShipPlanRepo, TheCommitScopeNamesWhatItLeavesOut)
{
    ship_write(dir / "a.txt", "edited by hand\n");
    ship_write(dir / "mine.txt", "the session's\n");
    const struct {
        state::CommitScope scope;
        std::vector<std::string> touched;
        std::string answer; // empty: a plan that commits
    } cases[] = {
        {state::CommitScope::Staged, {"a.txt", "mine.txt"},
         "nothing to ship: a.txt, mine.txt left out by `commit_scope = \"staged\"` \xE2\x80\x94 stage with `git add` "
         "or set `commit_scope = \"all\"` in settings.toml"},
        {state::CommitScope::Unset, {},
         "nothing to ship: a.txt, mine.txt left out by `commit_scope = \"session\"` \xE2\x80\x94 stage with `git add` "
         "or set `commit_scope = \"all\"` in settings.toml"},
        {state::CommitScope::Session, {"mine.txt"}, ""},
        {state::CommitScope::All, {}, ""},
    };
    for (const auto& c : cases) {
        settings.commit_scope = c.scope;
        const auto made = plan(view(c.touched));
        if (c.answer.empty()) {
            ASSERT_TRUE(std::holds_alternative<ShipPlan>(made)) << std::get<std::string>(made);
            EXPECT_EQ(std::get<ShipPlan>(made).steps.front(), Step::Branch);
            EXPECT_FALSE(std::get<ShipPlan>(made).scope_note);
        } else {
            EXPECT_EQ(std::get<std::string>(made), c.answer);
        }
    }
    // With a pull request and nothing the scope takes, the plan goes on and notes the files.
    ship_git(dir.path(), {"checkout", "-q", "-b", "feature"});
    settings.commit_scope = state::CommitScope::Staged;
    const auto made = plan(view({}, 3));
    ASSERT_TRUE(std::holds_alternative<ShipPlan>(made));
    EXPECT_EQ(std::get<ShipPlan>(made).steps, (std::vector{Step::Push, Step::Checks, Step::Merge, Step::Deploy}));
    EXPECT_EQ(std::get<ShipPlan>(made).scope_note, "commit skipped a.txt, mine.txt (`commit_scope = \"staged\"`)");

    // The Russian twins: the note made in the UI language, the plain answers through the tables.
    state::set_ui_language(state::UiLanguage::Russian);
    const auto russian = plan(view({}, 3));
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_TRUE(std::holds_alternative<ShipPlan>(russian));
    EXPECT_EQ(std::get<ShipPlan>(russian).scope_note,
              "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB8\xD1\x82 \xD0\xBF\xD1\x80\xD0\xBE\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD0\xB8\xD0\xBB "
              "a.txt, mine.txt (`commit_scope = \"staged\"`)"); // "коммит пропустил"
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string clean(state::translate_ui_text(
        "nothing to ship: the tree is clean, nothing is to be pushed and the branch has no pull request"));
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_TRUE(clean.starts_with("\xD0\xBD\xD0\xB5\xD1\x87\xD0\xB5\xD0\xB3\xD0\xBE")) << clean; // "нечего"
}

} // namespace
} // namespace quarnel::keys
