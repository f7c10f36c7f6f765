/*
 * Checks what account commands, the models view and a reset from the host leave in the app's state
 * and queue for the session worker, by direct calls without a terminal. WorkerProbe takes the
 * place of the worker's queue, and CountingHost answers account descriptions from a callback while
 * recording which accounts were asked for. The account tests apply an outcome, then read the
 * state, the SwitchView and the queued messages in order. The view tests start from listed_state,
 * refresh through the host and compare the resulting rows, whose order matters.
 */
#include "tui/ui_switching.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

#include "agent/permissions/state_writers.h"
#include "app/models/model_groups.h"
#include "app/models/model_lists.h"
#include "app/models/settings_window.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/counting_host.h"
#include "app/models/models_state.h"

namespace quarnel::tui {
namespace {

// Records what reaches the session worker; `alive` false makes the queue refuse.
struct WorkerProbe {
    // Holds accepted messages in arrival order. A refused one is not recorded, so the size counts
    // only what the queue took.
    std::vector<WorkerMessage> sent;
    bool alive = true;
    // The callable captures this probe by pointer, so the probe must outlive it. `alive` is read
    // at each call rather than when the callable is made.
    WorkerSend send()
    {
        return [this](WorkerMessage message) {
            if (!alive)
                return false;
            sent.push_back(std::move(message));
            return true;
        };
    }
};

// Builds an outcome that carries both a switch and a run context change of kind 0. Such a change
// is sent when it comes alone, so a test can tell whether the switch suppresses it.
session::AccountCommandOutcome with_switch(std::string provider, std::optional<std::string> alias)
{
    session::AccountCommandOutcome outcome;
    // The inner braces are the account, provider then optional alias; the model follows. With no
    // alias the account is the provider alone.
    outcome.switch_ = session::AccountSwitch{{std::move(provider), std::move(alias)}, std::string("sonnet")};
    outcome.change.kind = 0;
    outcome.change.context = 42;
    return outcome;
}

TEST(AccountOutcome, ASwitchSendsOneSwitchAndNoRunContext)
{
    app::AppCtx ctx;
    SwitchView view;
    WorkerProbe worker;
    account_outcome_apply(ctx, view, with_switch("claude-code", "work"), std::string("claude-code/work"), worker.send());
    // One message, though the outcome also holds a kind 0 change with context 42: the switch goes
    // out in place of the run context, not beside it.
    ASSERT_EQ(worker.sent.size(), 1u);
    const auto* message = std::get_if<WorkerAccountSwitch>(&worker.sent[0]);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->target.account.provider, "claude-code");
    EXPECT_EQ(message->target.model, "sonnet");
    ASSERT_TRUE(view.pending_switch);
    EXPECT_EQ(view.pending_switch->second, "claude-code/work");
    EXPECT_EQ(view.switch_count, 1);
    // The counter saturates.
    view.switch_count = 255;
    // One more switch at 255 must leave 255, neither 256 nor a wrap to 0.
    account_outcome_apply(ctx, view, with_switch("agy-cli", std::nullopt), std::string("agy-cli"), worker.send());
    EXPECT_EQ(view.switch_count, 255);
    // Without an account text the view is left alone, the switch still goes.
    view = {};
    account_outcome_apply(ctx, view, with_switch("agy-cli", std::nullopt), std::nullopt, worker.send());
    EXPECT_FALSE(view.pending_switch);
    // The same probe serves all three calls, so the total reaches 3 when each adds a single switch
    // message.
    EXPECT_EQ(worker.sent.size(), 3u);
}

// The blocks share `ctx` and `view` and depend on their order: the note stored by the unavailable
// outcome is what the next block keeps and then clears. Each block has its own probe, so message
// counts start from zero.
TEST(AccountOutcome, RunContextsByKind)
{
    app::AppCtx ctx;
    SwitchView view;
    {
        // Kind 7 with no new main account and no account text: nothing for the worker.
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = session::RUN_CONTEXT_NO_CHANGE;
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_TRUE(worker.sent.empty());
    }
    {
        // Kind 6 still goes: the worker then holds an unavailable provider with its message.
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = session::RUN_CONTEXT_UNAVAILABLE;
        outcome.change.message = "signed out";
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        ASSERT_EQ(worker.sent.size(), 1u);
        const auto* context = std::get_if<WorkerRunContext>(&worker.sent[0]);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->change.message, "signed out");
    }
    // The unavailable provider's reason stays with the app until a usable context arrives; an
    // outcome that changes nothing leaves it.
    EXPECT_EQ(ctx.state->unavailable_provider_note, "signed out");
    {
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = session::RUN_CONTEXT_NO_CHANGE;
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_EQ(ctx.state->unavailable_provider_note, "signed out");
        // The same outcome is applied again with only its kind changed. Kind 3 counts as a usable
        // context, so the stored note is reset to no value rather than to an empty string.
        outcome.change.kind = 3;
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_EQ(ctx.state->unavailable_provider_note, std::nullopt);
    }
    {
        // A new main account: the UI's account changes and the worker hears it first.
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = 0;
        outcome.new_main_account = "openai/work";
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_EQ(ctx.state->current_account, "openai/work");
        // The new account and the kind 0 change each produce a message; the indexes below pin
        // their order.
        ASSERT_EQ(worker.sent.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<WorkerMainAccount>(worker.sent[0]));
        EXPECT_TRUE(std::holds_alternative<WorkerRunContext>(worker.sent[1]));
    }
    {
        // A worker that is gone: the messages are dropped, nothing fails.
        WorkerProbe worker;
        worker.alive = false;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = 0;
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_TRUE(worker.sent.empty());
    }
}

