// Key outcomes turned into the effects the run loop carries out: the settings writes, the
// checker and compactor changes, and the requests with no effect yet, which say so.

#include "keys/outcome_effect.h"
#include "app/app_state.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "agent/side_inbox.h"
#include "app/models/model_ref_rules.h"
#include "app/live_turn_state.h"
#include "app/running_keys_state.h"
#include "keys/accounts_actions.h"
#include "keys/relay_settings.h"
#include "keys/running_keys.h"
#include "app/models/models_state.h"
#include "app/setup_wizard_state.h"

namespace quarnel::keys {
namespace outcome_effect_cases {

KeyOutcome oe_outcome(uint8_t kind, std::vector<std::string> texts = {}, std::vector<int64_t> numbers = {})
{
    KeyOutcome out = outcome(kind);
    out.texts = std::move(texts);
    out.numbers = std::move(numbers);
    return out;
}

template <size_t N>
app::AppEffect oe_slot(std::vector<std::string> texts = {}, std::vector<int64_t> numbers = {})
{
    return app::AppEffect(std::in_place_index<N>, app::EffectSlot<N>{std::move(texts), std::move(numbers), {}});
}

app::AppEffect oe_output_limit(uint32_t limit)
{
    app::EffectSettingsFollowUp changes;
    changes.form = app::SettingsFollowUpForm::Reloaded;
    changes.report.output_limit_changed = true;
    changes.report.output_limit = limit;
    return changes;
}

app::AppEffect oe_relay_restart()
{
    app::EffectSettingsFollowUp changes;
    changes.form = app::SettingsFollowUpForm::Reloaded;
    changes.report.relay_changed = true;
    return changes;
}

bool oe_notice_with(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(OutcomeEffect, TheWindowsRequestsBecomeTheirEffects)
{
    struct Case {
        std::string_view name;
        KeyOutcome in;
        app::AppEffect want;
    };
    const Case cases[] = {
        {"checker set", oe_outcome(OUTCOME_CHECKER_SET, {"m@a"}, {3}), oe_slot<50>({"m@a"}, {3})},
        {"checker cleared", oe_outcome(OUTCOME_CHECKER_SET, {""}, {6}), oe_slot<50>({""}, {6})},
        {"compactor", oe_outcome(OUTCOME_COMPACTOR_CHANGED, {"c@a"}), oe_slot<51>({"c@a"})},
        {"save", oe_outcome(OUTCOME_SAVE_SETTINGS), oe_slot<39>()},
        {"save with levels", oe_outcome(OUTCOME_SAVE_WITH_LEVELS), oe_slot<39>()},
        {"sidebar", oe_outcome(OUTCOME_SIDEBAR_SET, {}, {2}), oe_slot<41>({}, {2})},
        {"index mode", oe_outcome(OUTCOME_INDEX_MODE_SET, {}, {int64_t(state::IndexMode::Off)}),
         oe_slot<42>({}, {int64_t(state::IndexMode::Off)})},
        {"checker domains", oe_outcome(OUTCOME_CHECKER_DOMAINS_SET, {}, {5}), oe_slot<52>({}, {5})},
        {"speed tier", oe_outcome(OUTCOME_SESSION_SPEED_TIER_SET, {"priority"}), oe_slot<22>({"priority"})},
        {"output limit", oe_outcome(OUTCOME_SESSION_OUTPUT_LIMIT_SET, {}, {65536}), oe_output_limit(65536)},
        {"sign out", oe_outcome(OUTCOME_FORGET_ACCOUNT, {"openai/work"}, {0}), oe_slot<60>({"openai/work"}, {0})},
        {"relay restart", oe_outcome(OUTCOME_RELAY_RESTART, {}, {RELAY_COMMAND_RESTART}), oe_relay_restart()},
        {"balance", oe_outcome(OUTCOME_ASK_BALANCE, {"deepseek"}),
         oe_slot<app::EFFECT_ACCOUNT_ASK>({"deepseek"}, {app::ACCOUNT_ASK_BALANCE})},
        {"catalog", oe_outcome(OUTCOME_ASK_CATALOG, {"openai/work"}),
         oe_slot<app::EFFECT_ACCOUNT_ASK>({"openai/work"}, {app::ACCOUNT_ASK_CATALOG})},
        {"every balance", oe_outcome(OUTCOME_ASK_ALL_ACCOUNTS, {"deepseek", "openai"}),
         oe_slot<app::EFFECT_ACCOUNT_ASK>({"deepseek", "openai"}, {app::ACCOUNT_ASK_EVERY_BALANCE})},
        {"no account to ask", oe_outcome(OUTCOME_ASK_ALL_ACCOUNTS), app::AppEffect(app::EffectNone{})},
        {"balance of nothing", oe_outcome(OUTCOME_ASK_BALANCE), app::AppEffect(app::EffectNone{})},
        {"usage figures", oe_outcome(OUTCOME_USAGE_ACCOUNT, {"openai", "gpt-5"}),
         oe_slot<app::EFFECT_ACCOUNT_ASK>({"openai", "gpt-5"}, {app::ACCOUNT_ASK_USAGE})},
        {"replace", oe_outcome(OUTCOME_REPLACE_ACCOUNT, {"openai/work"}, {0}),
         oe_slot<app::EFFECT_SIGN_IN_ACCOUNT>({"openai/work"}, {0})},
    };
    for (const Case& c : cases) {
        app::AppState state;
        const app::AppEffect got = outcome_into_effect(state, {}, c.in);
        EXPECT_EQ(got.index(), c.want.index()) << c.name;
        EXPECT_TRUE(app::effect_equals(got, c.want)) << c.name;
        EXPECT_TRUE(state.transcript.empty()) << c.name;
    }
}

TEST(OutcomeEffect, ARequestWithNoEffectYetSaysSoInsteadOfVanishing)
{
    struct Case {
        KeyOutcome in;
        std::string_view notice;
    };
    const Case cases[] = {
        {oe_outcome(OUTCOME_RELAY_RESTART, {}, {9}), "this request is not available yet"},
        {oe_outcome(OUTCOME_ACCOUNT_REQUEST, {"openai"}), "carrying out the accounts window's account requests is not"},
        {oe_outcome(OUTCOME_PLAIN_REQUEST), "the plain request of the accounts window is not available yet"},
        {oe_outcome(99), "this request is not available yet"},
    };
    for (const Case& c : cases) {
        app::AppState state;
        const app::AppEffect got = outcome_into_effect(state, {}, c.in);
        EXPECT_TRUE(app::effect_is(got, app::AppEffectKind::None)) << c.notice;
        EXPECT_TRUE(oe_notice_with(state, c.notice)) << c.notice;
    }
}

// The set-up guide checks the sign-in it waits on by its catalog; the same account asked from
// anywhere else, or another account, is a balance question.
TEST(OutcomeEffect, TheGuidesCheckIsTheSignInCheckOfItsAccount)
{
    struct Case {
        std::string_view name;
        app::SetupPage page;
        std::string account;
        int64_t question;
    };
    const Case cases[] = {
        {"the guide's account", app::SetupPage::Checking, "anthropic/work", app::ACCOUNT_ASK_SIGN_IN_CHECK},
        {"another account", app::SetupPage::Checking, "deepseek", app::ACCOUNT_ASK_BALANCE},
        {"the guide elsewhere", app::SetupPage::Model, "anthropic/work", app::ACCOUNT_ASK_BALANCE},
    };
    for (const Case& c : cases) {
        app::AppState state;
        state.setup_wizard.emplace();
        state.setup_wizard->page = c.page;
        state.setup_wizard->check_text = "anthropic/work";
        const app::AppEffect got = outcome_into_effect(state, {}, oe_outcome(OUTCOME_ASK_BALANCE, {c.account}));
        EXPECT_TRUE(app::effect_equals(got, oe_slot<app::EFFECT_ACCOUNT_ASK>({c.account}, {c.question}))) << c.name;
        EXPECT_TRUE(state.transcript.empty()) << c.name;
    }
}

// An outside agent's own sign-in of an account (from the sign-in hint, the refused-key card or
// the account form) is the sign-in queue of that one account, which lends the console to
// `claude auth login`, to agy in the slot's home, or to the import of cursor-agent's sign-in.
TEST(OutcomeEffect, AnOutsideAgentsSignInBecomesASignInQueueOfItsAccount)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"claude-code", "work"}, "claude-code/work"},
        {{"claude-code", ""}, "claude-code"},
        {{"claude-code/home"}, "claude-code/home"},
        {{"agy-cli", "work"}, "agy-cli/work"},
        {{"agy-cli", ""}, "agy-cli"},
        {{"agy-cli/home"}, "agy-cli/home"},
        // The account form names the provider and the alias apart; the card names the account.
        {{"cursor", "work", "", "", ""}, "cursor/work"},
        {{"cursor/work"}, "cursor/work"},
        {{"cursor"}, "cursor"},
    };
    for (const auto& [texts, account] : cases) {
        app::AppState state;
        const app::AppEffect got = outcome_into_effect(state, {}, oe_outcome(OUTCOME_OUTSIDE_AGENT_SIGN_IN, texts));
        const app::AppEffect want = outcome_into_effect(state, {}, oe_outcome(OUTCOME_SIGN_IN, {account}));
        EXPECT_NE(want.index(), app::AppEffect(app::EffectNone{}).index()) << account;
        EXPECT_EQ(got.index(), want.index()) << account;
        EXPECT_TRUE(app::effect_equals(got, want)) << account;
        EXPECT_TRUE(state.transcript.empty()) << account;
    }
}

