/*
 * Checks how subagent entries in the frame follow their task calls: a start event registers an
 * entry, nested progress updates it, and the call's completion or a background end closes it.
 * Several tests send events through stream_event_apply after stream_turn_begin, then read the
 * entries, the transcript and the crew registry; others call the register, crew and completion
 * functions directly. The id of the task call ties it all together, since nested events, registry
 * records and completions find their entry by it. Times are passed in as arguments, so durations
 * can be compared exactly.
 */
#include "transcript/subagents.h"

#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "app/stream_state.h"
#include "console/width.h"
#include "session/task/crew.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/crew_lines.h"
#include "transcript/stream_apply.h"
#include "app/subagent_state.h"

namespace quarnel::transcript {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// In the raw string the \n stays a JSON escape, so the line feed appears only once the arguments
// are parsed. The entry then keeps just the first line, "map the code".
const std::string TASK_ARGS = R"({"subagent_type":"explore","description":"map the code\nsecond line","prompt":"look"})";

// Picks the event type by flag: true gives answer text, false gives thinking. Crew lines treat the
// two as different kinds and do not join them.
agent::ProgressEvent nested_text(bool answer, std::string text)
{
    if (answer)
        return agent::ProgressText{std::move(text)};
    return agent::ProgressThinking{std::move(text)};
}

// Wraps a child's event the way it arrives in the parent's stream; the id has to be that of the
// task call for the event to reach its entry.
session::TurnStreamUpdate nested(std::string id, agent::ProgressEvent inner)
{
    session::TurnStreamUpdate update;
    update.kind = session::TURN_STREAM_NESTED;
    update.progress = agent::ProgressEvent(agent::ProgressNested(std::move(id), std::move(inner)));
    return update;
}

// Builds a result that reads like a background handover without touching the registry, to show
// that the wording alone does not keep an entry running.
std::string background_output(std::string_view label)
{
    return "subagent " + std::string(label) + std::string(session::TEXT_KEEPS_WORKING);
}

TEST(Subagents, ATaskCallRegistersItsEntryAndItsEndFinishesIt)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("t1", "task", TASK_ARGS), now);
    ASSERT_EQ(state.frame->subagents.size(), 1u);
    // The reference is read only until the next event is applied; later checks index the list
    // again, so none depends on it surviving an update.
    const app::SubagentEntry& entry = state.frame->subagents[0];
    EXPECT_EQ(entry.name, "t1");
    EXPECT_EQ(entry.kind, "explore");
    EXPECT_EQ(entry.description, "map the code");
    EXPECT_EQ(entry.prompt, "look");
    EXPECT_EQ(entry.state, 0);
    // The 100 input tokens are counted twice on purpose: in the parent's turn usage at once, and
    // in the outcome recorded when the call ends.
    stream_event_apply(state, nested("t1", agent::ProgressStepEnd{ai::Usage{.input = 100, .output = 20}, {}}), now);
    EXPECT_EQ(state.frame->subagents[0].steps, 1u);
    EXPECT_EQ(state.stream->turn_usage.input, 100u) << "the subagent's usage is the parent turn's too";
    // Ending at now + 2s against a start at now makes ran_for exactly 2s, with no sleeping.
    stream_event_apply(state, stream_tool_done("t1", "task", "all mapped"), now + 2s);
    EXPECT_EQ(state.frame->subagents[0].state, 2);
    EXPECT_EQ(state.frame->subagents[0].answer, "all mapped");
    ASSERT_TRUE(state.frame->subagents[0].ran_for);
    EXPECT_EQ(*state.frame->subagents[0].ran_for, 2s);
    ASSERT_EQ(state.subagents->outcomes.size(), 1u);
    EXPECT_EQ(state.subagents->outcomes[0].task_id, "t1");
    EXPECT_EQ(state.subagents->outcomes[0].input, 100u);
}

TEST(Subagents, AFullListDropsOnlyAnEndedEntryAndNumbersStay)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    // Registers t0 to t63; t64 then makes 65 entries, one more than 64, because running entries
    // are not dropped to make room.
    for (int i = 0; i < 64; ++i)
        subagent_register(state, "t" + std::to_string(i), "{}", now);
    subagent_register(state, "t64", "{}", now);
    EXPECT_EQ(state.frame->subagents.size(), 65u) << "every entry still runs: none goes";
    // Ending t3 by hand makes it the only entry that may go. Registering t65 then removes one and
    // adds one, so the size stays 65.
    state.frame->subagents[3].state = 2;
    EXPECT_EQ(subagent_number(state, "t10"), 11u);
    subagent_register(state, "t65", "{}", now);
    EXPECT_EQ(state.frame->subagents.size(), 65u);
    EXPECT_EQ(subagent_find(state.frame->subagents, "t3"), nullptr);
    EXPECT_EQ(subagent_number(state, "t10"), 11u) << "numbers never change when old entries go";
    // The number follows the order of registration, not the index: t65 is the 66th registered, yet
    // it now sits at index 64.
    EXPECT_EQ(subagent_number(state, "t65"), 66u);
}