TEST(AccountOutcome, ASignInNobodyWaitedForStartsNothing)
{
    app::AppCtx ctx;
    SwitchView view;
    WorkerProbe worker;
    session::AccountCommandOutcome outcome;
    outcome.change.kind = 0;
    outcome.output = "signed in";
    // An account text is passed but the outcome holds no switch, so the text alone must not cause
    // a switch message.
    account_outcome_apply(ctx, view, outcome, std::string("anthropic"), worker.send());
    // Only the run context; no turn starts.
    ASSERT_EQ(worker.sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<WorkerRunContext>(worker.sent[0]));
    EXPECT_EQ(ctx.state->turn_running, 0);
}

// A state whose Models view lists the two accounts with the models they had.
app::AppState listed_state()
{
    app::AppState state;
    state.current_account = "anthropic";
    state.current_model = "sonnet";
    // Only the first two entries can yield a tag: "opus" falls to the current account, and
    // "flash@deepseek" names a listed one. The others name an unlisted account, lack a model or
    // lack an account.
    state.settings.rotation = {"opus", "flash@deepseek", "grok@nowhere", "@deepseek", "not a ref@"};
    state.settings.default_model = "gemini-3-pro-high@antigravity";
    for (const std::string account : {"anthropic", "deepseek", "antigravity"}) {
        app::ModelListState list;
        list.account = account;
        state.models->list_states.push_back(list);
    }
    // Only anthropic and deepseek receive models here. The antigravity list stays empty, yet the
    // account is still listed and is asked for on a refresh.
    app::app_model_list_change(state, {{{"sonnet", "default", 0}, {"haiku", "recent", 0}}, "", std::nullopt},
                               "anthropic");
    app::app_model_list_change(state, {{{"flash", "", 0}}, "", std::nullopt}, "deepseek");
    state.accounts_window.open = true;
    // An open window on the Models section makes a refresh ask for every listed account. A test
    // that needs the narrower path closes the window again.
    state.accounts_window.section = app::SETTINGS_MODELS;
    return state;
}

// Flattens the rows to reference and source in their listed order, so one comparison checks order,
// content and tags together.
std::vector<std::pair<std::string, std::string>> references_with_sources(const app::AppState& state)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const app::AccountsModelRow& row : state.models->accounts_models)
        out.emplace_back(row.reference, row.source);
    return out;
}

std::optional<std::string> selected_reference(const app::AppState& state)
{
    // A model's row or its group's (the group's serving member).
    const app::AccountsModelRow* record = app::accounts_selected_record(*state.models);
    return record ? std::optional<std::string>(record->reference) : std::nullopt;
}

// The rows are taken by value because their strings are moved into the description.
accounts::AccountDescription described_models(std::vector<std::pair<std::string, std::string>> rows)
{
    accounts::AccountDescription description;
    for (auto& [name, tag] : rows)
        description.models.push_back({std::move(name), std::move(tag), "", "", 0, false});
    return description;
}

