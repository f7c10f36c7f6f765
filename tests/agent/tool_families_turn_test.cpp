// The tool families against the agent: a running turn keeps lean_check, the switch that forces
// it, and the Linear wish the allowed-tool filter sets.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/tool_families.h"
#include "agent/tool_filter.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Exercises the growers that add and drop rows of the offered tool list, first on their own and
// then through an agent. The early tests call grow() on a local row list, where a true return
// means the list changed and false means it was left as it was. The later ones go through
// lean_forcing_set and agent_apply_tool_filter, which set fields on the growers held in the
// agent's turn scratch. Those fields take effect on the rows at a later grow() call, so several
// tests check the field and the list apart.
std::vector<std::string> turn_family_names(const std::vector<ai::OfferedToolRow>& offered)
{
    std::vector<std::string> names;
    for (const ai::OfferedToolRow& row : offered)
        names.push_back(row.name);
    return names;
}

// Pins that a row which has lost its reason is not taken out mid-turn. The same grow() call is
// made twice with only turn_running changed: it returns false and keeps lean_check during the
// turn, then returns true and removes it afterwards.
TEST(ToolFamiliesTurn, LeanCheckWithoutEvidenceStaysWhileATurnRuns)
{
    // Declared before the growers because they are given its address, so it is destroyed after
    // them.
    const std::vector<ai::ChatMessage> history;
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered = {{"read", "d", "{}"}};
    // The history is empty, so forcing is what gets the row in. Once it is switched off again,
    // nothing backs lean_check any more.
    growers.lean_forced = true;
    ASSERT_EQ(growers.grow("lean", offered, false), true);
    growers.lean_forced = false;
    growers.turn_running = true;
    EXPECT_EQ(growers.grow("lean", offered, true), false);
    EXPECT_EQ(turn_family_names(offered), (std::vector<std::string>{"read", "lean_check"}));
    growers.turn_running = false;
    EXPECT_EQ(growers.grow("lean", offered, true), true);
    EXPECT_EQ(turn_family_names(offered), std::vector<std::string>{"read"});
}

// The default hooks answer with an error and not with a false value, so a caller can tell "cannot
// say" from "no".
TEST(ToolFamiliesTurn, TheLinearAndProofCheckerHooksAnswerNotAvailableYet)
{
    const std::vector<ai::ChatMessage> history;
    HistoryToolFamilyGrowers growers(&history);
    const Result<bool> linear = growers.linear_client_ready();
    ASSERT_FALSE(linear.has_value());
    EXPECT_NE(linear.error().message().find("not available yet"), std::string::npos) << linear.error().message();
    const Result<bool> lean = growers.lean_evidence(history);
    ASSERT_FALSE(lean.has_value());
    EXPECT_NE(lean.error().message().find("not available yet"), std::string::npos) << lean.error().message();
}

TEST(ToolFamiliesTurn, ALinearClientWithoutAKeyIsDropped)
{
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"the Linear board"}}}};
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered;
    growers.linear_wanted = true;
    // A false value here is a successful answer meaning no key, unlike the error the default hook
    // gives.
    growers.linear_client_ready = [] { return Result<bool>(false); };
    EXPECT_EQ(growers.grow("linear", offered, false), false);
    EXPECT_TRUE(offered.empty());
    EXPECT_FALSE(growers.linear_wanted);
    // Tests whether the hook itself is still set; it does not call it.
    EXPECT_FALSE(growers.linear_client_ready) << "the client goes when its key is empty";
}

