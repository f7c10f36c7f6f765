/*
 * Follows a call with broken JSON arguments from the recorded answer to its refusal. Appending an
 * answer notes such calls in the agent's turn scratch, and the next batch takes that list and
 * refuses them before any hook or runner sees them. The batch tests write the list by hand, so its
 * ids and texts have to match the message they put in the history. The exception is Yolo mode with
 * someone to ask, where the call is left to the permission gate.
 */
#include "turn/tool_batch.h"

#include "agent/exchange_failure.h"
#include "agent/permissions/asker.h"
#include "agent/permissions/session.h"
#include "tests/turn/batch_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;
using test::SeenEvent;

// What matters to the batch here is that can_ask is true, which makes someone count as present.
// The answer itself is just a default value.
class MalformedBatchAsker final : public agent::PermissionAsker {
public:
    agent::PermissionAnswer ask(const agent::PermissionQuestion&, const agent::InterruptedTest&) override { return {}; }
    bool can_ask() const override { return true; }
};

// A hook that records what it was shown and lets everything through.
class MalformedBatchHooks final : public CallHooks {
public:
    // Filled by pre_call alone, so an empty list means that no call was shown to the hook before
    // it ran.
    std::vector<std::string> seen;
    Answer pre_call(std::string_view name, std::string_view) override
    {
        seen.emplace_back(name);
        return {};
    }
    Answer post_call(std::string_view, std::string_view, bool) override { return {}; }
};

// Both tails follow the byte count, which varies per call, so the expected text is put together
// from a fixed start, the number and one of these.
constexpr std::string_view MALFORMED_PLAIN_TAIL =
    " bytes); nothing was run. Send the call again with its arguments as one JSON object.";
// A cut call gets different advice, because sending the same long arguments again would run into
// the same output limit.
constexpr std::string_view MALFORMED_CUT_TAIL =
    " bytes) — the answer was cut off by the output limit; nothing was run. Send it again smaller: a large file as "
    "a short write followed by edits.";

