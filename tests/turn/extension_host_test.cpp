#include "turn/extension_host.h"

#include "ai/call_cancel_registry.h"
#include "tests/turn/batch_fixture.h"
#include "turn/peers_note.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;
using Kind = BatchEventKind;

// Serves the tools it lists; answers the first `answers` calls of each batch with "NAME by host".
class FakeExtensionHost final : public ExtensionHost {
public:
    std::vector<std::string> names;
    size_t answers = SIZE_MAX;
    std::vector<std::vector<std::string>> batches;
    std::function<void()> on_run; // called as the batch starts, before any call is answered

    std::vector<ai::OfferedToolRow> tool_rows() override
    {
        std::vector<ai::OfferedToolRow> rows;
        for (const std::string& name : names)
            rows.push_back({name, "", ""});
        return rows;
    }
    std::vector<std::optional<Answer>> run_batch(std::span<const std::string> ids,
                                                 std::span<const std::pair<std::string, std::string>> calls,
                                                 const std::function<bool(size_t)>& cancel_check,
                                                 const std::function<void(size_t, std::string_view)>& progress) override
    {
        batches.emplace_back(ids.begin(), ids.end());
        if (on_run)
            on_run();
        std::vector<std::optional<Answer>> out;
        for (size_t i = 0; i < calls.size() && i < answers; ++i) {
            progress(i, "working");
            out.push_back(Answer{cancel_check(i), calls[i].first + " by host"});
        }
        return out;
    }
};

std::vector<ai::ToolResultBlock> extension_host_run(BatchFixture& f, FakeExtensionHost& host)
{
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = &f.permit, .sink = f.sink};
    env.extension_host = &host;
    std::vector<ai::ToolResultBlock> results;
    for (ai::ContentBlock& block : tool_batch_run(env))
        results.push_back(std::get<ai::ToolResultBlock>(std::move(block)));
    return results;
}

TEST(ExtensionHostBatch, ARunOfHostCallsGoesToTheHostInOneBatch)
{
    BatchFixture f;
    FakeExtensionHost host;
    host.names = {"ext_a", "ext_b", "ext_c", "git"};
    host.answers = 1;
    f.message({{"read", R"({"path":"a"})"}, {"ext_a", "{}"}, {"ext_b", "{}"}, {"read", R"({"path":"b"})"},
               {"git", R"({"args":"log"})"}, {"git", R"({"args":"status"})"}});
    const std::vector<ai::ToolResultBlock> results = extension_host_run(f, host);
    EXPECT_EQ(host.batches, (std::vector<std::vector<std::string>>{{"call_2", "call_3"}, {"call_5", "call_6"}}));
    // The dispatcher ran only the reads: the host's git calls are no parallel group of lookups.
    EXPECT_EQ(f.runner.ran, (std::vector<std::string>{"read", "read"}));
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[1], (ai::ToolResultBlock{"call_2", "ext_a by host", false}));
    EXPECT_EQ(results[2], (ai::ToolResultBlock{"call_3", std::string(TEXT_EXTENSION_NO_ANSWER), true}));
    EXPECT_EQ(results[5], (ai::ToolResultBlock{"call_6", std::string(TEXT_EXTENSION_NO_ANSWER), true}));
    // Both calls are started before the host runs them; its progress reaches the sink.
    const std::vector<Kind> kinds = f.event_kinds();
    const std::vector<Kind> host_part(kinds.begin() + 2, kinds.begin() + 7);
    EXPECT_EQ(host_part, (std::vector<Kind>{Kind::CallStarted, Kind::CallStarted, Kind::Progress, Kind::CallFinished,
                                            Kind::CallFinished}));
}

