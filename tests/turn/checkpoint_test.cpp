/*
 * Checks the periodic checkpoint of a long turn: a line shown to the person and a note added to
 * the history for the model. The fixture tests call `agent_checkpoint` with a time they choose, so
 * hours pass without waiting. The `CheckpointRunner` tests go through the batch runner instead,
 * which takes its start from when the person's message was taken up, so they move that time into
 * the past. A clock keeps when the work began and when the last checkpoint came, and its state
 * carries over from one call to the next.
 */
#include "turn/checkpoint.h"
#include "agent/turn_event.h"

#include "agent/agent_session.h"
#include "state/lang/lang.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::turn;
using namespace std::chrono_literals;

namespace {

struct CheckpointFixture : ::testing::Test {
    agent::AgentState agent;
    BatchCounters counters;
    CheckpointClock clock;
    // One fixed instant serves as the base for every `after`, so the elapsed minutes are exact and
    // do not depend on how fast the test runs.
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::vector<std::string> lines;

    CheckpointFixture()
    {
        // Both times have to be set: `start` gives the minutes shown, and `last` decides whether a
        // new checkpoint is due.
        clock.start = clock.last = t0;
        // 5 reads and 2 bash calls make the 7 calls expected in the line and in the note.
        counters.tool_counts = {{"read", 5}, {"bash", 2}};
        counters.file_changes = 3;
    }
    // Runs one checkpoint as if `after` had passed since `t0`. Offsets count from the start and
    // not from the previous call.
    void run(std::chrono::steady_clock::duration after, uint32_t step = 4, uint32_t limit = 100)
    {
        agent_checkpoint(agent, nullptr, counters, clock, step, limit, t0 + after,
                         [&](std::string_view line) { lines.emplace_back(line); });
    }
    std::string last_user_text() const
    {
        if (agent.history.empty())
            return {};
        // The note is appended to the last message, so it is looked for in the final block. That
        // message must hold at least one block.
        const auto* text = std::get_if<ai::TextBlock>(&agent.history.back().blocks.back());
        return text ? text->text : std::string{};
    }
};


TEST_F(CheckpointFixture, NothingBeforeTheIntervalThenTheLineAndTheNote)
{
    // One minute short of the interval, neither the line nor the note may appear.
    run(29min);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(agent.history.empty());

    agent.history.push_back({ai::Role::User, {ai::TextBlock{"the person's words"}}});
    run(45min);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "> [!RECAP] ✓ Found: 45m elapsed (step 4, 7 calls, 3 edits). → Next: checking whether work is "
                        "moving toward the goal or stuck.");
    // The note joins the person's last message.
    ASSERT_EQ(agent.history.size(), 1u);
    ASSERT_EQ(agent.history[0].blocks.size(), 2u);
    EXPECT_EQ(last_user_text(), checkpoint_note(45, 4, 7, 3, ""));
    EXPECT_TRUE(last_user_text().starts_with("<checkpoint from=\"quarnel\">30-minute checkpoint (45m elapsed, step 4, "
                                             "7 tool calls, 3 edits). Before your next tool call"));
    EXPECT_TRUE(last_user_text().ends_with("instead of repeating what failed.</checkpoint>"));

    // The clock restarted: 20 minutes later nothing.
    run(65min);
    // The time is 65 minutes from the start but just 20 from the checkpoint at 45, which is under
    // the interval.
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(CheckpointFixture, MinutesNeverShowBelowThirty)
{
    // A shorter interval makes a checkpoint due after 12 minutes; the minutes shown are then
    // raised to 30.
    clock.interval = 10min;
    run(12min);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("30m elapsed"), std::string::npos);
}

TEST_F(CheckpointFixture, NoCheckpointAtTheStepLimit)
{
    // 40 minutes would be enough for a checkpoint, so the step being equal to the limit is what
    // holds it back.
    run(40min, 100, 100);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(agent.history.empty());
}

TEST_F(CheckpointFixture, TheRepeatedLookupIsNamedAndTheLogEmptied)
{
    // Both lookups carry the count 4; the expected note names `grep foo`, the later entry.
    counters.lookup_log = {{1, 4, "read a.txt"}, {2, 4, "grep foo"}};
    run(31min);
    EXPECT_NE(last_user_text().find(" Since the last checkpoint the lookup `grep foo` was made 4 times"),
              std::string::npos);
    // The log has to be emptied, because the note speaks of lookups "since the last checkpoint"
    // and old ones would be counted again.
    EXPECT_TRUE(counters.lookup_log.empty());
    EXPECT_NE(last_user_text().find("instead of making it again.</checkpoint>"), std::string::npos);
}