// The pools text of the settings window goes to the effect that has the host write it and takes
// the roles it gives out of settings.toml.
TEST(OutcomeEffect, APoolsChangeIsHandedOnToBeWritten)
{
    app::AppState state;
    const app::AppEffect got = outcome_into_effect(state, {}, oe_outcome(OUTCOME_POOLS_CHANGED, {"[roles]\n"}));
    constexpr size_t SYNC_ROLES_FROM_POOLS = 63;
    ASSERT_EQ(got.index(), SYNC_ROLES_FROM_POOLS);
    EXPECT_EQ(std::get<SYNC_ROLES_FROM_POOLS>(got).texts, (std::vector<std::string>{"[roles]\n"}));
    EXPECT_TRUE(state.transcript.empty());
}

// The turns the prompt's keys start (a queued message at rest, attachments alone, Enter carrying
// stopped work on) reach the session worker with the turn their key prepared, and say nothing.
TEST(OutcomeEffect, ATurnStartedByAKeyGoesToTheWorkerWithItsTurn)
{
    const auto queued = [](app::AppState& state) {
        state.queued_messages.push_back({"the queued one", {"a.png"}, std::nullopt});
        return queued_message_send_next(state);
    };
    const auto attachments_alone = [](app::AppState& state) {
        state.attachments = {"b.png"};
        return prompt_attachments_only_key(state, {console::KeyCode::plain(console::KeyTag::Enter), 0});
    };
    const auto carried_on = [](app::AppState& state) {
        running_keys_turn_started(state);
        state.live.stop_banner = 0; // cut at the output limit
        running_keys_turn_ended(state);
        return prompt_enter_continue_key(state, {console::KeyCode::plain(console::KeyTag::Enter), 0});
    };
    const struct {
        std::string_view name;
        std::function<KeyOutcome(app::AppState&)> key;
        std::string message;
        std::vector<std::string> attachments;
    } cases[] = {
        {"queued", queued, "the queued one", {"a.png"}},
        {"attachments alone", attachments_alone, "", {"b.png"}},
        {"carried on", carried_on, std::string(CONTINUE_NOTE), {}},
    };
    for (const auto& c : cases) {
        app::AppState state;
        KeyOutcome out = c.key(state);
        ASSERT_EQ(out.variant, OUTCOME_START_TURN) << c.name;
        ASSERT_TRUE(out.job) << c.name;
        const app::AppEffect got = outcome_into_effect(state, {}, std::move(out));
        ASSERT_TRUE(app::effect_is(got, app::AppEffectKind::StartTurn)) << c.name;
        const app::TurnJob& job = std::get<app::EffectStartTurn>(got).job;
        EXPECT_EQ(job.message, c.message) << c.name;
        EXPECT_EQ(job.attachments, c.attachments) << c.name;
        EXPECT_FALSE(oe_notice_with(state, "not available yet")) << c.name;
    }
}

