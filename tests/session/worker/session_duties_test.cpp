// The session's duties: a change replaces the record and takes the buffer parked in the side slot
// back as the session's emptied side buffer; while a turn runs, a change against the duties the
// turn was built with sets the duties-changed marks, and setting them back clears them. The mark
// is also checked through the real agent loop, the duties changed by a tool call mid-turn.
#include "session/worker/session_duties.h"

#include "agent/agent_loop.h"
#include "agent/agent_session.h"
#include "agent/provider_connection.h"
#include "agent/request_prepare.h"
#include "ai/side_slot.h"
#include "state/peers/pane_status.h"

#include <chrono>
#include <gtest/gtest.h>

namespace session_duties_test {

using namespace quarnel;
using namespace quarnel::session;

// Keeps "no record" (nullopt) apart from a record whose text is empty, and copies the text so that
// a later change of duties cannot alter what was read.
std::optional<std::string> duties_of(agent::AgentState& agent)
{
    const std::optional<agent::DutiesRecord>& record = agent::agent_turn_scratch(agent).assembly.duties;
    return record ? std::optional<std::string>(record->text) : std::nullopt;
}

// A turn built with `built_with` runs from now on.
void turn_running(agent::AgentState& agent, std::optional<std::string> built_with)
{
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    scratch.turn_duties = std::move(built_with);
    // A set `step_started` is what makes a turn count as running; `turn_duties` alone does not
    // cause a change to be marked.
    scratch.clock.step_started = std::chrono::steady_clock::now();
}

// Reads the mark and also checks that the flag bit agrees with it, so each test that asks for one
// is testing both.
bool marked(agent::AgentState& agent)
{
    const agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    // The bit and the mark always move together.
    EXPECT_EQ((scratch.change_flags & agent::SESSION_CHANGED_DUTIES) != 0, scratch.duties_changed_mark);
    return scratch.duties_changed_mark;
}

TEST(SessionDuties, ANewTextReplacesTheRecordAndTheSameTextChangesNothing)
{
    agent::AgentState agent;
    EXPECT_FALSE(session_set_duties(agent, std::nullopt)) << "no duties, none given";
    EXPECT_TRUE(session_set_duties(agent, "review every diff"));
    // The record's composition cache is fresh for the new text.
    agent::agent_turn_scratch(agent).assembly.duties->cache.text = "composed";
    // The text planted in the cache is a probe: it survives only if the record was left in place,
    // while a replaced record starts with an empty cache.
    EXPECT_FALSE(session_set_duties(agent, "review every diff"));
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.duties->cache.text, "composed") << "the cache stays warm";
    EXPECT_TRUE(session_set_duties(agent, "write tests first"));
    EXPECT_EQ(duties_of(agent), "write tests first");
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.duties->cache.text, "");
    EXPECT_TRUE(session_set_duties(agent, std::nullopt));
    EXPECT_EQ(duties_of(agent), std::nullopt);
    EXPECT_FALSE(marked(agent)) << "between turns nothing is marked";
}