TEST_F(CheckpointFixture, RussianLineForThePersonEnglishNoteForTheModel)
{
    // The language is a setting of the whole process, so it is put back before the first assertion
    // that could leave the test early.
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(1);
    run(31min);
    state::UI_LANGUAGE.store(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Найдено"), std::string::npos);
    EXPECT_NE(last_user_text().find("30-minute checkpoint (31m elapsed"), std::string::npos);
}

// A clock nobody started holds the zero instant, the machine's boot: it is no time the work began.
TEST_F(CheckpointFixture, AClockNeverStartedStartsAtTheStep)
{
    // Replaces the clock that the fixture had started, which leaves both of its times at zero.
    clock = CheckpointClock{};
    const auto boot = std::chrono::steady_clock::time_point{};
    // Measured from zero, 69 minutes would look overdue. The first call must instead take this
    // moment as the start and stay silent.
    agent_checkpoint(agent, nullptr, counters, clock, 1, 100, boot + 69min,
                     [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(agent.history.empty());
    EXPECT_EQ(clock.start, boot + 69min);
    // From the new start at 69 to 100 minutes is 31, just past the interval, and the line shows 31
    // and not 100.
    agent_checkpoint(agent, nullptr, counters, clock, 2, 100, boot + 100min,
                     [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("31m elapsed"), std::string::npos) << lines[0];
}

// A run that took up no message of the person's (a `!` command's turn) starts its clock at its
// first step, and a message taken up later at the same index as an earlier one starts it afresh.
TEST(CheckpointRunner, ARunWithoutAPersonsMessageStartsTheClockAtItsFirstStep)
{
    agent::AgentState agent;
    agent.model_record.steps = 50;
    // This message is a note and not the person's words, and no message index is set, so the
    // runner has no time of a message to start from.
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"<note>the command failed</note>"}}});
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    const auto batch = tool_batch_runner_make(std::move(setup));
    std::vector<std::string> shown;
    agent::TurnListenerFn listener([&](const agent::TurnEvent& event) {
        // Other kinds of events are ignored, so `shown` holds nothing but texts.
        if (const auto* text = std::get_if<agent::TextPayload>(&event.payload))
            shown.emplace_back(text->text);
    });
    batch->checkpoint(agent, 1, listener);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(agent.history.size() == 1 && agent.history[0].blocks.size() == 1) << "no note for the model";

    scratch.person_message_index = 0;
    // A time 40 minutes back makes the checkpoint due at once, although the clock started a moment
    // ago in the first step.
    scratch.person_message_taken = std::chrono::steady_clock::now() - 40min;
    batch->checkpoint(agent, 2, listener);
    ASSERT_EQ(shown.size(), 1u);
    // The same index again, taken up a minute ago (after /new): a new clock, nothing yet.
    scratch.person_message_taken = std::chrono::steady_clock::now() - 1min;
    // Only the time has changed, not the index. Comparing indexes alone would keep the old clock
    // and miss that this is a new message.
    batch->checkpoint(agent, 3, listener);
    EXPECT_EQ(shown.size(), 1u);
}

TEST(CheckpointRunner, TheBatchRunnerChecksFromWhenTheMessageWasTakenUp)
{
    agent::AgentState agent;
    // This is the step limit that the runner uses; the last check below reaches it.
    agent.model_record.steps = 50;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"go"}}});
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    scratch.person_message_index = 0;
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    const auto batch = tool_batch_runner_make(std::move(setup));
    std::vector<std::string> shown;
    agent::TurnListenerFn listener([&](const agent::TurnEvent& event) {
        if (const auto* text = std::get_if<agent::TextPayload>(&event.payload))
            shown.emplace_back(text->text);
    });
    // Taken up a minute ago: nothing yet.
    scratch.person_message_taken = std::chrono::steady_clock::now() - 1min;
    batch->checkpoint(agent, 3, listener);
    EXPECT_TRUE(shown.empty());
    // A new message taken up 40 minutes ago: the checkpoint comes.
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"more"}}});
    // Index and time move together: the index now points to the message just added.
    scratch.person_message_index = 1;
    scratch.person_message_taken = std::chrono::steady_clock::now() - 40min;
    batch->checkpoint(agent, 3, listener);
    ASSERT_EQ(shown.size(), 1u);
    // The 40 minutes count from the new message. The counts are zero because this runner has not
    // run a call.
    EXPECT_TRUE(shown[0].starts_with("> [!RECAP] ✓ Found: 40m elapsed (step 3, 0 calls, 0 edits)")) << shown[0];
    // At the step limit, none.
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"again"}}});
    scratch.person_message_index = 2;
    // Step 50 equals the limit set above. The message is new and its time is still at least 40
    // minutes back, so without the limit a second checkpoint would be due.
    batch->checkpoint(agent, 50, listener);
    EXPECT_EQ(shown.size(), 1u);
}

} // namespace
