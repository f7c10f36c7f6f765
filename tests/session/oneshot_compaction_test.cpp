// What a one-shot run takes back from its journal on resume and sets up for its compactions: the
// recorded fold edges (a damaged value reads as none), the folds replayed and the outline restored,
// and the context gate installed from the settings.
#include "session/oneshot_compaction.h"

#include "agent/agent_session.h"
#include "agent/request_prepare.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

TEST(OneshotCompactionEdges, RecordedValueTable)
{
    struct Case {
        std::optional<std::string> value;
        std::vector<uint64_t> edges;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {}},
        {"[]", {}},
        {"[3,7]", {3, 7}},
        {" [ 0 , 9223372036854775807 ] ", {0, 9223372036854775807u}},
        {"[-1]", {}},
        {"[1.5]", {}},
        {"{\"edges\":[1]}", {}},
        {"[1,", {}},
    };
    for (const Case& c : cases) {
        agent::ReplayedState recorded;
        if (c.value)
            recorded.state_values[agent::SessionRecordKind::Sealed] = *c.value;
        EXPECT_EQ(recorded_sealed_edges(recorded), c.edges) << c.value.value_or("(none)");
    }
}

ai::ChatMessage compaction_call(const std::string& id)
{
    return {ai::Role::Assistant, {ai::ToolUseBlock{id, "bash", "{\"command\":\"seq 1 400\"}", ""}}};
}

ai::ChatMessage compaction_result(const std::string& id)
{
    return {ai::Role::User, {ai::ToolResultBlock{id, std::string(600, 'x'), false}}};
}

TEST(OneshotCompactionResume, FoldsAtTheRecordedEdgeAndRestoresTheOutline)
{
    agent::AgentState agent;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"count"}}});
    for (int i = 1; i <= 4; ++i) {
        agent.history.push_back(compaction_call("c" + std::to_string(i)));
        agent.history.push_back(compaction_result("c" + std::to_string(i)));
    }
    agent::LiveSession session("/nonexistent/s.jsonl", "/w", "m");
    session.recorded.state_values[agent::SessionRecordKind::Sealed] = "[5]";
    session.recorded.outline = agent::OutlineRecord{false, std::vector<std::string>{"gh"}};
    agent::JournalSyncState sync;
    oneshot_resume_restore(agent, session, 0, 0, sync);

    const auto* first = std::get_if<ai::ToolResultBlock>(&agent.history.back().blocks.front());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->content, std::string(600, 'x')) << "the newest result lies past the edge";
    // The results before the edge are cleared (or folded into the note with their calls).
    size_t whole = 0;
    for (const ai::ChatMessage& message : agent.history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && result->content.size() == 600)
                ++whole;
    EXPECT_EQ(whole, 2u);
    const agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    EXPECT_EQ(scratch.assembly.fold.keep_index, 5u);
    EXPECT_EQ(sync.sealed, (std::vector<uint64_t>{5}));
    EXPECT_EQ(scratch.assembly.tools.pending_tool_names, (std::vector<std::string>{"gh"}));
    ASSERT_TRUE(sync.outline_written);
    EXPECT_EQ(sync.outline_written->index_tools, 0);
}

// A continued session sends the environment block it recorded while its newest record is at most
// an hour old; an older session keeps the block the run made for today.
TEST(OneshotCompactionResume, TheRecordedEnvironmentBlockComesBackWithinTheHour)
{
    constexpr uint64_t NOW = 1'800'000'000'000;
    constexpr uint64_t MINUTE = 60'000;
    const std::string recorded = "<env>\nToday's date: 2020-02-02\n</env>";
    const std::string fresh = "<env>\nToday's date: today\n</env>";
    struct Case {
        const char* name;
        uint64_t last_record_ms;
        std::string block;
    };
    const Case cases[] = {
        {"active ten minutes ago", NOW - 10 * MINUTE, recorded},
        {"active an hour ago to the millisecond", NOW - 60 * MINUTE, recorded},
        {"active two hours ago", NOW - 120 * MINUTE, fresh},
        {"no time read", 0, fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentState agent;
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"hello"}}});
        agent::agent_turn_scratch(agent).assembly.env_block = fresh;
        agent::LiveSession session("/nonexistent/s.jsonl", "/w", "m");
        session.recorded.tail = recorded;
        agent::JournalSyncState sync;
        oneshot_resume_restore(agent, session, NOW, c.last_record_ms, sync);
        EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.env_block, c.block);
        EXPECT_EQ(sync.env_written, recorded);
    }
}

// A resumed session's duties go on with it; a session without duties leaves the agent without.
TEST(OneshotCompactionResume, TheSessionsDutiesGoOnWithIt)
{
    for (const std::optional<std::string>& persona : {std::optional<std::string>("review every diff"),
                                                     std::optional<std::string>()}) {
        SCOPED_TRACE(persona.value_or("(none)"));
        agent::AgentState agent;
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"hello"}}});
        agent::LiveSession session("/nonexistent/s.jsonl", "/w", "m");
        session.persona = persona;
        agent::JournalSyncState sync;
        oneshot_resume_restore(agent, session, 0, 0, sync);
        const std::optional<agent::DutiesRecord>& duties = agent::agent_turn_scratch(agent).assembly.duties;
        EXPECT_EQ(duties ? std::optional<std::string>(duties->text) : std::nullopt, persona);
    }
}

} // namespace
} // namespace quarnel::session
