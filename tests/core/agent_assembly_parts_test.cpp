// The parts handed to a connection that leads its own turn, and the own-turn path for connections
// that lead none.
#include "core/agent/request_parts.h"

#include <gtest/gtest.h>

namespace quarnel::core {
namespace {

// Two tests cover how a turn's request reaches a connection. The first builds parts from a
// prepared request, a model and a history, and checks the values carried over. The second runs the
// delegated path on recorded answers, which yields NotApplicable yet still prepares the request,
// then asks an HTTP provider for a conversation reset and gets a NotAvailable error.
TEST(RequestParts, PartsBorrowThePreparedRequest)
{
    PreparedRequest prepared{.system_prompt = "sys", .tools = {{"read", "", "{}"}}, .server_search_on = true,
                             .context_clearing = ai::ContextClearing{.trigger_input_tokens = 5}};
    const TurnModel model{.name = "claude-x@work", .temperature = 0.5};
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    const RequestParts parts = request_parts_of(prepared, model, "anthropic/work", history, nullptr);
    // The model name loses its "@work" suffix here, and below the account text "anthropic/work"
    // gives only the part before the slash.
    EXPECT_EQ(parts.model, "claude-x");
    EXPECT_EQ(parts.provider, "anthropic");
    // Equal data pointers show that the prompt is a view, so prepared must outlive parts.
    EXPECT_EQ(parts.system_prompt.data(), prepared.system_prompt.data());
    EXPECT_EQ(parts.tools.size(), 1u);
    EXPECT_TRUE(parts.server_search_on);
    EXPECT_EQ(parts.temperature, 0.5);
    ASSERT_TRUE(parts.context_clearing);
    EXPECT_EQ(parts.context_clearing->trigger_input_tokens, 5u);
    EXPECT_EQ(parts.history.size(), 1u);
}

TEST(RequestParts, AConnectionWithoutAnAgentServiceLeadsNoTurn)
{
    RequestAssemblyState state;
    // Set beforehand, so that false after the call shows the call itself cleared it.
    state.connection_reset_mark = true;
    TurnModel model{.name = "m", .system_prompt = "s", .default_output_limit = 100};
    std::optional<uint32_t> lowered;
    ProviderConnection recorded{RecordedAnswers{}};
    const auto outcome = delegated_turn_request_run(state, model, {.account = "x/y"}, lowered, nullptr, recorded, false,
                                                    "thread-1", {});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, LeadTurnOutcome::NotApplicable);
    EXPECT_FALSE(state.connection_reset_mark); // read and cleared
    EXPECT_TRUE(state.request_fingerprint);     // the request was prepared all the same

    HttpProvider http;
    const auto reset = connection_conversation_reset(http);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind(), ErrorKind::NotAvailable);
}

} // namespace
} // namespace quarnel::core
