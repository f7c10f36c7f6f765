// The model's todo list through the built program: `quarnel -p` against a scripted provider.
// The `todo` call's reply and its refusal reach the model as tool results; a continued session
// shows the model its stored list once, and "continue" brings the reminder of the open steps.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::ProgramOutput;

struct TodoHome : quarnel::test::OneshotHome {
    TodoHome()
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}},
                                                  {"QUARNEL_SHELL"}, true}) {}

    ProgramOutput run(const AnswerHost& host, std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--model", "test-model@openai", "--url", host.url("/v1/chat/completions")});
        return quarnel(args);
    }
};

// The tool results the requests carried, in order.
std::vector<std::string> todo_tool_results(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(
        host, "for x in m:\n"
              "    if x['role'] == 'tool':\n"
              "        print(x['content'] if isinstance(x['content'], str) else ''.join(p.get('text', '') for p in x['content']))");
}

// Each request's last user message, as Python writes it (line feeds shown as \n).
std::vector<std::string> todo_last_user_text(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(
        host, "u = [x for x in m if x['role'] == 'user'][-1]\n"
              "c = u['content'] if isinstance(u['content'], str) else '\\n'.join(p.get('text', '') for p in u['content'])\n"
              "print(repr(c))");
}

TEST(OneshotTodo, TheModelsListIsAppliedRefusedAndRemindedOfOnContinue)
{
    TodoHome home;
    AnswerHost first(std::vector<HostAnswer>{
        oneshot_chat_calls({{"todo", R"({"items":[{"text":"read the code","state":"doing"},{"text":"write the fix"}]})"}}),
        oneshot_chat_calls({{"todo", R"({"items":[{"id":1},{"id":7}]})"}}), oneshot_chat_text("working on it")});
    const ProgramOutput run = home.run(first, {"-p", "fix the parser"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = todo_tool_results(first);
    ASSERT_GE(results.size(), 2u) << run.out;
    EXPECT_EQ(results[0], "ok: 2 steps, doing #1 \u00abread the code\u00bb; the new steps are #1, #2");
    EXPECT_EQ(results.back(), "step 2: there is no #7 in the list; a new step needs its text (existing: #1, #2)")
        << "a refusal goes back to the model and leaves the list";

    AnswerHost second(std::vector<HostAnswer>{oneshot_chat_text("going on")});
    const ProgramOutput resumed = home.run(second, {"-c", "-p", "continue"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    const std::vector<std::string> opening = todo_last_user_text(second);
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_NE(opening[0].find("<todo>The list of steps as it stands:\\n#1 [>] read the code\\n#2 [ ] write the fix\\n</todo>"),
              std::string::npos)
        << opening[0];
    EXPECT_NE(opening[0].find("<todo>The turn ended with 2 steps of your list open:"), std::string::npos) << opening[0];
}

// A new list the model sends over a finished one and that is refused leaves the finished list:
// the next call finds its steps, and so does a continued session.
TEST(OneshotTodo, ARefusedListOverAFinishedOneLeavesIt)
{
    TodoHome home;
    AnswerHost first(std::vector<HostAnswer>{
        oneshot_chat_calls({{"todo", R"({"items":[{"text":"write the parser","state":"done"},{"text":"test it","state":"done"}]})"}}),
        oneshot_chat_calls({{"todo", R"({"items":[{"text":"ship it","after":[9]}]})"}}),
        oneshot_chat_calls({{"todo", R"({"items":[{"id":1,"state":"done"},{"id":2,"state":"done"}]})"}}),
        oneshot_chat_text("done")});
    const ProgramOutput run = home.run(first, {"-p", "finish it"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = todo_tool_results(first);
    ASSERT_GE(results.size(), 3u) << run.out;
    EXPECT_EQ(results[1], "#1 is after #9, and the list has no #9 (existing: #1)");
    EXPECT_EQ(results[2], "ok: 2 steps, all done") << "the finished steps are still there";

    AnswerHost second(std::vector<HostAnswer>{oneshot_chat_text("going on")});
    const ProgramOutput resumed = home.run(second, {"-c", "-p", "what is left?"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    const std::vector<std::string> opening = todo_last_user_text(second);
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_NE(opening[0].find("#1 [x] write the parser\\n#2 [x] test it"), std::string::npos) << opening[0];
}

// Each word the model may give for a state names it, whatever its letter case and spelling of
// the joint: the step is set as asked and the list is taken.
TEST(OneshotTodo, EveryWordForAStateIsTaken)
{
    TodoHome home;
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"todo", R"({"items":[{"text":"read the code","state":"in-progress"},{"text":"write the fix"}]})"}}),
        oneshot_chat_calls({{"todo", R"({"items":[{"id":1,"state":"Completed"},{"id":2,"state":" In_Progress "}]})"}}),
        oneshot_chat_text("working on it")});
    const ProgramOutput run = home.run(host, {"-p", "fix the parser"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = todo_tool_results(host);
    ASSERT_GE(results.size(), 2u) << run.out;
    EXPECT_EQ(results[0], "ok: 2 steps, doing #1 \u00abread the code\u00bb; the new steps are #1, #2");
    EXPECT_NE(std::find(results.begin() + 1, results.end(), "ok: 2 steps, 1 done, doing #2 \u00abwrite the fix\u00bb"),
              results.end())
        << testing::PrintToString(results);
}

} // namespace
