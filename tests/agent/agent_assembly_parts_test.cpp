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

    HttpProvider http;
    const auto reset = connection_conversation_reset(http);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind(), ErrorKind::NotAvailable);
}

TEST(RequestParts, OwnTurnPathResetsTheConversationAndHandsOverTheThreadId)
{
    static int resets = 0;
    resets = 0;
    connection_conversation_reset_install([](HttpProvider&) -> Result<void> {
        ++resets;
        return {};
    });
    TurnModel model{.name = "m", .system_prompt = "s", .default_output_limit = 100};
    std::optional<uint32_t> lowered;
    const RequestPrepareInputs in{.account = "codex/me"};

    struct Case {
        const char* what;
        bool mark;
        bool asked;
        int resets;
    };
    const Case cases[] = {{"neither", false, false, 0}, {"the session's mark", true, false, 1},
                          {"the call's own ask", false, true, 1}, {"both: one reset", true, true, 1}};
    for (const Case& c : cases) {
        resets = 0;
        RequestAssemblyState state;
        state.connection_reset_mark = c.mark;
        ProviderConnection http{HttpProvider{}};
        const auto outcome = delegated_turn_request_run(state, model, in, lowered, nullptr, http, c.asked, "t-1", {});
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(*outcome, LeadTurnOutcome::NotApplicable) << c.what; // no agent service
        EXPECT_EQ(resets, c.resets) << c.what;
        EXPECT_FALSE(state.connection_reset_mark) << c.what;
    }

    // Every kind is given the thread id, though only an HTTP connection is ever reset.
    resets = 0;
    RequestAssemblyState state;
    state.connection_reset_mark = true;
    ProviderConnection agy{AgyCli{}};
    const auto outcome = delegated_turn_request_run(state, model, in, lowered, nullptr, agy, true, "t-2", {});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, LeadTurnOutcome::NotApplicable);
    EXPECT_EQ(std::get<AgyCli>(agy.kind).pending_thread_id, "t-2");
    EXPECT_EQ(resets, 0);
    connection_conversation_reset_install(nullptr);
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
