// The thread id, the side-job fork test and adopting a history.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/fold_notes.h"
#include "agent/context/history_size.h"
#include "agent/exchange_helpers.h"
#include "agent/history_facts.h"
#include "agent/history_scans.h"
#include "agent/memory/recall/recall_hooks.h"
#include "agent/permissions/session.h"
#include "agent/request_prepare.h"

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

// A resumed history adopted with the counts its checkpoint kept is weighed from them: its calls,
// sizes and body room come out as an adoption that reads every message finds them, a call that needs
// repair among them or not, and the next appended message is read as well.
TEST(ExchangeHelpers, AHistoryAdoptedWithItsCountsIsWeighedAsOneReadWhole)
{
    const struct {
        const char* name;
        std::vector<ChatMessage> history;
    } cases[] = {
        {"texts", {{Role::User, {ai::TextBlock{"look at a.rs"}}}, {Role::Assistant, {ai::TextBlock{"done"}}}}},
        {"an answered call",
         {{Role::User, {ai::TextBlock{"run it"}}},
          {Role::Assistant, {ai::ToolUseBlock{"c1", "bash", "{\"command\":\"ls\"}", ""}}},
          {Role::User, {ai::ToolResultBlock{"c1", "a.rs", false}}},
          {Role::Assistant, {ai::TextBlock{"one file"}}}}},
        {"a call to repair",
         {{Role::User, {ai::TextBlock{"run it"}}},
          {Role::Assistant, {ai::ToolUseBlock{"", "bash", "{oops", ""}}},
          {Role::User, {ai::ToolResultBlock{"", "a.rs", false}}},
          {Role::Assistant, {ai::TextBlock{"one file"}}}}},
        {"a blank text", {{Role::User, {ai::TextBlock{"hi"}}}, {Role::Assistant, {ai::TextBlock{" \n"}, ai::TextBlock{"yes"}}}}},
        {"one message", {{Role::User, {ai::TextBlock{"hi"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryFacts facts = history_facts_read(c.history, history_facts_none());
        ASSERT_TRUE(facts.counts);
        AgentState counted;
        AgentState read;
        (void)agent_adopt_history(counted, c.history, &facts);
        (void)agent_adopt_history(read, c.history);
        EXPECT_EQ(counted.history, read.history);
        for (AgentState* agent : {&counted, &read})
            agent->history.push_back({Role::User, {ai::TextBlock{"and now?"}}});
        RequestAssemblyState& kept = agent_turn_scratch(counted).assembly;
        RequestAssemblyState& whole = agent_turn_scratch(read).assembly;
        EXPECT_EQ(history_size_refresh(counted.history, kept.size_scan),
                  history_size_refresh(read.history, whole.size_scan));
        EXPECT_EQ(kept.size_scan.results, whole.size_scan.results);
        EXPECT_EQ(history_body_refresh(counted.history, kept.body_scan),
                  history_body_refresh(read.history, whole.body_scan));
    }
}

// A resumed history adopted with its counts takes its recall lists from the list they keep: the
// same facts shown, and taken off the remembered ones, as an adoption that searches every message.
TEST(ExchangeHelpers, AHistoryAdoptedWithItsCountsRecallsAsOneReadWhole)
{
    const std::shared_ptr<MemoryRecallHooks> before = memory_recall_hooks();
    memory_recall_hooks_install(memory_recall_readers_new());
    struct Restore {
        std::shared_ptr<MemoryRecallHooks> hooks;
        ~Restore() { memory_recall_hooks_install(hooks); }
    } restore{before};
    const std::string block = "<memory from=\"quarnel\">\n- a.b [project · rev 3]: text\n- g.x [global · rev 12]: y\n</memory>";
    const std::vector<ChatMessage> history = {
        {Role::User, {ai::TextBlock{"look at a.rs"}}},
        {Role::Assistant, {ai::ToolUseBlock{"c1", "memory", "{}", ""}}},
        {Role::User, {ai::ToolResultBlock{"c1", "remembered `deploy.steps` (project, revision 4)", false}}},
        {Role::User, {ai::TextBlock{block}}},
        {Role::Assistant, {ai::TextBlock{"done"}}},
    };
    const HistoryFacts facts = history_facts_read(history, history_facts_none());
    ASSERT_TRUE(facts.counts);
    EXPECT_EQ(facts.counts->recalls.size(), 3u);
    AgentState counted;
    AgentState read;
    for (AgentState* agent : {&counted, &read})
        agent_turn_scratch(*agent).run.remembered_recalls = {{"a.b", 0, 1}, {"kept.one", 0, 9}};
    (void)agent_adopt_history(counted, history, &facts);
    (void)agent_adopt_history(read, history);
    const LoopRunState& kept = agent_turn_scratch(counted).run;
    const LoopRunState& whole = agent_turn_scratch(read).run;
    const std::vector<RecalledItem> shown = {{"deploy.steps", 0, 4}, {"a.b", 0, 3}, {"g.x", 1, 12}};
    EXPECT_EQ(whole.recalled, shown);
    EXPECT_EQ(kept.recalled, whole.recalled);
    EXPECT_EQ(kept.remembered_recalls, whole.remembered_recalls);
    EXPECT_EQ(whole.remembered_recalls, (std::vector<RecalledItem>{{"kept.one", 0, 9}}));
}

} // namespace
} // namespace quarnel::agent