TEST(ExtensionHostBatch, TheCancelRegistryListsTheCallsInFlightAndCancelsSingleCalls)
{
    BatchFixture f;
    auto registry = std::make_shared<ai::CallCancelRegistry>();
    f.agent.call_cancel = registry;
    FakeExtensionHost host;
    host.names = {"ext_a", "ext_b"};
    // A cancel of a call of another batch outlives this one.
    registry->cancel("call_9");
    std::vector<std::string> in_flight;
    host.on_run = [&] {
        in_flight = registry->in_flight();
        registry->cancel("call_3"); // the person cancels the second call while the host runs
    };
    f.message({{"read", R"({"path":"a"})"}, {"ext_a", "{}"}, {"ext_b", "{}"}});
    const std::vector<ai::ToolResultBlock> results = extension_host_run(f, host);
    EXPECT_EQ(in_flight, (std::vector<std::string>{"call_2", "call_3"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[1].is_error); // the host saw no cancel for call_2
    EXPECT_TRUE(results[2].is_error);  // ... and one for call_3
    // Afterwards nothing is in flight and the batch's own cancels are gone.
    EXPECT_TRUE(registry->in_flight().empty());
    EXPECT_FALSE(registry->cancelled("call_3"));
    EXPECT_TRUE(registry->cancelled("call_9"));
}

// The person sends waiting words now while the host runs its calls: the host's cancel check
// answers yes for each of them, as for a stop, and the turn itself is not stopped.
TEST(ExtensionHostBatch, WordsSentNowCancelTheHostsCallsInFlight)
{
    BatchFixture f;
    FakeExtensionHost host;
    host.names = {"ext_a", "ext_b"};
    agent::PersonMessageQueue& queue = *agent::agent_turn_scratch(f.agent).person_messages;
    host.on_run = [&queue] {
        (void)agent::steer_push(queue, "look at the tests first", {});
        EXPECT_TRUE(agent::steer_cut_request(queue));
    };
    f.message({{"ext_a", "{}"}, {"ext_b", "{}"}});
    const std::vector<ai::ToolResultBlock> results = extension_host_run(f, host);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].is_error);
    EXPECT_TRUE(results[1].is_error);
    EXPECT_FALSE(f.agent.stop->load());
}

TEST(ExtensionHostBatch, ThePeerToolsStayTheAgentsWithTheRegistryInstalled)
{
    BatchFixture f;
    FakeExtensionHost host;
    host.names = {"send_message", "list_agents", "ext_a"};
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .sink = f.sink};
    EXPECT_FALSE(extension_host_serves(env, "ext_a"));
    env.extension_host = &host;
    EXPECT_TRUE(extension_host_serves(env, "ext_a"));
    EXPECT_TRUE(extension_host_serves(env, "send_message"));
    EXPECT_FALSE(extension_host_serves(env, "read"));
    PEER_REGISTRY.set([]() -> Result<std::vector<PeerPresence>> { return std::vector<PeerPresence>{}; });
    EXPECT_FALSE(extension_host_serves(env, "send_message"));
    EXPECT_FALSE(extension_host_serves(env, "list_agents"));
    EXPECT_TRUE(extension_host_serves(env, "ext_a"));
    PEER_REGISTRY.set({});
}

TEST(ExtensionHostBatch, TheCheckerSplitDoesNotCutARunOfHostCalls)
{
    BatchFixture f;
    FakeExtensionHost host;
    host.names = {"ext_a", "ext_b", "ext_c"};
    f.permit.checker = true;
    f.permit.table["ext_c"] = {VerdictKind::ToJudge, {"ok", "", std::nullopt, true, agent::DecisionSource::Judge}};
    f.message({{"read", R"({"path":"a"})"}, {"ext_a", "{}"}, {"ext_b", "{}"}, {"ext_c", "{}"}});
    std::vector<std::string> ran_at_check;
    f.permit.on_check = [&] { ran_at_check = f.runner.ran_calls(); };
    const std::vector<ai::ToolResultBlock> results = extension_host_run(f, host);
    EXPECT_EQ(f.permit.checked_from, 1u);
    EXPECT_EQ(host.batches, (std::vector<std::vector<std::string>>{{"call_2", "call_3", "call_4"}}));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3], (ai::ToolResultBlock{"call_4", "ext_c by host", false}));

    // With every call before the judged one a host call, the split point stays.
    BatchFixture g;
    g.permit.checker = true;
    g.permit.table["ext_c"] = f.permit.table["ext_c"];
    g.message({{"ext_a", "{}"}, {"ext_c", "{}"}});
    FakeExtensionHost other;
    other.names = host.names;
    extension_host_run(g, other);
    EXPECT_EQ(g.permit.checked_from, 1u);
    EXPECT_EQ(other.batches, (std::vector<std::vector<std::string>>{{"call_1"}, {"call_2"}}));
}

} // namespace
} // namespace quarnel::turn
