// The parts handed to a connection that leads its own turn, and the own-turn path for connections
// that lead none.
#include "agent/provider_connection.h"
#include "agent/request_parts.h"
#include "agent/request_prepare.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(RequestParts, PartsBorrowThePreparedRequest)
{
    PreparedRequest prepared{.system_prompt = "sys", .tools = {{"read", "", "{}"}}, .server_search_on = true,
                             .context_clearing = ai::ContextClearing{.trigger_input_tokens = 5}};
    const TurnModel model{.name = "claude-x@work", .temperature = 0.5};
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    const RequestParts parts = request_parts_of(prepared, model, "anthropic/work", history, nullptr);
    EXPECT_EQ(parts.model, "claude-x");
    EXPECT_EQ(parts.provider, "anthropic");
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

    // A connection that keeps no conversation of its own has nothing to forget.
    HttpProvider http;
    connection_conversation_reset(http);
    EXPECT_FALSE(http.config.cursor_session);
}

// A Cursor connection holding what it sent for its conversation; refused before any network, so
// its turn fails at once.
HttpProvider cursor_holding_blobs()
{
    HttpProvider http;
    http.config.cursor_session = ai::provider::CursorSession{std::make_unique<ai::provider::CursorSessionState>()};
    http.config.cursor_session->state->blobs.entries.emplace_back("id", "data");
    http.config.cursor_session->state->blobs.total = 6;
    http.config.refusal = "refused here";
    return http;
}

TEST(RequestParts, OwnTurnPathResetsTheConversationAndHandsOverTheThreadId)
{
    TurnModel model{.name = "m", .system_prompt = "s", .default_output_limit = 100};
    std::optional<uint32_t> lowered;
    const RequestPrepareInputs in{.account = "cursor/me"};

    struct Case {
        const char* what;
        bool mark;
        bool asked;
        bool reset;
    };
    const Case cases[] = {{"neither", false, false, false}, {"the session's mark", true, false, true},
                          {"the call's own ask", false, true, true}, {"both", true, true, true}};
    for (const Case& c : cases) {
        RequestAssemblyState state;
        state.connection_reset_mark = c.mark;
        ProviderConnection http{cursor_holding_blobs()};
        const auto outcome = delegated_turn_request_run(state, model, in, lowered, nullptr, http, c.asked, "t-1", {});
        EXPECT_FALSE(outcome) << c.what; // the refusal: the reset comes before the turn
        const auto& kept = std::get<HttpProvider>(http.kind).config.cursor_session->state->blobs;
        EXPECT_EQ(kept.entries.empty(), c.reset) << c.what;
        EXPECT_EQ(kept.total == 0, c.reset) << c.what;
        EXPECT_FALSE(state.connection_reset_mark) << c.what;
    }

    // Every kind is given the thread id, though only an HTTP connection is ever reset.
    RequestAssemblyState state;
    state.connection_reset_mark = true;
    ProviderConnection agy{AgyCli{}};
    const auto outcome = delegated_turn_request_run(state, model, in, lowered, nullptr, agy, true, "t-2", {});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, LeadTurnOutcome::NotApplicable);
    EXPECT_EQ(std::get<AgyCli>(agy.kind).pending_thread_id, "t-2");
}

TEST(RequestParts, OnlyTheFullPersonaCompositionHandsOnItsSplit)
{
    const std::string prompt = "Stable rules.\n\n# Skills\n\n- a (b)";
    TurnModel model{.name = "gpt-6.2-mini", .system_prompt = prompt, .default_output_limit = 1000};
    const std::vector<ai::ChatMessage> history;
    std::optional<uint32_t> lowered;
    const RequestPrepareInputs in{.account = "openai/me", .dialect = ai::WireDialect::OpenAiResponses};

    RequestAssemblyState state;
    state.overlay.execution_overlay = true;
    const PreparedRequest full = request_prepare(state, model, in, lowered);
    EXPECT_EQ(full.system_split, std::string_view("Stable rules.").size());
    EXPECT_EQ(request_parts_of(full, model, in.account, history, nullptr).system_split, full.system_split);

    // The duties alone, or no composition at all: the writer takes the prompt whole.
    state.overlay.execution_overlay = false;
    state.duties = DutiesRecord{.text = "Duty."};
    const PreparedRequest short_form = request_prepare(state, model, in, lowered);
    EXPECT_NE(short_form.system_prompt, prompt);
    EXPECT_FALSE(request_parts_of(short_form, model, in.account, history, nullptr).system_split);
    state.duties.reset();
    EXPECT_FALSE(request_parts_of(request_prepare(state, model, in, lowered), model, in.account, history, nullptr)
                     .system_split);
}

} // namespace
} // namespace quarnel::agent