TEST(Subagents, CrewLinesJoinDeltasOfOneKindAndStopGrowing)
{
    std::vector<app::SubagentEntry> list(1);
    list[0].name = "t1";
    // "plan" and "ning" are both thinking, so they grow one line. The answer text that follows
    // opens a new line under its own mark, its inner line feed splits it in two, and the final
    // line feed leaves no blank line.
    crew_apply(list, "t1", nested_text(false, "plan"));
    crew_apply(list, "t1", nested_text(false, "ning"));
    // The returned text is the entry's last line after the update.
    const std::optional<std::string> last = crew_apply(list, "t1", nested_text(true, "found it\nnext\n"));
    EXPECT_EQ(list[0].lines, (std::vector<std::string>{"\xE2\x9C\xBB planning", "\xE2\x80\xBA found it",
                                                       "\xE2\x80\xBA next"}));
    EXPECT_EQ(last, "\xE2\x80\xBA next");
    // A line over 1999 bytes takes no more text of its kind.
    crew_apply(list, "t1", nested_text(true, std::string(2100, 'x')));
    // The size is read back rather than assumed, so the check holds however much of the 2100 bytes
    // was kept.
    const size_t size = list[0].lines.back().size();
    crew_apply(list, "t1", nested_text(true, "more"));
    EXPECT_EQ(list[0].lines.back().size(), size);
    // A failed call adds its line; a successful one adds none; unknown ids change nothing.
    crew_apply(list, "t1", agent::ProgressToolDone{"c1", "read", false, 0, {}, false, {}});
    const size_t lines = list[0].lines.size();
    // The reason has two lines, but only the first reaches the entry, so "exit 2\nmore" shows as
    // "exit 2".
    crew_apply(list, "t1", agent::ProgressToolDone{"c2", "bash", true, 0, {}, false, "exit 2\nmore"});
    ASSERT_EQ(list[0].lines.size(), lines + 1);
    EXPECT_EQ(list[0].lines.back(), "\xC3\x97 bash: exit 2");
    // An id with no entry gives an empty optional, which tells it apart from an update that
    // produced a line.
    EXPECT_FALSE(crew_apply(list, "nobody", nested_text(true, "x")));
}

TEST(Subagents, ARefusedCallOfASubagentShowsInTheParentAsFittedNotices)
{
    // Thirty columns force the notice to wrap, and having no colours keeps style markers out of
    // the measured width.
    app::AppState state = marked_stream_state(30, false);
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("t1", "task", TASK_ARGS), now);
    // Taken after the task call has started, so the rows from here on come from the refusal alone.
    // More than before + 1 rows means that it really was split.
    const size_t before = state.transcript.size();
    agent::ProgressPermission refused;
    refused.id = "c9";
    refused.name = "bash";
    refused.summary = "rm -rf build";
    refused.allowed = false;
    refused.checker = "judge-model";
    refused.reason = "it deletes files the person did not name";
    stream_event_apply(state, nested("t1", refused), now);
    ASSERT_GT(state.transcript.size(), before + 1) << lines_from(state);
    // Rows are gathered into one string so that the checks do not depend on which row holds the
    // checker or the tool name.
    std::string joined;
    for (size_t i = before; i < state.transcript.size(); ++i) {
        EXPECT_LE(console::styled_text_width(state.transcript[i]), 30u) << state.transcript[i];
        joined += state.transcript[i];
    }
    EXPECT_NE(joined.find("[judge-model]"), std::string::npos) << joined;
    EXPECT_NE(joined.find("bash"), std::string::npos) << joined;
    // A person's own refusal is not the checker's: nothing in the parent.
    agent::ProgressPermission person = refused;
    // The checker's name is the only difference from the refusal above, so it alone decides
    // whether the parent shows a notice.
    person.checker.reset();
    const size_t after = state.transcript.size();
    stream_event_apply(state, nested("t1", person), now);
    EXPECT_EQ(state.transcript.size(), after);
}

