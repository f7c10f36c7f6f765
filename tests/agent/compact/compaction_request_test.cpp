// The compaction summary request as it goes out: the session's own model on its own account gets
// the session's tools beside the history's calls (a provider refuses calls without tools), another
// compactor gets the calls as text and no tools; the compactor's catalog row caps the answer.
#include "agent/agent_session.h"
#include "agent/compaction_summary.h"
#include "accounts/catalog/models_toml.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// An Anthropic connection that keeps the bodies it is sent and answers each with a failure.
struct CompactionRequestCapture final : SideRequestProvider {
    std::vector<std::string> bodies;
    ai::WireDialect wire_dialect() override { return ai::WireDialect::AnthropicMessages; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void set_thread_id(std::string_view) override {}
    std::optional<std::string> send_request(std::string_view body, const ChunkSink&) override
    {
        bodies.emplace_back(body);
        return "offline";
    }
    std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) override
    {
        return send_request(body, sink);
    }
    SideLeadTurn lead_turn(const RequestParts&, ai::StreamEventSink) override { return {}; }
};

AgentState compaction_request_agent()
{
    AgentState agent;
    agent.model = "claude-sonnet-5";
    agent.account_text = "anthropic";
    agent.model_record.name = agent.model;
    agent.model_record.default_output_limit = 32000;
    agent.history = {
        {Role::User, {ai::TextBlock{"fix the build"}}},
        {Role::Assistant, {ai::ToolUseBlock{"c1", "read", "{\"path\":\"a.rs\"}", ""}}},
        {Role::User, {ai::ToolResultBlock{"c1", "fn main() {}", false}}},
        {Role::Assistant, {ai::TextBlock{"fixed"}}},
    };
    agent_turn_scratch(agent).assembly.tools.offered_tools = {{"read", "Reads a file.", "{\"type\":\"object\"}"}};
    return agent;
}

// What Python reads of a body: the tool names, max_tokens and the kinds of content blocks sent.
std::string compaction_request_read(const std::string& body)
{
    const auto read = quarnel::test::run_python(
        "import json,sys\nd=json.loads(sys.stdin.read())\n"
        "print([t['name'] for t in d.get('tools', [])], d['max_tokens'],\n"
        "      sorted({b['type'] for m in d['messages'] for b in m['content']}))",
        body);
    EXPECT_EQ(read.exit_code, 0) << read.err << "\n" << body;
    return read.out;
}

TEST(CompactionRequest, TheSessionsOwnModelGetsItsToolsAnotherGetsText)
{
    TurnListenerFn quiet([](const TurnEvent&) {});
    {
        AgentState agent = compaction_request_agent();
        CompactionRequestCapture provider;
        const auto result = compaction_summary_request(agent, provider, agent.model, agent.account_text, agent.history,
                                                       "Summarise.", false, quiet);
        EXPECT_EQ(result, std::unexpected(std::string("offline")));
        ASSERT_EQ(provider.bodies.size(), 1u);
        EXPECT_EQ(compaction_request_read(provider.bodies[0]), "['read'] 4096 ['text', 'tool_result', 'tool_use']\n");
    }
    {
        AgentState agent = compaction_request_agent();
        CompactionRequestCapture provider;
        (void)compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text, agent.history,
                                         "Summarise.", false, quiet);
        ASSERT_EQ(provider.bodies.size(), 1u);
        EXPECT_EQ(compaction_request_read(provider.bodies[0]), "[] 4096 ['text']\n");
    }
}

TEST(CompactionRequest, TheCompactorsCatalogRowCapsItsAnswer)
{
    quarnel::test::TempDir dir;
    accounts::CatalogModelRow row;
    row.name = "claude-haiku-5";
    row.room = 2000;
    {
        auto lock = accounts::models_catalog_load(dir.path(), 5);
        ASSERT_TRUE(lock);
        ASSERT_TRUE(accounts::models_catalog_save(dir.path(), "anthropic", {row}, 1700000000));
    }
    AgentState agent = compaction_request_agent();
    agent.catalog_dir = dir.path();
    CompactionRequestCapture provider;
    TurnListenerFn quiet([](const TurnEvent&) {});
    (void)compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text, agent.history,
                                     "Summarise.", false, quiet);
    ASSERT_EQ(provider.bodies.size(), 1u);
    EXPECT_EQ(compaction_request_read(provider.bodies[0]), "[] 2000 ['text']\n");
}

} // namespace
} // namespace quarnel::agent
