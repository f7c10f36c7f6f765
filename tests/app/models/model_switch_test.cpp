/*
 * Follows a model switch from the request to what the user is told, for plain references,
 * composites and returns after a sign-in. When it switches, app_switch_model hands back a UiAction
 * whose first text is the reference for the worker and counts the switch as in flight; the current
 * model stays as it is until the worker answers. app_sign_in_result acts only for the awaited
 * account, and then resumes a turn, switches back or just reports. Refused keys live in a registry
 * outside AppState, which the composite case resets at both ends.
 */
#include "app/app_hooks.h"
#include "app/models/model_switch.h"
#include "accounts/usage/limit_registry.h"
#include "tests/app/models/app_fixture.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

// Pass only text that parses: EXPECT_TRUE reports a failure but does not stop the read of the
// value.
state::ModelRef ref(std::string_view text)
{
    auto parsed = state::model_ref_parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return *parsed;
}

TEST(ModelSwitch, RequestCountsAndRemembersAntigravityEfforts)
{
    AppState state;
    state.current_account = "openai";
    state.accounts_panel.selected_label = "Team";
    UiAction a = app_switch_model(state, ref("alpha-high@antigravity"));
    ASSERT_TRUE(a.is(UiActionKind::SwitchModel));
    EXPECT_EQ(a.texts.at(0), "alpha@antigravity");
    EXPECT_EQ(app_model_option(state, "alpha"), ai::EffortLevel::High);
    EXPECT_FALSE(state.accounts_panel.selected_label);
    EXPECT_EQ(state.current_model, "") << "the current model changes when the worker answers";

    a = app_switch_model(state, ref("alpha-high@openai"));
    EXPECT_EQ(a.texts.at(0), "alpha-high@openai") << "other accounts keep the text as typed";

    // Without an account the current one decides.
    state.current_account = "antigravity/work";
    a = app_switch_model(state, ref("beta-low"));
    EXPECT_EQ(a.texts.at(0), "beta");
    EXPECT_EQ(app_model_option(state, "beta"), ai::EffortLevel::Low);
    // The option is kept under the part before the @, so Max replaces the Low of beta and the
    // number of entries stays two: alpha and beta.
    app_set_model_option(state, "beta@x", ai::EffortLevel::Max);
    EXPECT_EQ(app_model_option(state, "beta"), ai::EffortLevel::Max);
    EXPECT_EQ(state.models->model_efforts.size(), 2u);

    // Three switches came before, so 303 requests are counted. model_generation holds the full
    // number, while switches_in_flight stops at 255; wrapping round would leave 47.
    for (int i = 0; i < 300; ++i)
        app_switch_model(state, ref("m@openai"));
    EXPECT_EQ(state.switches_in_flight, 255);
    EXPECT_EQ(state.models->model_generation, 303u);
}

TEST(ModelSwitch, DuringATurnTheChangeIsAnnounced)
{
    AppState state;
    state.turn_running = 1;
    app_switch_model(state, ref("m@openai"));
    app_switch_model(state, ref("@anthropic"));
    auto lines = test::plain_lines(state);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "the model will change after the turn: m@openai");
    EXPECT_EQ(lines[1], "the model will change after the turn: @anthropic");

    state.models->pending_rotation = PendingRotation{};
    app_switch_model(state, ref("n@openai"));
    EXPECT_EQ(state.transcript.size(), 2u) << "a rotation burst tells it itself";
}

TEST(ModelSwitch, CompositesStartOnAUsableSource)
{
    quarnel::test::limit_registry_reset();
    AppState state;
    accounts::CompositeAccount team;
    team.name = "Team";
    team.policy = accounts::CompositePolicy::Sticky;
    // Only the second source has an effort of its own, which must turn up under b once that source
    // starts.
    team.sources = {{"a", "openai", {}, std::nullopt, false}, {"b", "anthropic", {}, std::string("low"), false}};
    accounts::CompositeAccount empty;
    empty.name = "Empty";
    state.models->composites = {team, empty};

    UiAction a = app_switch_model(state, ref("❖ team"));
    ASSERT_TRUE(a.is(UiActionKind::SwitchModel));
    EXPECT_EQ(a.texts.at(0), "a@openai");
    EXPECT_EQ(state.accounts_panel.selected_label, "Team");

    // The first source's account is marked: the second one starts, with its own effort.
    accounts::limit_registry_set_key_refused("openai");
    a = app_switch_model(state, ref("Team"));
    EXPECT_EQ(a.texts.at(0), "b@anthropic");
    EXPECT_EQ(app_model_option(state, "b"), ai::EffortLevel::Low);
    // Every source marked: the usable-model fallback still starts the first candidate.
    accounts::limit_registry_set_key_refused("anthropic");
    a = app_switch_model(state, ref("Team"));
    EXPECT_TRUE(a.is(UiActionKind::SwitchModel));

    a = app_switch_model(state, ref("Empty"));
    EXPECT_TRUE(a.is(UiActionKind::Nothing));
    EXPECT_EQ(test::plain_lines(state).back(), "the composite «Empty» has no sources: add one in /accounts → Composites");

    // A bare label that names no composite stays a model name.
    a = app_switch_model(state, ref("solo"));
    EXPECT_EQ(a.texts.at(0), "solo");
    EXPECT_FALSE(state.accounts_panel.selected_label);
    quarnel::test::limit_registry_reset();
}

