// The Linear board in the UI (tmux) against the Linear stand-in on loopback: Tab walks its four
// views, each asked of Linear afresh, and the keys 1-4 take one directly; Enter on an issue
// closes the board, puts the repository on the issue's branch and moves the issue to In Progress.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/linear_standin.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace linear_board_start_program {

const std::string ISSUES =
    R"({"workspace":{"projects":[{"id":"proj-1","name":"Q3 launch","milestones":[]}],"issues":[)"
    R"({"id":"issue-1","identifier":"ENG-1","title":"Crash on paste","stateId":"st-todo","priority":2,)"
    R"("assignee":"Ann","projectId":"proj-1","branchName":"ann/eng-1-crash-on-paste"},)"
    R"({"id":"issue-2","identifier":"ENG-2","title":"Write docs","stateId":"st-backlog"}]}})";

std::string git_in(const std::filesystem::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-C", dir.string()});
    ProgramRun run;
    run.args = std::move(args);
    const ProgramOutput out = run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

TEST(LinearBoardStartProgram, TabWalksTheFourViewsAndEnterStartsTheIssueOnItsBranch)
{
    LinearStandin standin(ISSUES);
    TmuxQuarnel q;
    git_in(q.work_dir(), {"init", "-q", "-b", "main"});
    git_in(q.work_dir(), {"config", "user.email", "a@example.com"});
    git_in(q.work_dir(), {"config", "user.name", "A"});
    std::ofstream(q.work_dir() / "README") << "hi\n";
    git_in(q.work_dir(), {"add", "-A"});
    git_in(q.work_dir(), {"commit", "-q", "-m", "first"});

    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.cwd = q.work_dir();
    start.args = {"--model", "test-model@openai", "--url", "http://127.0.0.1:9/v1/chat/completions"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"LINEAR_API_KEY", "lin_api_TEST"},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/linear"});
    ASSERT_TRUE(q.wait_screen("/linear")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("my open issues")) << q.screen();
    ASSERT_TRUE(q.wait_screen("[My]  Team  Project  Roadmap")) << q.screen();
    // The My view leaves the project out; every other view names it.
    EXPECT_EQ(q.screen().find("Q3 launch"), std::string::npos) << q.screen();

    struct View {
        const char* tabs;
        const char* title;
    };
    const View views[] = {{"My  [Team]  Project  Roadmap", "team issues"},
                          {"My  Team  [Project]  Roadmap", "project issues"},
                          {"My  Team  Project  [Roadmap]", "roadmap"},
                          {"[My]  Team  Project  Roadmap", "my open issues"}};
    for (const View& view : views) {
        q.send_keys({"Tab"});
        ASSERT_TRUE(q.wait_screen(view.tabs)) << q.screen();
        ASSERT_TRUE(q.wait_screen(view.title)) << q.screen();
        ASSERT_TRUE(q.wait_screen("Crash on paste")) << q.screen();
        if (std::string_view(view.title) != "my open issues") {
            EXPECT_TRUE(q.wait_screen("Crash on paste \xc2\xb7 Q3 launch")) << view.title << "\n" << q.screen();
        }
    }
    q.send_keys({"3"});
    ASSERT_TRUE(q.wait_screen("My  Team  [Project]  Roadmap")) << q.screen();
    ASSERT_TRUE(q.wait_screen("project issues")) << q.screen();
    // Each view was asked of Linear: the first list and the five after it.
    EXPECT_EQ(standin.reads("len([r for r in rs if r['op'] == 'issues'])"), "6\n") << standin.log();

    // Enter on the first issue: its branch, then its state.
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba ENG-1")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("ENG-1 moved to In Progress", std::chrono::seconds(20))) << q.screen();
    EXPECT_EQ(q.screen().find("[Project]"), std::string::npos) << "the board closes\n" << q.screen();
    EXPECT_EQ(git_in(q.work_dir(), {"rev-parse", "--abbrev-ref", "HEAD"}), "ann/eng-1-crash-on-paste\n");
    EXPECT_EQ(standin.reads("[(r['variables']['id'], r['variables']['input']) for r in rs if r['op'] == 'issueUpdate']"),
              R"([["ENG-1", {"stateId": "st-progress"}]])" "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace linear_board_start_program
} // namespace quarnel::test
