#include "app/session_texts.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "agent/run/todo_clock.h"
#include "app/stream_state.h"

using namespace quarnel;
using namespace quarnel::app;
using render::TranscriptItemKind;

namespace {

void log(AppState& state, TranscriptItemKind kind, std::string text)
{
    state.output_log.items.push_back({kind, std::move(text)});
}

agent::TodoStep step(uint32_t id, std::string text, agent::TodoState todo, std::vector<uint32_t> after = {})
{
    agent::TodoStep s;
    s.id = id;
    s.text = std::move(text);
    s.state = todo;
    s.after = std::move(after);
    return s;
}

void plan(AppState& state, std::vector<agent::TodoStep> steps)
{
    state.todo_list = std::make_shared<agent::TodoList>();
    state.todo_list->steps = std::move(steps);
}

RecentCommand command(std::string summary, std::optional<std::pair<bool, std::string>> result)
{
    RecentCommand c;
    c.summary = std::move(summary);
    c.result = std::move(result);
    return c;
}

} // namespace

TEST(SessionStepsText, TellsTheGoalThePlanAndTheFirstRequest)
{
    using S = agent::TodoState;
    struct Case {
        const char* name;
        bool goal;
        std::vector<agent::TodoStep> steps;
        std::vector<std::string> prompts;
        std::string text;
    };
    const Case cases[] = {
        {"nothing at all", false, {}, {}, ""},
        {"one open step", false, {step(1, "write it", S::Todo)}, {}, "plan: 0 of 1 step done\nnext: write it\n"},
        {"a waiting step is passed over",
         false,
         {step(1, "build", S::Todo, {3}), step(2, "test", S::Todo), step(3, "fetch", S::Doing)},
         {},
         "plan: 0 of 3 steps done\nnow: fetch\nnext: test\n"},
        {"a step whose wait is done is ready",
         false,
         {step(1, "fetch", S::Done), step(2, "build", S::Todo, {1}), step(3, "stuck", S::Blocked)},
         {},
         "plan: 1 of 3 steps done\nnext: build\n"},
        {"goal and the oldest request, with no line feed after it",
         true,
         {},
         {"fix the parser", "and the lexer"},
         "goal: ship the parser\nfirst request: fix the parser"},
    };
    for (const Case& c : cases) {
        AppState state;
        if (c.goal) {
            state.goal_state.active.emplace();
            state.goal_state.active->text = "ship the parser";
        }
        if (!c.steps.empty())
            plan(state, c.steps);
        for (const std::string& prompt : c.prompts)
            log(state, TranscriptItemKind::Prompt, prompt);
        log(state, TranscriptItemKind::Answer, "an answer is not a request");
        EXPECT_EQ(session_steps_text(state), c.text) << c.name;
    }
}

TEST(SessionStepsText, TheFirstRequestIsCutAtACharacterBoundary)
{
    AppState state;
    std::string request = std::string(1, 'a');
    while (request.size() < 400)
        request += "\xC3\xA9"; // 1 + 2k bytes: byte 300 is inside a character
    log(state, TranscriptItemKind::Prompt, request);
    const std::string text = session_steps_text(state);
    const std::string kept = text.substr(std::string("first request: ").size());
    EXPECT_EQ(kept, request.substr(0, 299));
}