// Enter on an empty line moves a queued message into the running turn; its effect lets a running
// bash go on as a job (the turn's flag asks the command at once when the turn shares one; the
// command yields to waiting words by itself otherwise) and cuts the step short all the same, so
// that the calls beside the command end too: the turn's list asks for the cut and raises the
// stop flag of the exchange in flight, with no notice.
TEST(OutcomeEffect, SteerNowLetsARunningBashGoOnAsAJobAndCutsTheStep)
{
    const struct {
        std::string_view name;
        bool bash;
        bool flag;
        bool exchange;
    } cases[] = {
        {"bash, the turn's flag", true, true, false},
        {"bash, no flag", true, false, false},
        {"a file read", false, true, false},
        {"the answer streaming", false, false, true},
    };
    for (const auto& c : cases) {
        app::AppState state;
        state.turn_running = 1;
        const auto inbox = std::make_shared<agent::PersonMessageQueue>();
        state.running_keys->steer_inbox = inbox;
        const auto exchange = std::make_shared<std::atomic<bool>>(false);
        if (c.exchange)
            agent::steer_step_flag_lend(*inbox, exchange);
        if (c.flag)
            state.running_keys->shell_background = std::make_shared<std::atomic<bool>>(false);
        if (!c.exchange) {
            app::ToolCallRow row;
            row.id = c.bash ? "!" : "call-1";
            row.label = c.bash ? "make test" : "read src/main.cpp";
            state.live.tool_rows.push_back(row);
        }
        state.queued_messages.push_back({"and the docs", {}, std::nullopt});
        KeyOutcome out = prompt_empty_enter_key(state, {console::KeyCode::plain(console::KeyTag::Enter), 0});
        ASSERT_EQ(out.variant, OUTCOME_STEER_NOW) << c.name;
        const app::AppEffect got = outcome_into_effect(state, {}, std::move(out));
        EXPECT_TRUE(app::effect_is(got, app::AppEffectKind::None)) << c.name;
        if (c.flag) {
            EXPECT_EQ(state.running_keys->shell_background->load(), c.bash) << c.name;
        }
        EXPECT_TRUE(agent::steer_cut_raised(*inbox)) << c.name;
        EXPECT_EQ(exchange->load(), c.exchange) << c.name;
        EXPECT_FALSE(oe_notice_with(state, "not available yet")) << c.name;
        EXPECT_FALSE(oe_notice_with(state, "steering the running turn")) << c.name;
        const std::vector<agent::SteerItem> words = agent::steer_take_all(*inbox);
        ASSERT_EQ(words.size(), 1u) << c.name;
        EXPECT_EQ(words[0].text, "and the docs") << c.name;
        // Taken by the turn: nothing is left to cut a later step for.
        EXPECT_FALSE(agent::steer_cut_raised(*inbox)) << c.name;
    }
}