TEST(AccountsView, UsageTagsGoToListedAccountsOnly)
{
    const app::AppState state = listed_state();
    const std::vector<ModelUsageTag> want = {
        {"anthropic", "sonnet", "current"},
        {"anthropic", "opus", "rotation"},       // no account: the current one
        {"deepseek", "flash", "rotation"},
        {"antigravity", "gemini-3-pro", "rotation"}, // the default, without its effort suffix
    };
    // The order is part of the result: the current model, then the rotation in settings order,
    // then the default model, which is also tagged "rotation".
    EXPECT_EQ(accounts_usage_tags(state, {"anthropic", "deepseek", "antigravity"}), want);
    // An account with no row gets no tag; neither does the current model when its account is not listed.
    EXPECT_EQ(accounts_usage_tags(state, {"deepseek"}), (std::vector<ModelUsageTag>{{"deepseek", "flash", "rotation"}}));
}

TEST(AccountsView, TheModelsViewAsksForEveryListedAccountAndKeepsTheSelection)
{
    app::AppState state = listed_state();
    // The selection is made before the refresh reorders the rows, so keeping it means following
    // the reference, not the row's position.
    ASSERT_TRUE(app::accounts_window_select_key(state, "haiku@anthropic"));
    CountingHost host;
    host.describe = [](const std::string& account) {
        if (account == "anthropic")
            return described_models({{"opus", "added"}, {"haiku", "recent"}, {"sonnet", "default"}});
        if (account == "deepseek")
            return described_models({{"flash", "default"}, {"pro", ""}});
        return accounts::AccountDescription{};
    };
    accounts_view_refresh(state, host);
    // The outer list is calls and the inner one accounts: a single request covers all three
    // accounts.
    EXPECT_EQ(host.described, (std::vector<std::vector<std::string>>{{"anthropic", "deepseek", "antigravity"}}));
    // The current model's record leads, then the ring's flash, the recent haiku and the rest; the
    // tags name how each model is used.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"sonnet@anthropic", "current"}, {"flash@deepseek", "rotation"}, {"haiku@anthropic", "recent"},
        {"opus@anthropic", "rotation"},  {"pro@deepseek", ""},
    };
    // Usage tags replace described ones: sonnet goes from "default" to "current", opus from
    // "added" to "rotation". The default gemini-3-pro gets no row, because antigravity describes
    // no models and a usage tag alone adds none.
    EXPECT_EQ(references_with_sources(state), want);
    EXPECT_EQ(selected_reference(state), "haiku@anthropic");
}

TEST(AccountsView, TheCurrentModelStaysListedWhenTheDescriptionLacksIt)
{
    app::AppState state = listed_state();
    CountingHost host;
    // Each account describes only opus, so sonnet can come only from the state's current model.
    host.describe = [](const std::string&) { return described_models({{"opus", "added"}}); };
    accounts_view_refresh(state, host);
    const auto rows = references_with_sources(state);
    // Stops the test before front(), which is undefined on an empty vector.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (std::pair<std::string, std::string>{"sonnet@anthropic", "current"}));
}

TEST(AccountsView, AnAntigravityModelInUseIsListedOnceByItsBaseName)
{
    app::AppState state = listed_state();
    state.current_account = "antigravity";
    state.current_model = "gemini-3-pro-high";
    CountingHost host;
    host.describe = [](const std::string& account) {
        if (account == "antigravity")
            return described_models({{"gemini-3-flash", ""}});
        return described_models({{"opus", "added"}});
    };
    accounts_view_refresh(state, host);
    std::vector<std::string> antigravity;
    for (const auto& [reference, source] : references_with_sources(state))
        if (reference.ends_with("@antigravity"))
            antigravity.push_back(reference + " " + source);
    // The current model joins under its base name although the description lacks it, and "current"
    // wins over the tag it would get as the default. The second entry ends in a space because its
    // source is empty.
    EXPECT_EQ(antigravity, (std::vector<std::string>{"gemini-3-pro@antigravity current", "gemini-3-flash@antigravity "}));
    // The other accounts do not get the model in use.
    for (const auto& [reference, source] : references_with_sources(state))
        if (!reference.ends_with("@antigravity")) {
            EXPECT_NE(source, "current") << reference;
        }

    // Listed already at another level: not listed twice.
    host.describe = [](const std::string&) { return described_models({{"gemini-3-pro", ""}}); };
    accounts_view_refresh(state, host);
    size_t pro = 0;
    for (const auto& [reference, source] : references_with_sources(state))
        pro += reference == "gemini-3-pro@antigravity";
    // The state now says gemini-3-pro-high while the description says gemini-3-pro. Comparing full
    // names would add a second row and give 2.
    EXPECT_EQ(pro, 1u);
}