TEST(ModelSwitch, SignInResults)
{
    AppCtx ctx;
    AppState& state = *ctx.state;
    state.current_account = "anthropic";

    // Not the awaited account: nothing changes.
    EXPECT_TRUE(app_sign_in_result(ctx, "anthropic", "anthropic", true, "").is(UiActionKind::Nothing));
    EXPECT_TRUE(state.transcript.empty());

    state.sign_in_wait_account = "anthropic";
    state.models->sign_in_resume_turn = true;
    // The reason is the last line that is not blank: a question asked before it is not one.
    app_sign_in_result(ctx, "anthropic", "anthropic", false, "paste the key: \r\n  \nBrowser closed\r\n \n");
    // With only blanks there is no reason to quote, so a general sentence is used. The second
    // result is still acted on because the first failure left the wait in place.
    app_sign_in_result(ctx, "anthropic", "anthropic", false, "   \n");
    auto lines = test::plain_lines(state);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sign-in did not take: Browser closed");
    EXPECT_EQ(lines[1], "sign-in did not take: claude still asks for a sign-in");
    EXPECT_EQ(state.sign_in_wait_account, "anthropic") << "the wait stays";

    // Success with the turn waiting: the turn goes on.
    auto hooks = std::make_shared<AppHooks>();
    hooks->turn_begin = [](AppState&, std::string_view message, std::vector<std::string>) {
        return TurnJob{std::string(message), {}, "", "", ""};
    };
    ctx.hooks = hooks;
    state.models->signed_out_accounts = {"anthropic"};
    UiAction a = app_sign_in_result(ctx, "anthropic", "anthropic", true, "");
    ASSERT_TRUE(a.is(UiActionKind::StartTurn));
    EXPECT_TRUE(state.models->turn_is_resumption);
    EXPECT_FALSE(state.sign_in_wait_account);
    EXPECT_TRUE(state.models->signed_out_accounts.empty());
    EXPECT_EQ(test::plain_lines(state).back(), "↻ anthropic: the turn goes on");
}

TEST(ModelSwitch, SwitchBackOnceSignedInAgain)
{
    AppCtx ctx;
    AppState& state = *ctx.state;
    state.current_account = "openai";
    state.current_model = "gpt-6";
    state.sign_in_wait_account = "anthropic";
    state.switch_back_account = "anthropic";
    state.switch_back_model = "opus-9";
    // anthropic is both the awaited account and the one to switch back to, so success brings back
    // its model instead of only reporting.
    UiAction a = app_sign_in_result(ctx, "anthropic", "anthropic", true, "");
    ASSERT_TRUE(a.is(UiActionKind::SwitchModel));
    EXPECT_EQ(a.texts.at(0), "opus-9@anthropic");
    EXPECT_FALSE(state.sign_in_wait_account);
    EXPECT_TRUE(state.switch_back_model.empty());
    ASSERT_TRUE(state.previous_selection);
    EXPECT_EQ(state.previous_selection->account, "anthropic");
    EXPECT_EQ(state.previous_selection->model, "opus-9");

    // A switch in flight holds the way back; then nothing to switch back to.
    state.switch_back_account = "deepseek";
    // The switch asked for above still counts as in flight, and the answer is NoAction, not the
    // Nothing given when there is no way back.
    EXPECT_TRUE(app_switch_back_to_account(state, "deepseek").is(UiActionKind::NoAction));
    // No worker answers in this test, so the counter is cleared by hand.
    state.switches_in_flight = 0;
    state.sign_in_wait_account = "xai";
    UiAction b = app_sign_in_result(ctx, "xai", "xai", true, "");
    EXPECT_TRUE(b.is(UiActionKind::Nothing));
    EXPECT_EQ(test::plain_lines(state).back(), "xai is signed in again — F2 to go back");
    state.sign_in_wait_account = "openai";
    app_sign_in_result(ctx, "openai", "openai", true, "");
    // openai is still the current account, as the switch never completed, so the hint about F2 is
    // left out; xai, which is not current, got it.
    EXPECT_EQ(test::plain_lines(state).back(), "openai is signed in again");
}

} // namespace
} // namespace quarnel::app