// Words steered with Ctrl+Enter and nothing queued: Enter on the empty line sends them now too,
// without handing them to the turn a second time.
TEST(OutcomeEffect, SteeredWordsAloneAreSentNowWithEnter)
{
    app::AppState state;
    state.turn_running = 1;
    const auto inbox = std::make_shared<agent::PersonMessageQueue>();
    state.running_keys->steer_inbox = inbox;
    state.input.text = "look at the tests";
    KeyOutcome steered = prompt_steer_key(state, {console::KeyCode::plain(console::KeyTag::Enter), console::MOD_CTRL});
    ASSERT_TRUE(outcome_taken(steered));
    EXPECT_FALSE(agent::steer_cut_raised(*inbox));
    KeyOutcome out = prompt_empty_enter_key(state, {console::KeyCode::plain(console::KeyTag::Enter), 0});
    ASSERT_EQ(out.variant, OUTCOME_STEER_NOW);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0], "look at the tests");
    (void)outcome_into_effect(state, {}, std::move(out));
    EXPECT_TRUE(agent::steer_cut_raised(*inbox));
    EXPECT_EQ(agent::steer_take_all(*inbox).size(), 1u);
    EXPECT_EQ(state.live.steer_queue.size(), 1u);
}

// Steered words and a running bash: Enter on the empty line sends the command to the background
// and cuts the rest of the step for the words as well.
TEST(OutcomeEffect, SteeredWordsSentNowDuringBashCutTheStepBesideTheCommand)
{
    app::AppState state;
    state.turn_running = 1;
    const auto inbox = std::make_shared<agent::PersonMessageQueue>();
    state.running_keys->steer_inbox = inbox;
    state.running_keys->shell_background = std::make_shared<std::atomic<bool>>(false);
    app::ToolCallRow row;
    row.id = "call-1";
    row.label = "bash sleep 30";
    state.live.tool_rows.push_back(row);
    state.input.text = "look at the tests";
    ASSERT_TRUE(outcome_taken(
        prompt_steer_key(state, {console::KeyCode::plain(console::KeyTag::Enter), console::MOD_CTRL})));
    EXPECT_FALSE(agent::steer_cut_raised(*inbox));
    const KeyOutcome out = prompt_empty_enter_key(state, {console::KeyCode::plain(console::KeyTag::Enter), 0});
    EXPECT_TRUE(outcome_taken(out));
    EXPECT_TRUE(state.running_keys->shell_background->load());
    EXPECT_TRUE(agent::steer_cut_raised(*inbox));
    EXPECT_EQ(agent::steer_take_all(*inbox).size(), 1u);
}

