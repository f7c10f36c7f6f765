// Subagents in the terminal UI, the whole program in tmux against the scripted provider: the
// model's `task` call runs a child of the program through the session's runner, and its answer
// comes back to the model under its outcome line while the transcript shows the call; `/agents`
// lists a running one with its model and its latest step.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The provider's answers in order: the parent's `task` call, the child's answer, the parent's
// last answer.
constexpr const char* TASK_SCRIPT =
    R"([{"tool": "task", "args": {"description": "probe", "prompt": "say hi"}},)"
    R"( {"text": "hi from the child\n<outcome kind=\"ready\"/>"},)"
    R"( {"text": "all done"}])";

TEST(TaskProgram, ATaskCallRunsASubagentAndItsAnswerReachesTheModel)
{
    TmuxTestProvider provider(TASK_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"delegate it"});
    ASSERT_TRUE(q.wait_screen("delegate it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("all done", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    // The call's head line names the tool and its description, and its outcome follows it.
    EXPECT_NE(screen.find("\xe2\x9c\x93 task probe"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xe2\x86\xb3 probe"), std::string::npos) << screen;
    // Three requests: the parent's, the child's (its prompt as given), the parent's again with
    // the child's answer under its outcome line.
    const std::string log = provider.log();
    EXPECT_NE(log.find("say hi"), std::string::npos) << log;
    EXPECT_NE(log.find("[outcome: ready]\\nhi from the child"), std::string::npos) << log;
}

// The model and effort of each child's request, one line each: the children's requests are the
// ones without the person's words.
std::string children(const std::string& log)
{
    const ProgramOutput read = run_python("import json, sys\n"
                                          "for l in sys.stdin:\n"
                                          "    if l.strip() and 'say hi' in l and 'delegate' not in l:\n"
                                          "        b = json.loads(l)['body']\n"
                                          "        print(b.get('model'), b.get('reasoning_effort'))\n",
                                          log);
    return read.out + read.err;
}

// The subagent runs on the session's model and effort as the person left them: an `/effort` and
// a `/model` between turns reach the next `task` call's child.
TEST(TaskProgram, ASubagentTakesTheEffortAndModelSetSinceTheStart)
{
    constexpr const char* ROUND = R"({"tool": "task", "args": {"description": "probe", "prompt": "say hi"}},)"
                                  R"( {"text": "hi from the child\n<outcome kind=\"ready\"/>"},)";
    TmuxTestProvider provider(std::string("[") + ROUND + R"( {"text": "first done"},)" + ROUND +
                              R"( {"text": "second done"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 160;
    start.rows = 40;
    start.args = {"--model", "gpt-5.4@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    q.send_keys({"-l", "/effort low"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("effort: low")) << q.screen();
    q.send_keys({"-l", "delegate it"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first done", 30s)) << q.screen();
    EXPECT_EQ(children(provider.log()), "gpt-5.4 low\n");
    q.send_keys({"-l", "/model gpt-5.5@openai"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("gpt-5.5@openai \xC2\xB7 ready")) << q.screen();
    q.send_keys({"-l", "delegate again"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second done", 30s)) << q.screen();
    EXPECT_NE(children(provider.log()).find("\ngpt-5.5 "), std::string::npos) << children(provider.log());
}

// A background subagent that ended while no turn could tell it leaves its answer waiting for the
// model; `/new` starts a conversation that is not told what the old one's subagent answered.
TEST(TaskProgram, ANewConversationIsNotToldTheOldBackgroundAnswer)
{
    // The child's request alone holds the prompt's quotes as plain JSON escapes: in the parent's
    // request they stand escaped twice, inside the call's arguments.
    TmuxTestProvider provider(
        R"([{"text": "Delegating.", "tool": "task", "args": {"description": "aside", "prompt": "say \"zz\"", "background": true}},)"
        R"( {"text": "It goes on."},)"
        R"( {"text": "OLD-ANSWER-42\n<outcome kind=\"ready\"/>", "when": "say \"zz\""},)"
        R"( {"text": "Fresh answer."}])");
    TmuxQuarnel q;
    // Nothing starts a turn by itself: the ended subagent's answer waits for the next request.
    std::ofstream(q.config_dir() / "settings.toml") << "autonomy = \"off\"\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "delegate it");
    ASSERT_TRUE(q.wait_screen("It goes on.", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("subagent 1 (aside) finished in the background", 30s)) << q.screen();

    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh", 15s)) << q.screen();
    type_and_enter(q, "hello again");
    ASSERT_TRUE(q.wait_screen("Fresh answer.", 30s)) << q.screen();
    const std::vector<std::string> asked = wait_last_user_messages(provider, 4);
    ASSERT_FALSE(asked.empty());
    const std::string log = provider.log();
    const std::string last = log.substr(log.rfind('\n', log.size() - 2));
    EXPECT_NE(last.find("hello again"), std::string::npos) << last;
    EXPECT_EQ(last.find("OLD-ANSWER-42"), std::string::npos) << last;
}

// `/agents` lists a running subagent with the model it runs on and its latest step under its line.
TEST(TaskProgram, TheAgentsListShowsARunningSubagentsLatestStep)
{
    TmuxTestProvider provider(
        R"([{"text": "Delegating.", "tool": "task", "args": {"description": "aside", "prompt": "look at \"notes\"", "background": true}},)"
        R"( {"text": "It goes on."},)"
        R"( {"tool": "read", "args": {"path": "notes.txt"}, "when": "look at \"notes\""},)"
        R"( {"text": "notes read\n<outcome kind=\"ready\"/>", "when": "look at \"notes\"", "hold": "child"},)"
        R"( {"text": "spare"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "autonomy = \"off\"\n";
    std::ofstream(q.work_dir() / "notes.txt") << "some notes\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "delegate it");
    ASSERT_TRUE(q.wait_screen("It goes on.", 30s)) << q.screen();
    // The child has read the file and waits on its next answer.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("some notes") != std::string::npos; }, 30s))
        << q.screen();
    type_and_enter(q, "/agents");
    ASSERT_TRUE(q.wait_screen("the subagents of this session", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen(" 1 \xE2\x97\x90 aside", 10s)) << q.screen();
    // The model its child runs on follows its label.
    EXPECT_TRUE(q.wait_screen(" 1 \xE2\x97\x90 aside \xC2\xB7 test-model \xC2\xB7 ", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("      \xE2\x80\xB9 ", 10s)) << "its latest step under its line: " << q.screen();
    q.send_keys({"Escape"});
    provider.release("child");
    ASSERT_TRUE(q.wait_screen("subagent 1 (aside) finished in the background", 30s)) << q.screen();
}

// A finished subagent's rate is its output over the whole seconds it ran: a child whose answer
// came after more than a second shows the output tokens of its one request divided by the
// seconds its line shows.
TEST(TaskProgram, AFinishedSubagentsRateCountsTheWholeSecondsItRan)
{
    TmuxTestProvider provider(
        R"([{"tool": "task", "args": {"description": "probe", "prompt": "say hi"}},)"
        R"( {"text": "hi from the child\n<outcome kind=\"ready\"/>", "delay": 1.3},)"
        R"( {"text": "all done"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "delegate it");
    ASSERT_TRUE(q.wait_screen("all done", 30s)) << q.screen();
    type_and_enter(q, "/agents");
    ASSERT_TRUE(q.wait_screen(" 1 \xE2\x97\x8F probe \xC2\xB7 ", 15s)) << q.screen();
    std::smatch found;
    const std::string screen = q.screen();
    const std::regex line(" 1 \xE2\x97\x8F probe \xC2\xB7 (?:test-model \xC2\xB7 )?([0-9]+)s \xC2\xB7 1 step "
                          "\xC2\xB7 17 tok \xC2\xB7 ([0-9]+) tps");
    ASSERT_TRUE(std::regex_search(screen, found, line)) << screen;
    const int seconds = std::stoi(found[1].str());
    ASSERT_GE(seconds, 1) << screen;
    // The provider's every answer counts 5 output tokens.
    EXPECT_EQ(std::stoi(found[2].str()), 5 / seconds) << screen;
}

} // namespace
} // namespace quarnel::test
