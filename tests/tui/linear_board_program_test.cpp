// The Linear board in the UI (tmux) against the Linear stand-in on loopback: `/linear` opens it
// with the viewer's issues, its keys filter, queue, switch views, show an issue and come back,
// edit a state, review a roadmap plan before it is written, and R hands the queue to the
// autopilot, which gives the issue its branch and goal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/linear_standin.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace linear_board_program {

const std::string BOARD_ISSUES =
    R"({"workspace":{"issues":[)"
    R"({"id":"issue-1","identifier":"ENG-1","title":"Crash on paste","stateId":"st-todo","priority":2,)"
    R"("assignee":"Ann","blocks":["ENG-2"],"description":"Steps: paste twice."},)"
    R"({"id":"issue-2","identifier":"ENG-2","title":"Fix the \u001b[31mred\u001b[0m title","stateId":"st-backlog"},)"
    R"({"id":"issue-3","identifier":"ENG-3","title":"Write docs","stateId":"st-todo","priority":4}]}})";

const std::string PLAN =
    R"({"project":"Q3 launch","issues":[{"key":"api","title":"Build API","blocks":["ui"]},{"key":"ui","title":"Build UI"}]})";

void board_start(TmuxQuarnel& q, const LinearStandin& standin, const std::string& provider_url,
                 std::vector<std::string> extra_args = {})
{
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), extra_args.begin(), extra_args.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider_url},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"LINEAR_API_KEY", "lin_api_TEST"},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// A line too long for the input box to show whole: typed, its end awaited, sent.
void send_line(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen("\"Build UI\"}]}")) << q.screen();
    q.send_keys({"Enter"});
}

// The operations the stand-in was asked, in order.
std::string ops(const LinearStandin& standin) { return standin.reads("[r['op'] for r in rs]"); }

