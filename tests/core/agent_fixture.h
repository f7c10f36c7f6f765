// tests/core/agent_fixture.h: what the agent tests share to run turns and exchanges: a connection
// of recorded answers with its request count and an agent for it; an HTTP connection of either
// dialect to the loopback provider with an agent for it; a tool runner that answers every call
// "ok"; and a capability record given to an HTTP connection for one model.
#pragma once

#include "core/agent/agent_session.h"
#include "core/agent/capability_wiring.h"
#include "core/agent/provider_connection.h"
#include "tests/core/agent_loop_peer.h"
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

inline core::ProviderConnection replay(std::vector<std::string> streams)
{
    core::RecordedAnswers recorded;
    recorded.state->streams = std::move(streams);
    return core::ProviderConnection{std::move(recorded)};
}

inline size_t requests_of(const core::ProviderConnection& connection)
{
    return std::get<core::RecordedAnswers>(connection.kind).state->requests;
}

// An anthropic agent on claude-x with a limit of 10 steps.
inline core::AgentState agent_for_replay()
{
    core::AgentState agent;
    agent.model = "claude-x";
    agent.account_text = "anthropic";
    agent.model_record.name = agent.model;
    agent.model_record.steps = 10;
    agent.model_record.default_output_limit = 8192;
    return agent;
}

// Answers every call "ok"; `during` runs first, as the batch would.
struct OkTools final : core::ToolBatchRunner {
    std::function<void(core::AgentState&)> during;
    std::vector<ai::ToolResultBlock> run(core::AgentState& agent, core::ProviderConnection&,
                                         std::span<const ai::ToolUseBlock> calls, core::TurnListener&) override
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

inline core::ProviderConnection connect(const Dialect& d, const LoopHost& host)
{
    auto config = d.anthropic ? ai::provider::request_config_anthropic_key("sk-test", host.url("/v1/messages"))
                              : ai::provider::request_config_chat("sk-test", host.url("/v1/chat/completions"));
    EXPECT_TRUE(config.has_value());
    return core::ProviderConnection{core::HttpProvider{std::move(*config)}};
}

// An agent of the dialect's provider: claude-x on anthropic, m on openai; no step limit set.
inline core::AgentState agent_for_dialect(const Dialect& d)
{
    core::AgentState agent;
    agent.model = d.anthropic ? "claude-x" : "m";
    agent.account_text = d.anthropic ? "anthropic" : "openai";
    agent.model_record.name = agent.model;
    agent.model_record.default_output_limit = 8192;
    return agent;
}

// ---- single turns -----------------------------------------------------------------------

// An agent on model "m" of the account, whose history holds the person's "go".
inline core::AgentState agent_for_turn(const std::string& account)
{
    core::AgentState agent;
    agent.model = "m";
    agent.account_text = account;
    agent.model_record.name = agent.model;
    agent.model_record.default_output_limit = 8192;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"go"}}});
    return agent;
}

// A Chat Completions connection to the answer host.
inline core::ProviderConnection chat_connection(AnswerHost& host)
{
    auto config = ai::provider::request_config_chat("sk-test", host.url("/v1/chat/completions"));
    EXPECT_TRUE(config.has_value());
    return core::ProviderConnection{core::HttpProvider{std::move(*config)}};
}

// ---- capability records ------------------------------------------------------------------

class FixedSource final : public core::CapabilitySource {
public:
    explicit FixedSource(core::CapabilitySet set) : m_set(std::move(set)) {}
    std::optional<core::CapabilitySet> newest() override { return m_set; }

private:
    core::CapabilitySet m_set;
};

// Gives the HTTP connection, wired under `key`, a capability record for the model with these
// facts as its one native declaration; without facts the connection is only wired.
inline void capabilities_give(core::ProviderConnection& connection, const std::string& key, const std::string& model,
                              const std::optional<ai::capability::NativeFacts>& facts)
{
    auto& http = std::get<core::HttpProvider>(connection.kind);
    core::capability_wiring_kind_init(http, key);
    ASSERT_TRUE(http.wiring.has_value());
    auto current = core::capability_wiring_for_turn(*http.wiring, model);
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
        core::CapabilitySet{std::make_shared<const ai::capability::CapabilityRecord>(std::move(record)), std::nullopt});
}

} // namespace quarnel::test