// Switching off during a turn removes the row at once, while switching on never inserts it: it
// marks the prefix as changed and leaves the insertion to a later grow(). Between turns neither
// the list nor the mark moves.
TEST(ToolFamiliesTurn, ForcingLeanMarksTheListOnlyInATurnAndOnlyOnAChange)
{
    struct Case {
        std::string name;
        bool offered_before;
        bool on;
        bool turn_running;
        bool offered_after;
        bool marked;
    };
    const Case cases[] = {
        {"on, missing, in a turn: asks for the row", false, true, true, false, true},
        {"on, missing, between turns", false, true, false, false, false},
        {"on, offered: nothing to do", true, true, true, true, false},
        {"off, offered, in a turn: removed", true, false, true, false, true},
        {"off, offered, between turns", true, false, false, false, false},
        {"off, missing: nothing to do", false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new agent for each case, so a mark or a forced flag from one row cannot leak into the
        // next.
        AgentState agent;
        AgentTurnScratch& scratch = agent_turn_scratch(agent);
        AgentToolState& tools = scratch.assembly.tools;
        tools.offered_tools = {{"read", "d", "{}"}};
        if (c.offered_before)
            tools.offered_tools.push_back({"lean_check", "d", "{}"});
        // Added after lean_check so that a removal happens in the middle of the list: read,
        // lean_check, bash must become read, bash.
        tools.offered_tools.push_back({"bash", "d", "{}"});
        // A set start time is what tells lean_forcing_set that a turn is running; the
        // between-turns cases leave it unset.
        if (c.turn_running)
            scratch.run.turn_started_at = std::chrono::system_clock::now();
        lean_forcing_set(agent, c.on);
        EXPECT_EQ(tool_offered(tools.offered_tools, "lean_check"), c.offered_after);
        EXPECT_EQ(tools.prefix_changed, c.marked);
        EXPECT_EQ(tools.offered_tools.back().name, "bash") << "the other rows keep their order";
        auto* own = dynamic_cast<HistoryToolFamilyGrowers*>(tools.growers.get());
        ASSERT_NE(own, nullptr);
        // The switch is stored in every case, including those where list and mark stay the same,
        // because the next grow() reads it.
        EXPECT_EQ(own->lean_forced, c.on);
    }
}

// The second half of switching on between turns: the list is untouched right after the call, and
// the next grow() adds the row.
TEST(ToolFamiliesTurn, ForcedLeanIsOfferedAtTheNextTableBuild)
{
    AgentState agent;
    AgentToolState& tools = agent_turn_scratch(agent).assembly.tools;
    tools.offered_tools = {{"read", "d", "{}"}};
    lean_forcing_set(agent, true);
    ASSERT_FALSE(tool_offered(tools.offered_tools, "lean_check"));
    EXPECT_EQ(tools.growers->grow("lean", tools.offered_tools, false), true);
    EXPECT_TRUE(tool_offered(tools.offered_tools, "lean_check"));
}

TEST(ToolFamiliesTurn, TheFilterWantsLinearOnlyWhenALinearToolIsAllowed)
{
    AgentState agent;
    AgentToolState& tools = agent_turn_scratch(agent).assembly.tools;
    const std::vector<std::string> with_linear = {"read", "linear_comment"};
    agent_apply_tool_filter(agent, with_linear);
    // This pointer is used again after the second filter call, so the test also relies on the
    // filter keeping the same growers object.
    auto* own = dynamic_cast<HistoryToolFamilyGrowers*>(tools.growers.get());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->linear_wanted);

    // The hook answers true, so its disappearance below comes from the filter dropping the client
    // and not from a missing key.
    own->linear_client_ready = [] { return Result<bool>(true); };
    const std::vector<std::string> without = {"read", "bash"};
    agent_apply_tool_filter(agent, without);
    EXPECT_FALSE(own->linear_wanted);
    EXPECT_FALSE(own->linear_client_ready);

    // Growers the session installed itself are left alone.
    AgentState other;
    AgentToolState& other_tools = agent_turn_scratch(other).assembly.tools;
    other_tools.growers = std::make_shared<ToolFamilyGrowers>();
    agent_apply_tool_filter(other, with_linear);
    // The installed object is the base type, so the lookup for history growers finds none even
    // though a Linear tool was allowed.
    EXPECT_EQ(history_growers_of(other_tools, &other.history.messages()), nullptr);
}

} // namespace
} // namespace quarnel::agent
