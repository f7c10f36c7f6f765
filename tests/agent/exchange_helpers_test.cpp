// The thread id, the side-job fork test and adopting a history.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/fold_notes.h"
#include "agent/exchange_helpers.h"
#include "agent/permissions/session.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;
using ai::WireDialect;

TEST(ExchangeHelpers, ThreadIdOnlyForProvidersThatTakeOne)
{
    AgentState plain;
    plain.account_text = "deepseek";
    plain.model = "deepseek-flash";
    agent_thread_id_ensure(plain);
    EXPECT_TRUE(plain.thread_id.empty());

    AgentState openai;
    openai.account_text = "openai/work";
    agent_thread_id_ensure(openai);
    EXPECT_TRUE(openai.thread_id.starts_with("quarnel-"));
    const std::string first = openai.thread_id;
    agent_thread_id_ensure(openai);
    EXPECT_EQ(openai.thread_id, first) << "made once";

    AgentState ultra;
    ultra.account_text = "someone";
    ultra.model = "vendor/ultramarine-1-large";
    agent_thread_id_ensure(ultra);
    EXPECT_FALSE(ultra.thread_id.empty());
    EXPECT_NE(ultra.thread_id, first);
}

TEST(ExchangeHelpers, SideJobsForkBelowEightyPercent)
{
    AgentState agent;
    agent.account_text = "openai";
    EXPECT_TRUE(side_job_may_fork(agent, WireDialect::OpenAiResponses, 1'000'000)) << "no window known";
    agent.context_gate = {true, 100000, 0};
    EXPECT_TRUE(side_job_may_fork(agent, WireDialect::AnthropicMessages, 79999));
    EXPECT_FALSE(side_job_may_fork(agent, WireDialect::AnthropicMessages, 80000));
    for (const WireDialect other : {WireDialect::GeminiInteractions, WireDialect::OptionPicker, WireDialect::DevinConnect,
                                    WireDialect::CursorAgent})
        EXPECT_FALSE(side_job_may_fork(agent, other, 10)) << static_cast<int>(other);
    EXPECT_TRUE(side_job_may_fork(agent, WireDialect::GeminiGenerateContent, 10));
    EXPECT_TRUE(side_job_may_fork(agent, WireDialect::ChatCompletions, 10));
    agent.account_text = "claude-code";
    EXPECT_FALSE(side_job_may_fork(agent, WireDialect::AnthropicMessages, 10));
}

TEST(ExchangeHelpers, AdoptingAHistorySetsTheFoldMarkGoalAndFamilies)
{
    AgentState agent;
    const std::string note = std::string(FOLD_NOTE_PREFIX) + "read \xC3\x97" "1" + std::string(FOLD_NOTE_SUFFIX);
    std::vector<ChatMessage> history = {
        {Role::User, {ai::TextBlock{"<goal>ship v2</goal>"}}},
        {Role::Assistant, {}},
        {Role::User, {ai::TextBlock{"again"}, ai::TextBlock{note}}},
        {Role::Assistant, {ai::ToolUseBlock{"s", "ssh_run", "{\"host\":\"h\"}", ""}}},
        {Role::User, {ai::ToolResultBlock{"s", "ok", false}}},
    };
    EXPECT_EQ(agent_adopt_history(agent, history), "ship v2");
    const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    EXPECT_EQ(assembly.fold.keep_index, 3u);
    EXPECT_EQ(assembly.tools.pending_tool_names, (std::vector<std::string>{"ssh", "lean"}));
    EXPECT_EQ(agent.history.size(), 5u);
}

TEST(ExchangeHelpers, AnAdoptedHistoryStartsThePermissionSessionAfresh)
{
    AgentState agent;
    agent.permit = std::make_unique<PermitSession>();
    agent.permit->allowed_kinds = {"git status"};
    agent.permit->decisions.resize(2);
    agent.permit->declined.resize(1);
    agent.permit->consecutive_refusals = 2;
    agent.permit->refusal_total = 5;
    agent.permit->ask_from_here_on = true;
    agent.permit->no_checker_notice_shown = true;
    agent.permit->working_dir = "/w";
    (void)agent_adopt_history(agent, {{Role::User, {ai::TextBlock{"hi"}}}});
    EXPECT_TRUE(agent.permit->allowed_kinds.empty());
    EXPECT_TRUE(agent.permit->decisions.empty());
    EXPECT_TRUE(agent.permit->declined.empty());
    EXPECT_EQ(agent.permit->consecutive_refusals, 0);
    EXPECT_EQ(agent.permit->refusal_total, 0);
    EXPECT_FALSE(agent.permit->ask_from_here_on);
    EXPECT_FALSE(agent.permit->no_checker_notice_shown);
    EXPECT_EQ(agent.permit->working_dir, "/w") << "the places stay";
}

// What the last turn left mid-way for its next step goes with the old conversation.
TEST(ExchangeHelpers, AnAdoptedHistoryDropsTheLastTurnsMarks)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.stall_hand_up = true;
    scratch.stall_hand_up_unless_text = true;
    scratch.malformed_calls = {{"c1", "{oops", true}};
    scratch.ask_partner_questions = 2;
    scratch.assembly.tools.tool_wishes = 3;
    scratch.run.turn_started_at = std::chrono::system_clock::now();
    const uint64_t generation = scratch.history_installs;
    (void)agent_adopt_history(agent, {{Role::User, {ai::TextBlock{"resume"}}}});
    EXPECT_FALSE(scratch.stall_hand_up);
    EXPECT_FALSE(scratch.stall_hand_up_unless_text);
    EXPECT_TRUE(scratch.malformed_calls.empty());
    EXPECT_EQ(scratch.ask_partner_questions, 0);
    EXPECT_EQ(scratch.assembly.tools.tool_wishes, 0);
    EXPECT_FALSE(scratch.run.turn_started_at.has_value());
    EXPECT_EQ(scratch.history_installs, generation + 1) << "the batch's counters of the old history go";
}

} // namespace
} // namespace quarnel::agent
