// The whole program in a real terminal (tmux) against the scripted provider: the commands that
// start a turn with the harness's framed instruction (`/interview`, `/deep` through its depth
// window) reach the model with that instruction before the person's words, while the transcript
// shows only the command; a research's investigators run within its depth's steps; a template runs
// from the command palette too, and takes a paused goal up again as a typed message does; `/stash`
// puts the prompt aside and brings it back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void commands_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// A research turn's script: the model writes the problem's file, then answers, so the turn ends
// without the harness asking for the file.
std::string deep_script(const std::string& slug)
{
    return R"([{"tool": "write", "args": {"path": ".quarnel/deep/)" + slug +
           R"(.md", "content": "# Notes\n"}}, {"text": "Research notes written."}])";
}

// The person allows the research file's write when the turn asks.
void deep_write_allow(TmuxQuarnel& q)
{
    ASSERT_TRUE(q.wait_screen("? write .quarnel/deep/", 20s)) << q.screen();
    q.send_keys({"-l", "y"});
}

// The research turn's two requests: the framed problem, then the written file's result without
// the harness's note that the file is missing.
void deep_requests_expect(const TmuxTestProvider& provider, const TmuxQuarnel& q, const std::string& slug)
{
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_EQ(requests[1].find("has not been written yet"), std::string::npos) << requests[1];
    EXPECT_EQ(read_file(q.work_dir() / ".quarnel" / "deep" / (slug + ".md")), "# Notes\n");
}

TEST(PromptCommandsProgram, InterviewSendsItsFramedInstructionBeforeTheTopic)
{
    TmuxTestProvider provider(R"([{"text": "First question: which cache?"}])");
    TmuxQuarnel q;
    commands_start(q, provider);
    type_and_enter(q, "/interview the cache layer");
    ASSERT_TRUE(q.wait_screen("First question: which cache?", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    const size_t frame = request.find("[quarnel interview]");
    const size_t closing = request.find("Their own words follow: the topic.]");
    const size_t words = request.find("the cache layer", closing == std::string::npos ? 0 : closing);
    ASSERT_NE(frame, std::string::npos) << request;
    ASSERT_NE(closing, std::string::npos) << request;
    EXPECT_LT(frame, closing);
    EXPECT_NE(words, std::string::npos) << "the person's words follow the instruction: " << request;
    EXPECT_NE(request.find("The person asked you to interview them about the topic below"), std::string::npos);
    EXPECT_TRUE(q.wait_screen("/interview the cache layer")) << q.screen();
    EXPECT_EQ(q.screen().find("[quarnel interview]"), std::string::npos) << "the instruction is the model's alone";
}

TEST(PromptCommandsProgram, DeepAsksTheDepthThenResearchesAtIt)
{
    TmuxTestProvider provider(deep_script("why-the-login-test-flakes"));
    TmuxQuarnel q;
    commands_start(q, provider);
    type_and_enter(q, "/deep why the login test flakes");
    ASSERT_TRUE(q.wait_screen("Standard (Recommended)", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("Choose research & elaboration depth")) << q.screen();
    EXPECT_TRUE(output_lines(provider.log()).empty()) << "nothing goes out before the depth is chosen";
    q.send_keys({"-l", "1"});
    deep_write_allow(q);
    ASSERT_TRUE(q.wait_screen("Research notes written.", 20s)) << q.screen();
    deep_requests_expect(provider, q, "why-the-login-test-flakes");
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].find("[quarnel deep]"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("Depth: Quick"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("The file for this problem: `.quarnel/deep/why-the-login-test-flakes.md`."),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[0].find("why the login test flakes"), std::string::npos);
}

// A research at Standard depth: the investigator the model starts for it runs within 30 steps,
// as its command line (seen by strace) says.
TEST(PromptCommandsProgram, AStandardResearchBoundsItsInvestigatorsToThirtySteps)
{
    TmuxTestProvider provider(R"([{"tool": "task", "args": {"description": "lens", "prompt": "look at the cache",
        "subagent_type": "investigator"}}, {"text": "the lens found it"}, {"text": "Research done."}])");
    TmuxQuarnel q;
    const std::filesystem::path trace = q.dir() / "trace.txt";
    TmuxStart start;
    start.program = program_path("strace");
    start.args = {"-f", "-qq", "-e", "trace=execve", "-v", "-s", "65536", "-o", trace.string(), quarnel_path(),
                  "--model", "test-model@openai"};
    // LeakSanitizer cannot run under ptrace.
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_PERMISSION", "yolo"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 20s)) << q.screen();
    type_and_enter(q, "/deep --standard why the cache misses");
    ASSERT_TRUE(q.wait_screen("Research done.", 60s)) << q.screen();
    std::vector<std::string> children;
    for (const std::string& line : output_lines(read_file(trace)))
        if (line.find("execve(") != std::string::npos && line.find("\"--agent\", \"investigator\"") != std::string::npos)
            children.push_back(line);
    ASSERT_EQ(children.size(), 1u) << read_file(trace);
    EXPECT_NE(children[0].find("\"--max-steps\", \"30\""), std::string::npos) << children[0];
}

