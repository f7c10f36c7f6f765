// tests/agent/agent_fixture.h: what the agent tests share to run turns and exchanges: a connection
// of recorded answers with its request count and an agent for it; an HTTP connection of either
// dialect to the loopback provider with an agent for it; a tool runner that answers every call
// "ok"; and a capability record given to an HTTP connection for one model.
#pragma once

#include "agent/agent_session.h"
#include "agent/capability_wiring.h"
#include "agent/provider_connection.h"
#include "tests/agent/agent_loop_peer.h"
#include "tests/support/answer_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::test {

// ---- recorded answers ---------------------------------------------------------------------

inline agent::ProviderConnection replay(std::vector<std::string> streams)
{
    agent::RecordedAnswers recorded;
    recorded.state->streams = std::move(streams);
    return agent::ProviderConnection{std::move(recorded)};
}

inline size_t requests_of(const agent::ProviderConnection& connection)
{
    return std::get<agent::RecordedAnswers>(connection.kind).state->requests;
}

// An anthropic agent on claude-x with a limit of 10 steps.
inline agent::AgentState agent_for_replay()
{
    agent::AgentState agent;
    agent.model = "claude-x";
    agent.account_text = "anthropic";
    agent.model_record.name = agent.model;
    agent.model_record.steps = 10;
    agent.model_record.default_output_limit = 8192;
    return agent;
}

// Answers every call "ok"; `during` runs first, as the batch would.
struct OkTools final : agent::ToolBatchRunner {
    std::function<void(agent::AgentState&)> during;
    std::vector<ai::ToolResultBlock> run(agent::AgentState& agent, agent::ProviderConnection&,
                                         std::span<const ai::ToolUseBlock> calls, agent::TurnListener&) override
    {
        if (during)
            during(agent);
        std::vector<ai::ToolResultBlock> results;
        for (const ai::ToolUseBlock& call : calls)
            results.push_back({call.id, "ok", false});
        return results;
    }
};

// ---- the loopback provider in two dialects --------------------------------------------------

struct Dialect {
    const char* name;
    bool anthropic;
};
inline constexpr Dialect DIALECTS[] = {{"chat completions", false}, {"anthropic messages", true}};

inline agent::ProviderConnection connect(const Dialect& d, const LoopHost& host)
{
    auto config = d.anthropic ? ai::provider::request_config_anthropic_key("sk-test", host.url("/v1/messages"))
                              : ai::provider::request_config_chat("sk-test", host.url("/v1/chat/completions"));
    EXPECT_TRUE(config.has_value());
    return agent::ProviderConnection{agent::HttpProvider{std::move(*config)}};
}

// An agent of the dialect's provider: claude-x on anthropic, m on openai; no step limit set.
inline agent::AgentState agent_for_dialect(const Dialect& d)
{
    agent::AgentState agent;
    agent.model = d.anthropic ? "claude-x" : "m";
    agent.account_text = d.anthropic ? "anthropic" : "openai";
    agent.model_record.name = agent.model;
    agent.model_record.default_output_limit = 8192;
    return agent;
}

// ---- single turns -----------------------------------------------------------------------

// An agent on model "m" of the account, whose history holds the person's "go".
inline agent::AgentState agent_for_turn(const std::string& account)
{
    agent::AgentState agent;
    agent.model = "m";
    agent.account_text = account;
    agent.model_record.name = agent.model;
    agent.model_record.default_output_limit = 8192;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"go"}}});
    return agent;
}

// A Chat Completions connection to the answer host.
inline agent::ProviderConnection chat_connection(AnswerHost& host)
{
    auto config = ai::provider::request_config_chat("sk-test", host.url("/v1/chat/completions"));
    EXPECT_TRUE(config.has_value());
    return agent::ProviderConnection{agent::HttpProvider{std::move(*config)}};
}

// ---- capability records ------------------------------------------------------------------

class FixedSource final : public agent::CapabilitySource {
public:
    explicit FixedSource(agent::CapabilitySet set) : m_set(std::move(set)) {}
    std::optional<agent::CapabilitySet> newest(const ai::capability::CapabilityScope&) override { return m_set; }

private:
    agent::CapabilitySet m_set;
};

// Gives the HTTP connection, wired under `key`, a capability record for the model with these
// facts as its one native declaration; without facts the connection is only wired.
inline void capabilities_give(agent::ProviderConnection& connection, const std::string& key, const std::string& model,
                              const std::optional<ai::capability::NativeFacts>& facts)
{
    auto& http = std::get<agent::HttpProvider>(connection.kind);
    agent::capability_wiring_kind_init(http, key);
    ASSERT_TRUE(http.wiring.has_value());
    auto current = agent::capability_wiring_for_turn(*http.wiring, model);
    ASSERT_TRUE(current.has_value()) << current.error().message();
    if (!facts)
        return;
    ai::capability::CapabilityRecord record;
    record.scope = current->scope;
    record.clock = 1;
    ai::capability::CapabilityDeclaration native;
    native.source = {ai::capability::DeclarationSource::Kind::Native, {}};
    native.revision = 1;
    native.facts = *facts;
    record.declarations.push_back(native);
    http.wiring->source = std::make_shared<FixedSource>(
        agent::CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt});
}

} // namespace quarnel::test