TEST(Subagents, ABackgroundTaskEndsWithItsOwnEndAndSaysSo)
{
    app::AppState state = marked_stream_state(80, false);
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("t1", "task", TASK_ARGS), now);
    // Registering under the call's own id, after its start and before its completion, is what
    // makes that completion a handover: the entry stays in state 0 and is marked as backgrounded.
    const std::string label = session::crew_register_background(*state.subagents->crew_registry, "t1", "map the code");
    stream_event_apply(state, stream_tool_done("t1", "task", "subagent " + label), now);
    ASSERT_EQ(state.frame->subagents.size(), 1u);
    EXPECT_EQ(state.frame->subagents[0].state, 0) << "the entry goes on in the background";
    EXPECT_TRUE(state.frame->subagents[0].backgrounded);
    // Its events still reach it; then its end.
    EXPECT_FALSE(background_task_apply(state, {"t1", agent::TaskEvent(agent::ProgressEvent(nested_text(true, "done"))), "", false}, now));
    EXPECT_EQ(state.frame->subagents[0].lines.back(), "\xE2\x80\xBA done");
    // An update that carries no event is the end of the task. It closes the entry with state 2 and
    // adds the closing line to the parent's transcript.
    EXPECT_FALSE(background_task_apply(state, {"t1", std::nullopt, "the map", false}, now + 1s));
    EXPECT_EQ(state.frame->subagents[0].state, 2);
    EXPECT_EQ(state.transcript.back(), "subagent 1 (map the code) finished in the background");
    // A background output without the registry's word is an ordinary end.
    stream_event_apply(state, stream_tool_start("t2", "task", "{}"), now);
    stream_event_apply(state, stream_tool_done("t2", "task", background_output("2")), now);
    // The registry holds nothing for t2, so its completion closes the entry at once.
    EXPECT_EQ(state.frame->subagents[1].state, 2);
}

// The model the task runner started a child on reaches its entry with the child's first event,
// or with its end when it sent none; the text is made terminal-safe.
TEST(Subagents, AnEntryTakesTheModelItsChildWasStartedOn)
{
    app::AppState state = marked_stream_state();
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    session::Crew& crew = *state.subagents->crew_registry;
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("t1", "task", TASK_ARGS), now);
    stream_event_apply(state, stream_tool_start("t2", "task", TASK_ARGS), now);
    stream_event_apply(state, stream_tool_start("t3", "task", TASK_ARGS), now);
    session::crew_set_model(crew, "t1", "gpt-5.4@openai");
    // The escape sequence would clear a terminal if it were shown as it came; the entry must lose
    // the escape byte and still keep the readable "name".
    session::crew_set_model(crew, "t2", "odd\x1b[2Jname");
    session::crew_set_model(crew, "t3", "");
    stream_event_apply(state, nested("t1", nested_text(true, "hi")), now);
    EXPECT_EQ(state.frame->subagents[0].model, "gpt-5.4@openai");
    // Taking a model removes it from the registry, so a second take finds nothing.
    EXPECT_EQ(session::crew_take_model(crew, "t1"), std::nullopt) << "taken by the entry";
    // No nested event was sent for t2, so this covers the path where the completion itself brings
    // the model to the entry.
    stream_event_apply(state, stream_tool_done("t2", "task", "done"), now + 1s);
    EXPECT_EQ(state.frame->subagents[1].model.find('\x1b'), std::string::npos) << state.frame->subagents[1].model;
    EXPECT_NE(state.frame->subagents[1].model.find("name"), std::string::npos) << state.frame->subagents[1].model;
    stream_event_apply(state, nested("t3", nested_text(true, "hi")), now);
    EXPECT_EQ(state.frame->subagents[2].model, "") << "a child started without a model names none";
}

TEST(Subagents, HowACallEndsDecidesTheEntrysState)
{
    struct Case {
        bool is_error;
        std::string output;
        uint8_t before;
        uint8_t after;
    };
    // The rows give the states their meaning: 0 runs, 1 has a stop requested, 2 answered, 3
    // failed, 4 stopped. A requested stop outranks the result, so even a good answer ends in 4,
    // and an error with the stopped text gives 4 instead of 3.
    const Case cases[] = {
        {false, "answer", 0, 2},
        {true, "it broke", 0, 3},
        {true, std::string(session::TEXT_TASK_STOPPED), 0, 4},
        {false, "answer", 1, 4}, // a stop was requested
        {true, "it broke", 1, 4},
    };
    for (const Case& c : cases) {
        // A fresh state for each case keeps its entry at index 0.
        app::AppState state = marked_stream_state();
        subagent_register(state, "t1", "{}", Clock::now());
        state.frame->subagents[0].state = c.before;
        EXPECT_FALSE(subagent_call_done(state, "t1", "task", c.is_error, c.output, Clock::now()));
        EXPECT_EQ(state.frame->subagents[0].state, c.after) << c.output;
    }
}

TEST(Subagents, TheFocusMovesToTheRunningEntryAtTheSamePlace)
{
    app::AppState state = marked_stream_state();
    for (const char* id : {"a", "b", "c"})
        subagent_register(state, id, "{}", Clock::now());
    state.frame->selected_subagent = "b";
    // The running entries are a, b and c. When b at place 1 ends, a and c remain, and place 1 is
    // now c.
    subagent_call_done(state, "b", "task", false, "ok", Clock::now());
    EXPECT_EQ(state.frame->selected_subagent, "c");
    subagent_call_done(state, "c", "task", false, "ok", Clock::now());
    // Once c ends, nothing runs at place 1, so the focus is cleared; it does not fall back to a,
    // though a still runs.
    EXPECT_FALSE(state.frame->selected_subagent);
}

} // namespace
} // namespace quarnel::transcript