// Esc on the depth question starts nothing and gives the command back as typed: Enter asks for the
// depth again, and the problem never goes out as a message of its own.
TEST(PromptCommandsProgram, EscOnTheDepthQuestionGivesTheCommandBack)
{
    TmuxTestProvider provider(deep_script("why-the-login-test-flakes"));
    TmuxQuarnel q;
    commands_start(q, provider);
    type_and_enter(q, "/deep why the login test flakes");
    ASSERT_TRUE(q.wait_screen("Choose research & elaboration depth", 10s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return q.screen().find("Choose research & elaboration depth") == std::string::npos;
    }, 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("/deep why the login test flakes", 5s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Choose research & elaboration depth", 10s)) << q.screen();
    EXPECT_TRUE(output_lines(provider.log()).empty()) << provider.log();
    q.send_keys({"-l", "1"});
    deep_write_allow(q);
    ASSERT_TRUE(q.wait_screen("Research notes written.", 20s)) << q.screen();
    deep_requests_expect(provider, q, "why-the-login-test-flakes");
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].find("[quarnel deep]"), std::string::npos) << requests[0];
}

// The person's own `deep` template stands for the built-in research prompt; the depth and the
// file lines still follow it.
TEST(PromptCommandsProgram, ThePersonsDeepTemplateLeadsTheResearch)
{
    TmuxTestProvider provider(deep_script("why-the-build-is-slow"));
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir() / "prompts");
    std::ofstream(q.config_dir() / "prompts" / "deep.md") << "Study the problem my way: one lens at a time.\n";
    commands_start(q, provider);
    type_and_enter(q, "/deep --quick why the build is slow");
    deep_write_allow(q);
    ASSERT_TRUE(q.wait_screen("Research notes written.", 20s)) << q.screen();
    deep_requests_expect(provider, q, "why-the-build-is-slow");
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_FALSE(requests.empty());
    const std::string& request = requests[0];
    const size_t own = request.find("Study the problem my way: one lens at a time.");
    const size_t depth = request.find("Depth: Quick");
    ASSERT_NE(own, std::string::npos) << request;
    ASSERT_NE(depth, std::string::npos) << request;
    EXPECT_LT(own, depth);
    EXPECT_EQ(request.find("Deep research on the problem below"), std::string::npos) << request;
    EXPECT_NE(request.find("The file for this problem: `.quarnel/deep/why-the-build-is-slow.md`."), std::string::npos)
        << request;
}

// A Markdown file of the configuration directory's `prompts` folder is a command of its name: its
// text, with the person's words put in, is the message; a file of another kind is none.
TEST(PromptCommandsProgram, APromptTemplateFileIsACommandOfItsName)
{
    TmuxTestProvider provider(R"([{"text": "Hello said."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir() / "prompts");
    std::ofstream(q.config_dir() / "prompts" / "greet.md") << "Say hello to $1 kindly.";
    std::ofstream(q.config_dir() / "prompts" / "other.txt") << "not a template";
    commands_start(q, provider);
    type_and_enter(q, "/greet Bob");
    ASSERT_TRUE(q.wait_screen("Hello said.", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("Say hello to Bob kindly."), std::string::npos) << provider.log();
    type_and_enter(q, "/other words");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("/other") != std::string::npos; }, 10s));
    EXPECT_EQ(provider.log().find("not a template"), std::string::npos) << provider.log();
}