// The mark depends on the duties the turn was built with, not on the value just before the change.
// In the third case `test` and `ship` both differ from `review` and are marked, and going back to
// `review` clears the mark.
TEST(SessionDuties, AChangeWhileATurnRunsIsMarkedAndSettingTheTurnsDutiesBackClearsIt)
{
    struct Step {
        std::optional<std::string> duties;
        bool marked;
    };
    struct Case {
        const char* name;
        std::optional<std::string> built_with;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"duties removed, then set back", "review", {{std::nullopt, true}, {"review", false}}},
        {"duties added to a turn built without", std::nullopt, {{"review", true}, {std::nullopt, false}}},
        {"one text for another, then a third", "review", {{"test", true}, {"ship", true}, {"review", false}}},
        {"the same text again marks nothing", "review", {{"review", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentState agent;
        // The session and the turn start out with the same duties, so the first step is the first
        // possible difference between them.
        session_set_duties(agent, c.built_with);
        turn_running(agent, c.built_with);
        for (const Step& step : c.steps) {
            session_set_duties(agent, step.duties);
            EXPECT_EQ(marked(agent), step.marked) << step.duties.value_or("(none)");
        }
    }
    // After the turn, changes are not weighed against it.
    agent::AgentState agent;
    session_set_duties(agent, "review");
    turn_running(agent, "review");
    // Ends the turn but leaves `turn_duties` at `review`. Removing the duties now differs from
    // that text, yet nothing is marked, because no step is running.
    agent::agent_turn_scratch(agent).clock.step_started.reset();
    session_set_duties(agent, std::nullopt);
    EXPECT_FALSE(marked(agent));
}

// What matters is the room of the parked string, not its text: the writer can reuse a large
// allocation for its next request, but one above 1 MiB is not kept at that size.
TEST(SessionDuties, ABodyParkedInTheSideSlotBecomesTheEmptiedRequestBuffer)
{
    struct Case {
        const char* name;
        size_t capacity;
        bool shared;         // a side question in flight still holds it
        // Whether the writer ends up with the parked buffer; if not, it must still hold the one it
        // had.
        bool adopted;
        size_t at_least;     // the buffer's capacity afterwards
        size_t below;        // and its ceiling (0: none)
    };
    constexpr size_t MIB = size_t{1} << 20;
    // The limit is inclusive: 1,048,576 bytes are kept whole, while 3 MiB must come down to at
    // least 65,536 bytes and stay below 1 MiB. The lower bounds are not exact sizes because a
    // string may allocate more than it was asked for.
    const Case cases[] = {
        {"a small buffer keeps its room", 200'000, false, true, 200'000, 0},
        {"just at 1 MiB keeps its room", MIB, false, true, MIB, 0},
        {"above 1 MiB is cut to 64 KiB", 3 * MIB, false, true, size_t{64} << 10, MIB},
        {"a buffer still shared stays with its holder", 200'000, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentState agent;
        agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
        scratch.side_slot = std::make_shared<ai::SideSlot>();
        json::JsonWriter& writer = scratch.assembly.body_writer;
        // A recognisable text, so that the checks below can tell a writer that was left alone from
        // one that took over the parked buffer.
        writer.buffer = "the previous buffer";
        auto parked = std::make_shared<std::string>("request body");
        parked->reserve(c.capacity);
        // An empty question marks this as a spent body left for reuse; with a question in it, the
        // same request would still be waiting to be asked and would have to stay.
        scratch.side_slot->pending = ai::SideRequest{"", "", parked, nullptr};
        std::shared_ptr<std::string> holder = c.shared ? parked : nullptr;
        // Drops the test's own reference. Otherwise the body would have a second owner in every
        // case, and the unshared cases would behave like the shared one.
        parked.reset();

        ASSERT_TRUE(session_set_duties(agent, "review"));
        // Holds for the shared case as well: the slot gives up its reference, and the body lives
        // on through `holder`.
        EXPECT_FALSE(scratch.side_slot->pending.has_value()) << "the slot is left empty";
        if (!c.adopted) {
            EXPECT_EQ(writer.buffer, "the previous buffer");
            EXPECT_EQ(*holder, "request body") << "the holder's text is untouched";
            continue;
        }
        EXPECT_EQ(writer.buffer, "") << "the content is dropped";
        EXPECT_GE(writer.buffer.capacity(), c.at_least);
        if (c.below != 0) {
            EXPECT_LT(writer.buffer.capacity(), c.below);
        }
    }
}

// The counterpart of the parked body: a request with a question is live work, so the duties change
// but the slot and the writer's buffer are both left as they were.
TEST(SessionDuties, ASideQuestionWaitingInTheSlotSurvivesADutiesChange)
{
    agent::AgentState agent;
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    scratch.side_slot = std::make_shared<ai::SideSlot>();
    scratch.assembly.body_writer.buffer = "kept";
    scratch.side_slot->pending = ai::SideRequest{"why?", "", std::make_shared<std::string>("body"), nullptr};
    ASSERT_TRUE(session_set_duties(agent, "review"));
    ASSERT_TRUE(scratch.side_slot->pending.has_value());
    EXPECT_EQ(scratch.side_slot->pending->question, "why?");
    EXPECT_EQ(*scratch.side_slot->pending->text, "body");
    EXPECT_EQ(scratch.assembly.body_writer.buffer, "kept");
}

TEST(SessionDuties, NothingIsTakenFromTheSideSlotWhenTheDutiesStayTheSame)
{
    agent::AgentState agent;
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    // Set before the slot exists, so that this first change cannot take the body and the repeated
    // text below is the one call under test.
    session_set_duties(agent, "review");
    scratch.side_slot = std::make_shared<ai::SideSlot>();
    scratch.side_slot->pending = ai::SideRequest{"", "", std::make_shared<std::string>("body"), nullptr};
    EXPECT_FALSE(session_set_duties(agent, "review"));
    EXPECT_TRUE(scratch.side_slot->pending.has_value());
    // A session without a side slot changes its duties all the same.
    agent::AgentState bare;
    // `side_slot` is null here, so a change of duties must not depend on there being one.
    EXPECT_TRUE(session_set_duties(bare, "review"));
    EXPECT_EQ(agent::agent_turn_scratch(bare).assembly.body_writer.buffer, "");
}

struct RoleSeen {
    std::string role;
    uint64_t version = 0;
};

// Role and version are copied under one lock, so the pair describes a single state of the record
// even if another thread updates it.
RoleSeen role_in(quarnel::state::AgentStatus& status)
{
    const std::lock_guard lock(status.mutex);
    return {status.input.fields.role, status.version};
}

TEST(SessionDuties, TheDutiesReachTheSharedStatusRecordWhenTheyChange)
{
    agent::AgentState agent;
    agent.shared_status = std::make_shared<state::AgentStatus>();
    state::AgentStatus& status = *agent.shared_status;

    // Control characters cannot break the line the record's readers show.
    EXPECT_TRUE(session_set_duties(agent, "review\nthe\tdiff\x1b[31m"));
    RoleSeen set = role_in(status);
    // The newline, the tab and the escape character each become one space, while the printable
    // rest of the colour sequence, `[31m`, stays.
    EXPECT_EQ(set.role, "review the diff [31m");
    EXPECT_GT(set.version, 0u);

    // The same duties again: the record keeps its version, nobody is woken.
    EXPECT_FALSE(session_set_duties(agent, "review\nthe\tdiff\x1b[31m"));
    EXPECT_EQ(role_in(status).version, set.version);

    // No duties: the record shows no role.
    EXPECT_TRUE(session_set_duties(agent, std::nullopt));
    RoleSeen cleared = role_in(status);
    EXPECT_EQ(cleared.role, "");
    EXPECT_GT(cleared.version, set.version);

    // Two texts that show alike still replace the duties; the record does not move.
    EXPECT_TRUE(session_set_duties(agent, "a\tb"));
    // `a` and `b` parted by a tab or by a newline both show as `a b`. The duties are compared by
    // their raw text and so are replaced, but the role shown is equal and the version does not
    // move.
    const uint64_t shown = role_in(status).version;
    EXPECT_TRUE(session_set_duties(agent, "a\nb"));
    EXPECT_EQ(duties_of(agent), "a\nb");
    EXPECT_EQ(role_in(status).version, shown);
}

// ---- through the agent loop ----

std::string sse(const std::string& name, const std::string& data)
{
    // The empty line ends the event; without it a reader of the stream would run this event into
    // the next one.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

std::string answer_start()
{
    return sse("message_start", R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                                R"("model":"claude-x","content":[],"usage":{"input_tokens":12,"output_tokens":1}}})");
}

// The stop reason `tool_use` makes the loop run the tool batch and send a second request, which is
// the one that shows the changed duties.
std::string tool_call_answer()
{
    return answer_start() +
           sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use",)"
                                      R"("id":"toolu_1","name":"role_switch","input":{}}})") +
           sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
                                      R"("partial_json":"{}"}})") +
           sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":3}})") +
           sse("message_stop", R"({"type":"message_stop"})");
}

// The stop reason `end_turn` finishes the run, so the pair of answers leads to exactly two
// requests.
std::string text_answer()
{
    return answer_start() +
           sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
           sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"done"}})") +
           sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
           sse("message_stop", R"({"type":"message_stop"})");
}