TEST(AccountsView, OutsideTheModelsViewOnlyTheSelectedAccountIsAsked)
{
    app::AppState state = listed_state();
    state.accounts_window.open = false;
    ASSERT_TRUE(app::accounts_window_select_key(state, "flash@deepseek"));
    CountingHost host;
    host.describe = [](const std::string&) { return described_models({{"flash", ""}, {"pro", ""}}); };
    accounts_view_refresh(state, host);
    // With the window closed, selecting a deepseek row narrows the request to that account.
    EXPECT_EQ(host.described, (std::vector<std::vector<std::string>>{{"deepseek"}}));
    // Nothing selected: nothing is asked.
    state.models->selected_row.reset();
    accounts_view_refresh(state, host);
    // Still the one earlier request, so the refresh without a selection did not reach the host.
    EXPECT_EQ(host.described.size(), 1u);
}

TEST(AccountsReset, RebuildsFromTheHostAndSendsThePendingSwitchOnce)
{
    test::TempDir config;
    test::TempDir project;
    // Stores domain bit 3 for this settings directory and project. The reset finds it again
    // through the config path it is given and the state's working_dir, so both must match.
    ASSERT_TRUE(agent::permit_write_unchecked(config.path(), project.path(), 1u << 3));
    app::AppCtx ctx;
    ctx.state->working_dir = project.path().string();
    ctx.pending_switch_target = app::ModelAccount{"opus", "anthropic/work"};
    CountingHost host;
    host.credentials = {accounts::CredentialSource{.address = "anthropic/work"}};
    session::SetupSourceRow source;
    source.name = "codex";
    source.outside_program = true;
    host.sources = {source};
    WorkerProbe worker;
    // The result has three values: true when the queue took the pending switch, false when it
    // refused, and no value when none was pending.
    EXPECT_EQ(app_reset_from_host(ctx, host, config.path(), worker.send()), std::optional<bool>(true));
    EXPECT_EQ(ctx.state->accounts_window.import_label, "WSL");
    ASSERT_EQ(ctx.state->models->credential_rows.size(), 1u);
    EXPECT_EQ(ctx.state->models->credential_rows[0].address, "anthropic/work");
    ASSERT_EQ(ctx.state->models->probe_rows.size(), 1u);
    EXPECT_TRUE(ctx.state->models->probe_rows[0].program_source);
    EXPECT_EQ(ctx.state->accounts_window.unchecked_domains, 1u << 3);
    ASSERT_EQ(worker.sent.size(), 1u);
    const auto* message = std::get_if<WorkerAccountSwitch>(&worker.sent[0]);
    ASSERT_NE(message, nullptr);
    // The pending target held the account as text, while the message holds it parsed; turning it
    // back into text shows the alias survived.
    EXPECT_EQ(state::account_address_text(message->target.account), "anthropic/work");
    EXPECT_EQ(message->target.model, "opus");
    EXPECT_FALSE(ctx.pending_switch_target);

    // The switch was taken: a second reset sends nothing; a worker that is gone answers false;
    // without a settings directory the domains are empty.
    EXPECT_EQ(app_reset_from_host(ctx, host, std::nullopt, worker.send()), std::nullopt);
    EXPECT_EQ(ctx.state->accounts_window.unchecked_domains, 0u);
    // Set anew because the first reset cleared the target; without it the next call would answer
    // no value instead of false.
    ctx.pending_switch_target = app::ModelAccount{"opus", "anthropic"};
    worker.alive = false;
    EXPECT_EQ(app_reset_from_host(ctx, host, std::nullopt, worker.send()), std::optional<bool>(false));
    EXPECT_EQ(worker.sent.size(), 1u);
}

} // namespace
} // namespace quarnel::tui