TEST(LinearBoardProgram, TheBoardFiltersQueuesSwitchesViewsAndComesBackFromAnIssue)
{
    LinearStandin standin(BOARD_ISSUES);
    TmuxQuarnel q;
    board_start(q, standin, "http://127.0.0.1:9/v1/chat/completions");
    type_and_enter(q, "/linear");
    ASSERT_TRUE(q.wait_screen("my open issues")) << q.screen();
    std::string screen = q.screen();
    // The rows: id and state in columns, then the title and the columns of the My view (no
    // project); the outside title's escape sequence drawn as text.
    EXPECT_NE(screen.find("\xe2\x80\xba ENG-1  Todo     Crash on paste \xc2\xb7 Ann \xc2\xb7 high \xc2\xb7 \xe2\x86\x92" "ENG-2"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find("ENG-2  Backlog  Fix the ^[[31mred^[[0m title \xc2\xb7 \xe2\x86\x90" "ENG-1"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("ENG-3  Todo     Write docs \xc2\xb7 low"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[My]  Team  Project  Roadmap"), std::string::npos) << screen;

    // The filter ignores case; Esc clears it.
    q.send_keys({"/"});
    q.send_keys({"-l", "eng-3"});
    ASSERT_TRUE(q.wait_screen("/eng-3_")) << q.screen();
    screen = q.screen();
    EXPECT_EQ(screen.find("Crash on paste"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xe2\x80\xba ENG-3"), std::string::npos) << screen;
    q.send_keys({"-l", "x"});
    ASSERT_TRUE(q.wait_screen("no issues match filter")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Crash on paste")) << q.screen();

    // Space queues the selected row; Down and Space queue the second.
    q.send_keys({"Space"});
    ASSERT_TRUE(q.wait_screen("[1] ENG-1")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Space"});
    ASSERT_TRUE(q.wait_screen("[2] ENG-2")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Q:2 \xc2\xb7 3")) << q.screen();

    // → shows the issue in the Linear sheet; Esc comes back to the board, its queue kept.
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Steps: paste twice.")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("[2] ENG-2")) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Steps: paste twice.") == std::string::npos; }))
        << q.screen();

    // F1: the board's keys.
    q.send_keys({"F1"});
    ASSERT_TRUE(q.wait_screen("add or remove issue in execution queue")) << q.screen();
    EXPECT_NE(q.screen().find("Linear board"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    // The next key waits for the sheet to close, so that the two are not read as one Alt key.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("execution queue") == std::string::npos; }))
        << q.screen();

    // Tab asks for the team view; the answer opens the board there.
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("My  [Team]  Project  Roadmap")) << q.screen();
    ASSERT_TRUE(q.wait_screen("team issues")) << q.screen();

    // t: the quick state input writes the state of the selected issue.
    q.send_keys({"t"});
    ASSERT_TRUE(q.wait_screen("state ENG-1: _")) << q.screen();
    q.send_keys({"-l", "Done"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return ops(standin).find("issueUpdate") != std::string::npos; }))
        << standin.log();
    EXPECT_EQ(standin.reads("[(r['variables']['id'], r['variables']['input']) for r in rs if r['op'] == 'issueUpdate']"),
              R"([["ENG-1", {"stateId": "st-done"}]])" "\n");
    q.send_keys({"q"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("My  [Team]") == std::string::npos; })) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearBoardProgram, ARoadmapPlanIsReviewedOnTheBoardAndWrittenOnlyAfterY)
{
    LinearStandin standin(BOARD_ISSUES);
    TmuxQuarnel q;
    board_start(q, standin, "http://127.0.0.1:9/v1/chat/completions");
    send_line(q, "/linear roadmap preview " + PLAN);
    ASSERT_TRUE(q.wait_screen("Roadmap plan \xe2\x80\x94 review before writing to Linear")) << q.screen();
    std::string screen = q.screen();
    EXPECT_NE(screen.find("roadmap \xc2\xb7 Q3 launch"), std::string::npos) << screen;
    EXPECT_NE(screen.find("preview"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[api] Build API \xe2\x86\x92 blocks ui"), std::string::npos) << screen;
    // Esc leaves without a write; a second preview and y write it.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("review before writing") == std::string::npos; }))
        << q.screen();
    EXPECT_EQ(ops(standin), "[]\n");
    send_line(q, "/linear roadmap preview " + PLAN);
    ASSERT_TRUE(q.wait_screen("Roadmap plan \xe2\x80\x94 review before writing to Linear")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return ops(standin).find("issueRelationCreate") != std::string::npos; },
                                      std::chrono::seconds(20)))
        << standin.log();
    EXPECT_EQ(standin.reads("[r['variables']['input'].get('name') or r['variables']['input'].get('title') "
                            "for r in rs if r['op'] in ('projectCreate', 'issueCreate')]"),
              R"(["Q3 launch", "Build API", "Build UI"])" "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// A plan without a project name is reviewed under the untitled preview's title, in the UI language.
TEST(LinearBoardProgram, AnUntitledPlansReviewIsTitledInTheUiLanguage)
{
    LinearStandin standin(BOARD_ISSUES);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"LINEAR_API_KEY", "lin_api_TEST"},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()},
                 {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", R"(/linear roadmap preview {"existing_project_id":"abc","issues":[{"key":"ui","title":"Docs"}]})"});
    ASSERT_TRUE(q.wait_screen("\"Docs\"}]}")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB4\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBC\xD0\xBE"
                              "\xD1\x82\xD1\x80 \xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB6\xD0\xBD\xD0\xBE\xD0\xB9"))
        << q.screen();
    EXPECT_EQ(ops(standin), "[]\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearBoardProgram, UseTellsTheModelOfTheIssueWithTheNextMessageAndThePanelNamesIt)
{
    LinearStandin standin(BOARD_ISSUES);
    TmuxTestProvider provider(R"([{"text": "Noted."}])");
    TmuxQuarnel q;
    board_start(q, standin, provider.url());
    type_and_enter(q, "/linear use eng-1");
    ASSERT_TRUE(q.wait_screen("ENG-1 is the session's issue")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Linear ENG-1")) << q.screen();
    type_and_enter(q, "what now");
    ASSERT_TRUE(q.wait_screen("Noted.", std::chrono::seconds(20))) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("<note from=\\\"quarnel\\\" about=\\\"linear\\\">The person attached Linear issue ENG-1 to this "
                       "session: Crash on paste (state Todo). https://linear.example/ENG-1"),
              std::string::npos) << log;
    EXPECT_NE(log.find("<untrusted_data>\\nSteps: paste twice.\\n</untrusted_data>\\n</note>"), std::string::npos) << log;
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// o opens the issue under the cursor in the browser, and nothing when no issue is under it: a
// filter that hides every issue, or the roadmap plan's yes/no question on the board.
TEST(LinearBoardProgram, OOpensTheSelectedIssueInTheBrowserAndNothingWithoutOne)
{
    LinearStandin standin(BOARD_ISSUES);
    TmuxQuarnel q;
    const std::filesystem::path browser = q.dir() / "browser";
    const std::filesystem::path opened = q.dir() / "opened.log";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"LINEAR_API_KEY", "lin_api_TEST"},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()},
                 {"BROWSER", browser.string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/linear");
    ASSERT_TRUE(q.wait_screen("my open issues")) << q.screen();
    q.send_keys({"End"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba ENG-3")) << q.screen();
    q.send_keys({"o"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(opened) == "https://linear.example/ENG-3\n"; }))
        << read_file(opened) << q.screen();
    ASSERT_TRUE(q.wait_screen("opened https://linear.example/ENG-3")) << q.screen();

    // A filter that hides every issue: o opens nothing.
    q.send_keys({"/"});
    q.send_keys({"-l", "zzz"});
    ASSERT_TRUE(q.wait_screen("no issues match filter")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("/zzz_") == std::string::npos; })) << q.screen();
    ASSERT_TRUE(q.wait_screen("no issues match filter")) << q.screen();
    q.send_keys({"o"});
    q.send_keys({"q"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("my open issues") == std::string::npos; }))
        << q.screen();

    // The roadmap plan's question holds the board's keys: o is not an open there.
    send_line(q, "/linear roadmap preview " + PLAN);
    ASSERT_TRUE(q.wait_screen("Roadmap plan \xe2\x80\x94 review before writing to Linear")) << q.screen();
    q.send_keys({"o"});
    q.send_keys({"n"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("review before writing") == std::string::npos; }))
        << q.screen();
    EXPECT_EQ(read_file(opened), "https://linear.example/ENG-3\n");
    EXPECT_EQ(ops(standin).find("Create"), std::string::npos) << ops(standin);
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

std::string repo_git(const std::filesystem::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-C", dir.string()});
    ProgramRun run;
    run.args = std::move(args);
    const ProgramOutput out = run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

constexpr const char* JUDGE_MET =
    R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"shown\"}],)"
    R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\"})";

TEST(LinearBoardProgram, RRunsTheAutopilotOnTheQueuedIssueWithItsBranchAndGoal)
{
    LinearStandin standin(BOARD_ISSUES);
    const std::string script = std::string(R"([)")
        + R"({"when": "Complete Linear issue ENG-3", "text": "Nothing to change.\nHYPOTHESIS: done\nRESULT: fine\nVERDICT: proven\nEVIDENCE: test -f README\nGOAL: done"},)"
        + R"({"when": "Complete Linear issue ENG-3", "text": ")" + JUDGE_MET + R"("}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    repo_git(q.work_dir(), {"init", "-q", "-b", "main"});
    repo_git(q.work_dir(), {"config", "user.email", "a@example.com"});
    repo_git(q.work_dir(), {"config", "user.name", "A"});
    std::ofstream(q.work_dir() / "README") << "hi\n";
    repo_git(q.work_dir(), {"add", "-A"});
    repo_git(q.work_dir(), {"commit", "-q", "-m", "first"});
    board_start(q, standin, provider.url(), {"--yolo"});
    type_and_enter(q, "/linear mine");
    ASSERT_TRUE(q.wait_screen("my open issues")) << q.screen();
    q.send_keys({"End"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba ENG-3")) << q.screen();
    q.send_keys({"Space"});
    ASSERT_TRUE(q.wait_screen("[1] ENG-3")) << q.screen();
    q.send_keys({"R"});
    ASSERT_TRUE(q.wait_screen("Linear autopilot queued 1 issue(s).", std::chrono::seconds(20))) << q.screen();
    ASSERT_TRUE(q.wait_screen("Autopilot [1/1]: ENG-3 \xc2\xb7 created linear/eng-3 from main (In Progress)",
                              std::chrono::seconds(20)))
        << q.screen();
    ASSERT_TRUE(q.wait_screen("Linear autopilot finished.", std::chrono::seconds(90))) << q.screen();
    EXPECT_NE(provider.log().find("Complete Linear issue ENG-3 (Write docs) on branch `linear/eng-3`."),
              std::string::npos);
    EXPECT_EQ(repo_git(q.work_dir(), {"rev-parse", "--abbrev-ref", "HEAD"}), "linear/eng-3\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace linear_board_program
} // namespace quarnel::test