// Changes the session's duties to each of `changes` in turn while its batch runs, and keeps the
// mark seen after the last one.
class DutiesChangingRunner final : public agent::ToolBatchRunner {
public:
    explicit DutiesChangingRunner(std::vector<std::optional<std::string>> changes) : m_changes(std::move(changes)) {}
    // Runs inside the turn, so these changes are weighed against the duties the turn began with.
    // One result is returned for each call, under that call's id, because the provider's protocol
    // pairs results with calls by id.
    std::vector<ai::ToolResultBlock> run(agent::AgentState& agent, agent::ProviderConnection&,
                                         std::span<const ai::ToolUseBlock> calls, agent::TurnListener&) override
    {
        for (const std::optional<std::string>& duties : m_changes)
            session_set_duties(agent, duties);
        // Read before the batch returns, so the value is the mark as it stood in mid-turn,
        // whatever the loop does with it later.
        marked_mid_turn = agent::agent_turn_scratch(agent).duties_changed_mark;
        std::vector<ai::ToolResultBlock> results;
        for (const ai::ToolUseBlock& call : calls) {
            ai::ToolResultBlock result;
            result.tool_use_id = call.id;
            result.content = "switched";
            results.push_back(std::move(result));
        }
        return results;
    }
    // Empty until a batch has run, which lets the test tell "the tool was never called" from
    // "called, and nothing was marked".
    std::optional<bool> marked_mid_turn;

private:
    std::vector<std::optional<std::string>> m_changes;
};

