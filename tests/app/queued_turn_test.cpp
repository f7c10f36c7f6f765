// Taking the next queued message: plain messages become turns, turn-starting commands run now or
// hold the queue.
#include <gtest/gtest.h>

#include <map>

#include "app/queued_turn.h"

namespace quarnel::app {
namespace {

// Runs queued_turn_take_next against a fake command layer, so what is tested is how the queue is
// consumed, not the commands themselves. The fixture's services decide whether a text is a
// command, whether it is held and what running it gives; run_command logs each text in
// commands_run and answers from results. A test fills the queue and any results first, then takes
// a turn and checks what came out or what is left.
struct QueuedTurn : ::testing::Test {
    AppState state;
    QueuedTurnServices services;
    std::vector<std::string> commands_run;
    // What the fake command layer answers for a command text.
    std::map<std::string, QueuedCommandResult> results;

    QueuedTurn()
    {
        // Every "/…" starts a turn in this fake; the word is what follows the slash.
        services.starts_turn = [](std::string_view text) { return text.starts_with('/') && !text.starts_with("/skill:"); };
        // "/deep resume" gives "deep": the blank is at 5, so 4 characters are taken from 1.
        // Without a blank the npos count takes all the rest.
        services.command_word = [](std::string_view text) {
            if (!text.starts_with('/'))
                return std::string();
            const size_t end = text.find(' ');
            return std::string(text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        };
        services.skill_known = [](std::string_view name) { return name == "review"; };
        // Only the rest "resume" holds /deep back, which is why "/deep resume" stays queued below
        // while "/deep topic" runs.
        services.deep_holds = [](std::string_view rest) { return rest == "resume"; };
        services.build_turn = [](const QueuedMessage& m) { return TurnJob{.message = m.text, .attachments = m.attachments}; };
        services.run_command = [this](AppState&, std::string_view text, const std::vector<std::string>&) {
            // Logged before the lookup, so a command with no scripted result still counts as run;
            // it then answers with a default result.
            commands_run.emplace_back(text);
            const auto it = results.find(std::string(text));
            return it == results.end() ? QueuedCommandResult{} : it->second;
        };
    }
    void queue(std::vector<std::string> texts)
    {
        for (std::string& t : texts)
            state.queued_messages.push_back({std::move(t), {}, std::nullopt});
    }
};

TEST_F(QueuedTurn, PlainMessagesBecomeTurnsOneAtATime)
{
    queue({"first", "second"});
    const std::optional<TurnJob> turn = queued_turn_take_next(state, services);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->message, "first");
    ASSERT_EQ(state.queued_messages.size(), 1u);
    EXPECT_EQ(state.queued_messages.front().text, "second");
}

TEST_F(QueuedTurn, HeldCommandsStayAtTheFront)
{
    for (const char* held : {"/ship", "/pair with x", "/rsi", "/deep resume"}) {
        SCOPED_TRACE(held);
        state.queued_messages.clear();
        queue({held, "after"});
        EXPECT_FALSE(queued_turn_take_next(state, services));
        EXPECT_FALSE(queued_turn_take_next(state, services)) << "every time";
        ASSERT_EQ(state.queued_messages.size(), 2u);
        EXPECT_EQ(state.queued_messages.front().text, held);
    }
    EXPECT_TRUE(commands_run.empty());
}

TEST_F(QueuedTurn, ASkillCommandRunsOnlyForAKnownSkill)
{
    queue({"/skill:unknown do it"});
    std::optional<TurnJob> turn = queued_turn_take_next(state, services);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->message, "/skill:unknown do it") << "sent as a plain message";
    EXPECT_TRUE(commands_run.empty());
    // The key is the whole command text, as run_command looks it up unsplit.
    results["/skill:review now"] = {QueuedCommandResult::Kind::StartTurn, TurnJob{.message = "reviewing"}};
    queue({"/skill:review now"});
    turn = queued_turn_take_next(state, services);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->message, "reviewing");
}

TEST_F(QueuedTurn, EmptyAndOtherOutcomesGoOnWithTheNextEntry)
{
    results["/other"] = {QueuedCommandResult::Kind::Other, {}};
    queue({"/quiet", "/other", "/deep topic", "plain"});
    results["/deep topic"] = {QueuedCommandResult::Kind::StartTurn, TurnJob{.message = "deep research"}};
    // One call runs three commands: the first two give no turn and are dropped, the third starts
    // one and ends the call, leaving "plain" queued.
    const std::optional<TurnJob> turn = queued_turn_take_next(state, services);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->message, "deep research");
    EXPECT_EQ(commands_run, (std::vector<std::string>{"/quiet", "/other", "/deep topic"}));
    ASSERT_EQ(state.queued_messages.size(), 1u);
}

TEST_F(QueuedTurn, APreparedTurnIsTakenAsItIs)
{
    // "/ship" without a prepared turn would be held; the TurnJob stored in the entry is returned
    // instead.
    state.queued_messages.push_back({"/ship", {}, TurnJob{.message = "prepared"}});
    const std::optional<TurnJob> turn = queued_turn_take_next(state, services);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->message, "prepared");
    EXPECT_FALSE(queued_turn_take_next(state, services)) << "an empty queue";
}

} // namespace
} // namespace quarnel::app