TEST(FirstTextLineCut, TakesTheFirstLineWithWordsWithinTheBudget)
{
    struct Case {
        std::string text;
        size_t budget;
        std::string line;
    };
    const Case cases[] = {
        {"\n  \r\n  fix it  \r\nmore", 250, "fix it"},
        {"abc\xC3\xA9", 4, "abc"},
        {"abc\xC3\xA9", 5, "abc\xC3\xA9"},
        {" \n\t\n", 250, ""},
        {"", 250, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_text_line_cut(c.text, c.budget), c.line) << c.text;
}

TEST(AgentStateSummary, StateLineFollowsTheNewestAnswerCallOrFailure)
{
    using K = TranscriptItemKind;
    struct Case {
        const char* name;
        std::vector<std::pair<K, std::string>> after;
        uint8_t running;
        std::string state_line;
    };
    const Case cases[] = {
        {"answered", {{K::ToolCall, "read a.c"}, {K::Answer, "done"}}, 0, "state: finished\n"},
        {"asked back, blanks after the mark",
         {{K::Answer, "which one?  \n"}},
         0,
         "state: finished, its answer ends with a question to the person\n"},
        {"a failure after the answer", {{K::Answer, "done"}, {K::ToolError, "no such file"}}, 0,
         "state: stopped without an answer\n"},
        {"nothing after the request", {}, 0, "state: stopped without an answer\n"},
        {"outputs do not count", {{K::Answer, "done"}, {K::ToolOutput, "x"}, {K::Diff, "y"}}, 0, "state: finished\n"},
        {"still running", {{K::Answer, "done"}}, 1, "state: the agent is still working\n"},
    };
    for (const Case& c : cases) {
        AppState state;
        log(state, K::Prompt, "an earlier request");
        log(state, K::Answer, "an earlier answer");
        log(state, K::Prompt, "fix it");
        for (const auto& [kind, text] : c.after)
            log(state, kind, text);
        state.turn_running = c.running;
        const std::string summary = agent_state_summary(state);
        EXPECT_TRUE(summary.starts_with(c.state_line)) << c.name << "\n" << summary;
    }
}

TEST(AgentStateSummary, WholeSummaryWithCommandsRequestAndEdits)
{
    using K = TranscriptItemKind;
    AppState state;
    log(state, K::ToolCall, "edit before.c"); // before the request: not counted
    log(state, K::Prompt, "\n  make the tests pass  \nplease");
    for (int i = 0; i < 10; ++i)
        log(state, K::ToolCall, "edit src/f" + std::to_string(i) + ".c  extra words");
    log(state, K::ToolCall, "edit src/f0.c");
    log(state, K::ToolCall, "edit "); // names nothing
    log(state, K::ToolCall, "write out.txt");
    log(state, K::ToolError, "exit code 2");
    log(state, K::Answer, "All green.");
    for (int i = 1; i <= 5; ++i)
        state.stream->recent_commands.push_back(command("old " + std::to_string(i), std::pair{true, ""}));
    state.stream->recent_commands.push_back(command("make", std::pair{true, ""}));
    state.stream->recent_commands.push_back(command("make test", std::pair{false, "exit code 2"}));
    state.stream->recent_commands.push_back(command("make check", std::pair{true, "12 passed"}));
    state.stream->recent_commands.push_back(command("sleep 100", std::nullopt));
    EXPECT_EQ(agent_state_summary(state),
              "state: finished\n"
              "calls: 13, failed: 1\n"
              "commands, oldest first:\n"
              "- old 5 \xE2\x86\x92 ok\n"
              "- make \xE2\x86\x92 ok\n"
              "- make test \xE2\x86\x92 failed: exit code 2\n"
              "- make check \xE2\x86\x92 ok: 12 passed\n"
              "- sleep 100 \xE2\x86\x92 not back yet\n"
              "request: make the tests pass\n"
              "edited: src/f0.c, src/f1.c, src/f2.c, src/f3.c, src/f4.c, src/f5.c, src/f6.c, src/f7.c "
              "and 3 more\n");
}

TEST(AgentStateSummary, SecretLinesOfCommandResultsAreRedacted)
{
    AppState state;
    log(state, TranscriptItemKind::Prompt, "show the env");
    log(state, TranscriptItemKind::Answer, "Done.");
    const std::string key = "sk-ant-" + std::string(24, 'a') + "Zx9";
    state.stream->recent_commands.push_back(command("env", std::pair{true, "ANTHROPIC_API_KEY=" + key}));
    state.stream->recent_commands.push_back(command("ls", std::pair{true, "README.md"}));
    const std::string summary = agent_state_summary(state);
    EXPECT_EQ(summary.find(key), std::string::npos) << summary;
    EXPECT_NE(summary.find("[redacted]\n- ls \xE2\x86\x92 ok: README.md\n"), std::string::npos) << summary;
}

TEST(AgentStateSummary, EmptyWithoutAMessageOfThePerson)
{
    AppState state;
    log(state, TranscriptItemKind::Answer, "hello");
    EXPECT_EQ(agent_state_summary(state), "");
}

TEST(ConversationExcerpt, PrefixesKindsAndCutsEachText)
{
    using K = TranscriptItemKind;
    AppState state;
    EXPECT_EQ(conversation_excerpt(state.output_log), "");
    log(state, K::Prompt, "  fix the parser  ");
    log(state, K::Thinking, "passed over");
    log(state, K::ToolCall, "read parser.c");
    log(state, K::ToolOutput, "passed over");
    log(state, K::ToolError, std::string(200, 'e'));
    log(state, K::LetterOut, "send_message to bob");
    log(state, K::Answer, "Fixed.");
    EXPECT_EQ(conversation_excerpt(state.output_log), "person: fix the parser\n"
                                                      "call: read parser.c\n"
                                                      "failed: " +
                                                          std::string(160, 'e') +
                                                          "\n"
                                                          "call: send_message to bob\n"
                                                          "agent: Fixed.\n");
}

TEST(ConversationExcerpt, KeepsMoreOfTheNewestAnswerAndStopsPastTheBudget)
{
    using K = TranscriptItemKind;
    const std::string answer = std::string(4'000, 'a') + std::string(1'000, 'z');
    AppState state;
    log(state, K::Prompt, "never reached");
    for (int i = 0; i < 7; ++i)
        log(state, K::Answer, answer);
    const std::string excerpt = conversation_excerpt(state.output_log);
    // 1,200 + 5 × 400 = 3,200 bytes: the sixth answer crosses 2,999 and the walk stops.
    const std::string older = "agent: " + std::string(400, 'z') + "\n";
    const std::string newest = "agent: " + std::string(200, 'a') + std::string(1'000, 'z') + "\n";
    EXPECT_EQ(excerpt, older + older + older + older + older + newest);

    AppState moved;
    log(moved, K::Answer, answer);
    log(moved, K::Prompt, "and now?");
    EXPECT_EQ(conversation_excerpt(moved.output_log), "agent: " + std::string(400, 'z') + "\nperson: and now?\n");
}

TEST(ConversationExcerpt, TwelveNewestEntriesAndCharactersNeverSplit)
{
    using K = TranscriptItemKind;
    AppState state;
    for (int i = 1; i <= 13; ++i)
        log(state, K::ToolCall, "call " + std::to_string(i));
    const std::string excerpt = conversation_excerpt(state.output_log);
    EXPECT_EQ(excerpt.find("call: call 1\n"), std::string::npos);
    EXPECT_TRUE(excerpt.starts_with("call: call 2\n")) << excerpt;
    EXPECT_TRUE(excerpt.ends_with("call: call 13\n")) << excerpt;

    AppState wide;
    log(wide, K::Prompt, std::string(399, 'p') + "\xC3\xA9" + "tail");
    EXPECT_EQ(conversation_excerpt(wide.output_log), "person: " + std::string(399, 'p') + "\n");
}