class QuietListener final : public agent::TurnListener {
public:
    void on_event(const agent::TurnEvent&) override {}
};

TEST(SessionDutiesLoop, TheLoopWeighsAMidTurnChangeAgainstTheDutiesItStartedWith)
{
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> changes;
        bool marked;
        const char* second_request_duties;
    };
    // Both cases start from `review every diff`. The first ends on another text and is marked; the
    // second passes through `ship it` and returns to the starting text, so the mark it set is
    // cleared again within the same batch.
    const Case cases[] = {
        {"duties replaced by a call", {"ship it"}, true, "ship it"},
        {"replaced and set back", {"ship it", "review every diff"}, false, "review every diff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::RecordedAnswers recorded;
        // Played back in order: the first request gets the tool call, the one after the tool
        // result gets the closing text.
        recorded.state->streams = {tool_call_answer(), text_answer()};
        agent::ProviderConnection connection{recorded};
        agent::AgentState agent;
        agent.model = "claude-x";
        agent.account_text = "anthropic";
        agent.model_record.name = agent.model;
        agent.model_record.steps = 4;
        agent.model_record.default_output_limit = 1024;
        agent.model_record.system_prompt = "Base.";
        // The test keeps its own reference, since it reads `marked_mid_turn` from the runner after
        // the loop has ended.
        auto runner = std::make_shared<DutiesChangingRunner>(c.changes);
        agent::agent_tool_runner_install(agent, runner);
        // The previous turn left a mark behind: a new run starts without it.
        agent::agent_turn_scratch(agent).duties_changed_mark = true;
        agent::agent_turn_scratch(agent).change_flags = agent::SESSION_CHANGED_DUTIES;
        session_set_duties(agent, "review every diff");

        QuietListener listener;
        const agent::TurnResult result = agent::agent_loop_run(agent, connection, "go", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        ASSERT_TRUE(runner->marked_mid_turn.has_value()) << "the call ran";
        EXPECT_EQ(*runner->marked_mid_turn, c.marked);
        // The starting duties stay the measure for the whole run. If a change in mid-turn moved
        // them, setting the old text back would look like a new change instead of clearing the
        // mark.
        EXPECT_EQ(agent::agent_turn_scratch(agent).turn_duties, "review every diff");
        // An ASSERT, because the checks below index both requests.
        ASSERT_EQ(recorded.state->received.size(), 2u);
        EXPECT_NE(recorded.state->received[0].find("review every diff"), std::string::npos);
        EXPECT_NE(recorded.state->received[1].find(c.second_request_duties), std::string::npos)
            << "the next request carries the duties in force";
    }
}

} // namespace session_duties_test
