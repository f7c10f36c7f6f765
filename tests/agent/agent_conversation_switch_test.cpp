// Switching an agent between conversations: the parked conversation comes back with its fold
// marks and cache clock, a new key starts fresh after the last fold note, and the listener hears
// every key.
#include "agent/conversation_switch.h"

#include "agent/agent_session.h"
#include "agent/harness_notes.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

ai::ChatMessage conv_text(ai::Role role, std::string text)
{
    return {role, {ai::TextBlock{std::move(text)}}};
}

TEST(ConversationSwitch, MainPairMain)
{
    AgentState agent;
    std::vector<std::string> heard;
    agent_turn_scratch(agent).conversations.on_change = [&](std::string_view key) { heard.emplace_back(key); };

    agent_conversation_switch(agent, {conv_text(ai::Role::User, "main 1")}, "main");
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    assembly.fold.keep_index = 1;
    assembly.fold.previous_keep = 1;
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    assembly.cache.last_request_at = at;
    assembly.last_input_tokens = 777;

    const std::vector<ai::ChatMessage> main_history =
        agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    ASSERT_EQ(main_history.size(), 1u);
    EXPECT_EQ(assembly.fold.keep_index, 0u);
    EXPECT_FALSE(assembly.cache.last_request_at);
    EXPECT_FALSE(assembly.last_input_tokens);
    EXPECT_TRUE(assembly.cache_invalidated);
    assembly.fold.keep_index = 5; // the pair conversation's own marks

    const std::vector<ai::ChatMessage> pair_history = agent_conversation_switch(agent, main_history, "main");
    ASSERT_EQ(pair_history.size(), 1u);
    EXPECT_EQ(agent.history.size(), 1u);
    EXPECT_EQ(assembly.fold.keep_index, 1u);
    EXPECT_EQ(assembly.cache.last_request_at, at);
    EXPECT_EQ(assembly.last_input_tokens, 777u);
    EXPECT_EQ(heard, (std::vector<std::string>{"main", "pair", "main"}));

    // Back to the pair: its parked marks return too.
    agent_conversation_switch(agent, pair_history, "pair");
    EXPECT_EQ(assembly.fold.keep_index, 5u);
}

TEST(ConversationSwitch, FreshStartAfterTheLastFoldNote)
{
    const std::string note = std::string(harness_open::FOLDED_CALLS) + "read a.rs</note>";
    std::vector<ai::ChatMessage> history = {
        conv_text(ai::Role::User, "one"), conv_text(ai::Role::Assistant, note), conv_text(ai::Role::User, "two"),
        conv_text(ai::Role::Assistant, "three"), conv_text(ai::Role::User, note),
        conv_text(ai::Role::Assistant, "four"), conv_text(ai::Role::User, "five")};
    EXPECT_EQ(history_folded_prefix(history), history.size() - 2);
    // A note without its closing tag does not count.
    history[4] = conv_text(ai::Role::User, std::string(harness_open::FOLDED_CALLS) + "read a.rs");
    EXPECT_EQ(history_folded_prefix(history), 2u);
    history[4] = conv_text(ai::Role::User, note);

    AgentState agent;
    agent_conversation_switch(agent, history, "pair");
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.keep_index, history.size() - 2);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.previous_keep, history.size() - 2);
    // The same key again parks nothing and starts afresh.
    agent_turn_scratch(agent).assembly.fold.keep_index = 1;
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "x")}, "pair");
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.keep_index, 0u);
    EXPECT_TRUE(agent_turn_scratch(agent).conversations.parked.empty());
}

TEST(ConversationSwitch, APendingEffortChangeStaysBehind)
{
    AgentState agent;
    agent_turn_scratch(agent).run.turn_record.pending_effort = PendingEffort{"high", ai::EffortLevel::High, true};
    agent_conversation_switch(agent, {conv_text(ai::Role::User, "pair 1")}, "pair");
    EXPECT_FALSE(agent_turn_scratch(agent).run.turn_record.pending_effort);
}

} // namespace
} // namespace quarnel::agent
