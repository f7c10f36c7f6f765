// The end-of-answer checks on histories: output-limit continuations counted from the history
// itself, and question calls written as text.
#include "agent/answer_checks.h"
#include "agent/turn_event.h"
#include "agent/harness_notes.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Runs the end-of-answer checks on histories written by hand, with no agent or connection behind
// them. A check that wants another step appends a user note and returns NextStep; the tests then
// append an assistant message, playing the model's part, and call the check again. What a check
// remembers between calls is thus in the history, and the listener shows what the person is told.
struct Statuses final : TurnListener {
    std::vector<std::string> seen;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Status)
            seen.emplace_back(event.text_view());
    }
};

ai::ChatMessage user(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }
ai::ChatMessage assistant(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// The answer of a message is what the model wrote: its text blocks and the provider's own text
// items, never a search call's result or a thought kept as an item.
TEST(AgentLoopChecks, TheAnswerTextTakesTheProvidersTextItemsOnly)
{
    struct Case {
        std::string name;
        std::vector<ai::ContentBlock> blocks;
        std::string answer;
    };
    // The last argument is the block's display text. The search call and the reasoning item have
    // one too (\"q\" and \"hmm\"), so joining every display text would give \"qFound it.\" and
    // fail.
    const auto item = [](std::string json, std::string display) {
        return ai::ContentBlock{ai::RawJsonBlock{"openai", std::move(json), std::move(display)}};
    };
    const Case cases[] = {
        {"text blocks", {ai::TextBlock{"Hello "}, ai::TextBlock{"there"}}, "Hello there"},
        {"a Responses message",
         {item(R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello there"}]})",
               "Hello there")},
         "Hello there"},
        {"a text with citations", {item(R"({"type":"text","text":"Sourced.","citations":[]})", "Sourced.")}, "Sourced."},
        {"a search call and its answer",
         {item(R"({"type":"web_search_call","status":"completed","action":{"query":"q"}})", "q"),
          ai::TextBlock{"Found it."}},
         "Found it."},
        {"a reasoning item", {item(R"({"type":"reasoning","summary":[{"text":"hmm"}]})", "hmm"), ai::TextBlock{"Yes."}},
         "Yes."},
        {"a call", {ai::ToolUseBlock{"c1", "read", "{}", {}}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ai::ChatMessage> history = {user("ask"), {ai::Role::Assistant, c.blocks}};
        EXPECT_EQ(last_answer_text(history), c.answer);
    }
    // With no assistant message the result is empty; the person's \"ask\" must not be taken for an
    // answer.
    EXPECT_EQ(last_answer_text({user("ask")}), "");
}

TEST(AgentLoopChecks, OutputLimitContinuesThreeTimesThenEnds)
{
    ConversationHistory history = {user("write"), assistant("part one, ")};
    std::string continuation;
    Statuses listener;
    // Each round appends the note and then a further cut-off answer, so the next call finds one
    // more continuation in the history: after round 1 it ends with \"part 2, \", after round 3
    // with \"part 4, \".
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(output_limit_check(history, continuation, listener), CheckOutcome::NextStep);
        EXPECT_EQ(history.back(), user(std::string(harness_note::OUTPUT_LIMIT_CONTINUE)));
        EXPECT_EQ(listener.seen.back(), "the answer broke off at the output limit: the model goes on where it stopped ("
                                            + std::to_string(round) + " of 3)");
        history.push_back(assistant("part " + std::to_string(round + 1) + ", "));
    }
    EXPECT_EQ(output_limit_check(history, continuation, listener), CheckOutcome::End);
    EXPECT_EQ(listener.seen.back(), TEXT_LIMIT_AGAIN);
    // Holds the three answers that were continued. \"part 4, \" is in the history but not here,
    // because the fourth call ended the run without adding it.
    EXPECT_EQ(continuation, "part one, part 2, part 3, ");
}

TEST(AgentLoopChecks, OutputLimitBeforeAnyTextEndsTheRun)
{
    const std::vector<std::vector<ai::ChatMessage>> histories = {
        {},
        {user("write")},
        {user("write"), {ai::Role::Assistant, {ai::ThinkingBlock{"hmm", "", ""}, ai::TextBlock{" \n\t"}}}},
    };
    // The check may append to the history it is given, so each case works on a copy and the start
    // stays available for the comparison.
    for (const auto& start : histories) {
        ConversationHistory history = start;
        std::string continuation;
        Statuses listener;
        EXPECT_EQ(output_limit_check(history, continuation, listener), CheckOutcome::End);
        ASSERT_EQ(listener.seen.size(), 1u);
        EXPECT_EQ(listener.seen[0], TEXT_LIMIT_BEFORE_ANSWER);
        // Ending must not leave a continuation note behind. The third history shows that thinking
        // and a text of mere whitespace do not count as a begun answer.
        EXPECT_EQ(history, start);
        EXPECT_TRUE(continuation.empty());
    }
}

TEST(AgentLoopChecks, QuestionCallWrittenAsText)
{
    // Builds 21 lines: the tag and 20 lines after it, which puts the tag just outside the last 20.
    std::string twenty_after = "<question>\n";
    for (int i = 0; i < 20; ++i)
        twenty_after += "line\n";
    // Drops the final newline, so that no empty line after it can shift the count.
    twenty_after.pop_back();
    struct Case {
        const char* name;
        std::string answer;
        bool asker;
        bool nudged;
    };
    // The tag may have spaces before it and a carriage return after it, but its name must match
    // whole: \"<questions>\" passes as ordinary text.
    const Case cases[] = {
        {"bare tag", "Let me ask.\n<question>", true, true},
        {"with questions attribute", "  <question questions=\"[...]\">\r", true, true},
        {"other tag", "<questions>", true, false},
        {"attribute not questions", "<question id=1>", true, false},
        {"no asker", "<question>", false, false},
        {"line 21 from the end", twenty_after, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversationHistory history = {user("ask me"), assistant(c.answer)};
        Statuses listener;
        const CheckOutcome outcome = question_call_check(history, c.asker, listener);
        EXPECT_EQ(outcome, c.nudged ? CheckOutcome::NextStep : CheckOutcome::Pass);
        EXPECT_EQ(history.size(), c.nudged ? 3u : 2u);
        if (c.nudged) {
            EXPECT_EQ(history.back(), user(std::string(harness_note::QUESTION_CALL_AS_TEXT)));
            // Right after the nudge the same answer passes.
            history.push_back(assistant(c.answer));
            // The note just before the answer is what makes it pass. Without that rule a model
            // repeating the tag would be nudged again and again.
            EXPECT_EQ(question_call_check(history, true, listener), CheckOutcome::Pass);
        }
    }
}

} // namespace
} // namespace quarnel::agent