TEST(BatchMalformed, RecordingAnAnswerNotesTheCallsWhoseArgumentsAreNotJson)
{
    agent::AgentState agent;
    ai::ChatMessage answer{ai::Role::Assistant, {}};
    answer.blocks.emplace_back(ai::ToolUseBlock{"a", "bash", R"({"command":"ls"})", {}});
    answer.blocks.emplace_back(ai::ToolUseBlock{"b", "bash", R"({"command": "echo tw)", {}});
    // Arguments of blanks alone count as absent, not as broken, so "c" is missing from the
    // expected list while the unclosed array of "d" is in it.
    answer.blocks.emplace_back(ai::ToolUseBlock{"c", "todo", "  ", {}});
    answer.blocks.emplace_back(ai::ToolUseBlock{"d", "write", "[1, 2", {}});
    ASSERT_TRUE(agent::agent_append_answer(agent, answer, static_cast<uint8_t>(ai::StopReason::ToolUse)));
    // The records keep the order of the blocks and the raw argument text. The last field is false
    // because the answer stopped for tool use and was not cut.
    EXPECT_EQ(agent::agent_turn_scratch(agent).malformed_calls,
              (std::vector<agent::MalformedCallRecord>{{"b", R"({"command": "echo tw)", false}, {"d", "[1, 2", false}}));

    // The next answer replaces the list; one cut at the output limit marks its calls.
    ai::ChatMessage cut{ai::Role::Assistant, {ai::ToolUseBlock{"e", "write", R"({"path":"x","content":"ab)", {}}}};
    ASSERT_TRUE(agent::agent_append_answer(agent, cut, static_cast<uint8_t>(ai::StopReason::MaxTokens)));
    // Nothing of b and d remains, and the flag is now true because this answer stopped at
    // MaxTokens.
    EXPECT_EQ(agent::agent_turn_scratch(agent).malformed_calls,
              (std::vector<agent::MalformedCallRecord>{{"e", R"({"path":"x","content":"ab)", true}}));
}

TEST(BatchMalformed, CallsWithArgumentsThatAreNotJsonAreRefusedWithoutRunning)
{
    BatchFixture f;
    MalformedBatchHooks hooks;
    // The opening text is 29 bytes long, so 69971 fillers bring the total to exactly 70000. The
    // string and the object are never closed, which makes it invalid JSON.
    const std::string huge = R"({"path":"big.txt","content":")" + std::string(70000 - 29, 'x');
    ASSERT_EQ(huge.size(), 70000u);
    f.message({{"bash", R"({"command": "echo tw)"}, {"write", huge}, {"web_fetch", R"({"url": "http)"},
               {"read", R"({"path":"a"})"}});
    // Stands in for the recording step. The fourth call is valid and so is not listed, and only
    // the second is marked as cut, which selects the other tail.
    agent::agent_turn_scratch(f.agent).malformed_calls = {
        {"call_1", R"({"command": "echo tw)", false}, {"call_2", huge, true}, {"call_3", R"({"url": "http)", false}};
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = &f.permit, .hooks = &hooks, .sink = f.sink};
    std::vector<ai::ToolResultBlock> results;
    for (ai::ContentBlock& block : tool_batch_run(env))
        results.push_back(std::get<ai::ToolResultBlock>(std::move(block)));
    ASSERT_EQ(results.size(), 4u);
    // The number is the length of the raw arguments: {"command": "echo tw is 20 bytes.
    const std::string plain = "the arguments of this call were not valid JSON (20" + std::string(MALFORMED_PLAIN_TAIL);
    EXPECT_EQ(results[0], (ai::ToolResultBlock{"call_1", plain, true}));
    EXPECT_EQ(results[1],
              (ai::ToolResultBlock{"call_2", "the arguments of this call were not valid JSON (70000" + std::string(MALFORMED_CUT_TAIL), true}));
    // A web call gets the web guard's own refusal.
    EXPECT_TRUE(results[2].is_error);
    EXPECT_EQ(results[2].content.find("not valid JSON ("), std::string::npos) << results[2].content;
    EXPECT_FALSE(results[3].is_error);
    // Only the sound call ran, and only it met the hook; the list was taken whole.
    EXPECT_EQ(f.runner.ran, (std::vector<std::string>{"read"}));
    EXPECT_EQ(hooks.seen, (std::vector<std::string>{"read"}));
    EXPECT_TRUE(agent::agent_turn_scratch(f.agent).malformed_calls.empty());
    // The first event is already the finish of call_1, so a refused call is reported without a
    // start before it. Summary and body carry the same refusal text.
    EXPECT_EQ(f.events.front(), (SeenEvent{BatchEventKind::CallFinished, "call_1", plain, plain, true}));
    // Refused calls are counted as well: each of the four names stands at 1, though only read was
    // run.
    EXPECT_EQ(f.counters.tool_counts, (std::vector<std::pair<std::string, uint64_t>>{
                                          {"bash", 1}, {"write", 1}, {"web_fetch", 1}, {"read", 1}}));
}

TEST(BatchMalformed, YoloWithSomeoneToAskLeavesTheCallToTheGate)
{
    BatchFixture f;
    MalformedBatchHooks hooks;
    // Two things must hold for the exception: the session's mode is Yolo and its asker says it can
    // ask. The second half of the test takes away only the asker, so the changed outcome is due to
    // that alone.
    f.agent.permit = std::make_unique<agent::PermitSession>();
    f.agent.permit->shared->mode->choose(state::PermissionMode::Yolo);
    f.agent.permit->own_asker = std::make_unique<MalformedBatchAsker>();
    f.message({{"bash", R"({"command": "echo tw)"}});
    agent::agent_turn_scratch(f.agent).malformed_calls = {{"call_1", R"({"command": "echo tw)", false}};
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = &f.permit, .hooks = &hooks, .sink = f.sink};
    std::vector<ai::ContentBlock> message = tool_batch_run(env);
    ASSERT_EQ(message.size(), 1u);
    // The fake gate allows it; the hook never saw the raw text.
    EXPECT_EQ(std::get<ai::ToolResultBlock>(message[0]).content, R"(bash ran: {"command": "echo tw)");
    EXPECT_TRUE(hooks.seen.empty());

    // Nobody to ask: refused as before.
    f.agent.permit->own_asker.reset();
    f.runner.ran.clear();
    f.agent.history.clear();
    f.message({{"bash", R"({"command": "echo tw)"}});
    // The list is used up by a batch, so it is filled again for the second one. The history was
    // cleared as well, and the new call is once more call_1, which the record has to match.
    agent::agent_turn_scratch(f.agent).malformed_calls = {{"call_1", R"({"command": "echo tw)", false}};
    // The env refers to the fixture's agent and does not copy it, so the same env sees the new
    // message and the missing asker.
    message = tool_batch_run(env);
    ASSERT_EQ(message.size(), 1u);
    EXPECT_TRUE(std::get<ai::ToolResultBlock>(message[0]).is_error);
    EXPECT_TRUE(f.runner.ran.empty());
}

} // namespace
} // namespace quarnel::turn