// A template's message is the person's message: it takes a goal they paused up again.
TEST(PromptCommandsProgram, APromptTemplateResumesAPausedGoal)
{
    TmuxTestProvider provider(R"([{"text": "First goal turn.\nRESULT: not yet", "hold": "first"},)"
                              R"( {"text": "Hello said."}, {"text": "More goal work.\nRESULT: not yet"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir() / "prompts");
    std::ofstream(q.config_dir() / "prompts" / "greet.md") << "Say hello to $1 kindly.";
    commands_start(q, provider);
    type_and_enter(q, "/goal --check \"false\" make it so");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !provider.log().empty(); }, 20s)) << q.screen();
    type_and_enter(q, "/goal pause");
    ASSERT_TRUE(q.wait_screen("goal paused: the turn under way ends", 10s)) << q.screen();
    provider.release("first");
    // Typed once the paused turn has ended, its check included: a message typed while it runs waits
    // in the queue instead.
    ASSERT_TRUE(q.wait_screen("goal paused \xE2\x80\x94 paused by /goal pause", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x94\x97 test-model \xC2\xB7 input", 20s)) << q.screen();
    type_and_enter(q, "/greet Bob");
    ASSERT_TRUE(q.wait_screen("goal resumed by your message", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Hello said.", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("Say hello to Bob kindly."), std::string::npos) << provider.log();
}

// The command palette (Ctrl+P) lists the person's template beside the built-ins, and choosing it
// runs it as the typed command would.
TEST(PromptCommandsProgram, ThePaletteListsAPromptTemplateAndRunsIt)
{
    TmuxTestProvider provider(R"([{"text": "Hello said."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir() / "prompts");
    std::ofstream(q.config_dir() / "prompts" / "greet.md") << "Say hello to everyone kindly.";
    commands_start(q, provider);
    q.send_keys({"C-p"});
    ASSERT_TRUE(q.wait_screen("commands and keys")) << q.screen();
    q.send_keys({"-l", "greet"});
    ASSERT_TRUE(q.wait_screen("/greet")) << "the template is a row of the palette: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Hello said.", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("Say hello to everyone kindly."), std::string::npos) << provider.log();
}

TEST(PromptCommandsProgram, StashPutsThePromptAsideAndBringsItBack)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    commands_start(q, provider);
    type_and_enter(q, "/stash words kept for later");
    ASSERT_TRUE(q.wait_screen("stash \xC2\xB7 words kept for later", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("Alt+S back")) << q.screen();
    type_and_enter(q, "/stash");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Alt+S back") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("words kept for later")) << "the words are back on the input line: " << q.screen();
    EXPECT_TRUE(output_lines(provider.log()).empty()) << "nothing was sent";
}

// Alt+S with nothing typed and nothing aside says so for a moment below the input line; the
// transcript keeps nothing of it.
TEST(PromptCommandsProgram, NothingToPutAsideIsAShortNoticeBelowTheInput)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    commands_start(q, provider);
    q.send_keys({"M-s"});
    std::optional<size_t> notice;
    std::optional<size_t> input;
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> lines = q.screen_lines();
        notice.reset();
        input.reset();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("nothing to put aside") != std::string::npos)
                notice = i;
            if (lines[i].starts_with("\xe2\x80\xba"))
                input = i;
        }
        return notice.has_value();
    }, 10s)) << q.screen();
    ASSERT_TRUE(notice && input) << q.screen();
    EXPECT_GT(*notice, *input) << "the notice stands below the input line, not in the transcript: " << q.screen();
}

// `/todo` edits the session's own todo list (the one the todo tool reads), and `/goal` answers
// from the goal slot.
TEST(PromptCommandsProgram, TodoAndGoalAnswerOnTheScreen)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    commands_start(q, provider);
    type_and_enter(q, "/todo add write the parser");
    ASSERT_TRUE(q.wait_screen("todo: 0/1 done", 10s)) << q.screen();
    type_and_enter(q, "/todo done 1");
    ASSERT_TRUE(q.wait_screen("todo: 1/1 done", 10s)) << q.screen();
    type_and_enter(q, "/todo done 9");
    ASSERT_TRUE(q.wait_screen("`/todo add TEXT`", 10s)) << q.screen();
    type_and_enter(q, "/goal pause");
    ASSERT_TRUE(q.wait_screen("goal: there is no goal", 10s)) << q.screen();
    type_and_enter(q, "/goal limit 90m");
    ASSERT_TRUE(q.wait_screen("goal limits: 1 h 30 min", 10s)) << q.screen();
    EXPECT_TRUE(output_lines(provider.log()).empty()) << "nothing was sent";
}

} // namespace
} // namespace quarnel::test