TEST(OutcomeEffect, ThePlainAnswersAskForNothingAndSayNothing)
{
    for (const uint8_t kind : {OUTCOME_NOTHING, OUTCOME_REDRAW, OUTCOME_NOT_HANDLED, OUTCOME_SLASH_STARTED}) {
        app::AppState state;
        const app::AppEffect got = outcome_into_effect(state, {}, outcome(kind));
        EXPECT_TRUE(app::effect_is(got, app::AppEffectKind::None)) << int(kind);
        EXPECT_TRUE(state.transcript.empty()) << int(kind);
    }
}

// The window's action carried through to the effect, as a key press goes.
TEST(OutcomeEffect, ACheckerPickedInTheWindowReachesTheSettingsWriter)
{
    app::AppState state;
    app::AccountsModelRow row;
    row.account = "openai";
    row.model = "gpt-5";
    row.reference = "gpt-5@openai";
    state.models->accounts_models = {row};
    state.models->rows = {{app::AccountsRowKind::Model, 0}};
    state.models->selected_row = 0;
    SettingsAction pick;
    pick.tag = SettingsActionKind::GiveRole;
    pick.role = app::ROLE_CHECKER;
    const app::AppEffect effect = outcome_into_effect(state, {}, accounts_action_apply(state, pick));
    EXPECT_TRUE(app::effect_equals(effect, oe_slot<50>({"gpt-5@openai"}, {6})));

    SettingsAction save;
    save.tag = SettingsActionKind::SaveLevels;
    EXPECT_EQ(outcome_into_effect(state, {}, accounts_action_apply(state, save)).index(), 39u);
}

} // namespace outcome_effect_cases
} // namespace quarnel::keys
