// tui/ui_switching.cpp: applying the outcome of an account command to the UI, and the accounts
// window's lists asked afresh from the host.
#include "tui/ui_switching.h"

#include "tui/effects/errand_results.h"

#include <algorithm>

#include "accounts/claude/home.h"
#include "agent/permissions/rules/rules_file.h"
#include "ai/effort.h"
#include "app/app_effect.h"
#include "app/models/model_groups.h"
#include "app/models/model_choice.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/models/settings_window.h"
#include "app/worker_results.h"
#include "session/current_dir.h"
#include "session/worker/session_job.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "app/models/models_state.h"

namespace quarnel::tui {

namespace {

bool usable_context(uint8_t kind) { return kind <= 5; }

bool signed_out(const app::AppState& state, std::string_view account)
{
    const auto& names = state.models->signed_out_accounts;
    return std::find(names.begin(), names.end(), account) != names.end();
}

// The worker's answer is not waited for: a refused send is dropped.
void send_to_worker(const WorkerSend& send, WorkerMessage message)
{
    if (send)
        (void)send(std::move(message));
}

WorkerAccountSwitch switch_message(const app::AppState& state, session::AccountSwitch target)
{
    return {std::move(target), state::settings_list_model_efforts(state.settings)};
}

// What the sign-in follow-up asks of the worker.
void follow_up_apply(app::AppCtx& ctx, app::UiAction action, const WorkerSend& send)
{
    app::AppState& state = *ctx.state;
    if (action.is(app::UiActionKind::StartTurn) && action.job) {
        state.turn_running = 1;
        send_to_worker(send, WorkerStartTurn{std::move(*action.job)});
        return;
    }
    if (action.is(app::UiActionKind::SwitchModel) && !action.texts.empty()) {
        Result<state::ModelRef> ref = state::model_ref_parse(action.texts.front());
        if (!ref || !ref->account)
            return;
        send_to_worker(send, switch_message(state, {*ref->account, ref->model}));
    }
}

bool listed(const std::vector<std::string>& accounts, std::string_view account)
{
    return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

// Antigravity names carry their effort level as a suffix; the window lists the base model.
std::string tagged_model(std::string_view account, std::string_view model)
{
    if (app::account_provider(account) == "antigravity")
        return std::string(ai::model_split_effort_suffix(model).base);
    return std::string(model);
}

const std::string* tag_of(const std::vector<ModelUsageTag>& tags, std::string_view account, std::string_view model)
{
    for (const ModelUsageTag& tag : tags)
        if (tag.account == account && tag.model == model)
            return &tag.tag;
    return nullptr;
}

// The account of the selected row of the window (a model row's or an account row's).
std::optional<std::string> selected_account(const app::AppState& state)
{
    const app::ModelsState& m = *state.models;
    if (!m.selected_row || *m.selected_row >= m.rows.size())
        return std::nullopt;
    const app::AccountsRow& row = m.rows[*m.selected_row];
    if (const app::AccountsModelRow* record = app::accounts_selected_record(m))
        return record->account;
    if (row.kind == app::AccountsRowKind::Account && row.index < m.list_states.size())
        return m.list_states[row.index].account;
    return std::nullopt;
}

void lists_apply(app::AppState& state, std::vector<std::pair<std::string, accounts::AccountDescription>> described,
                 const std::vector<ModelUsageTag>& tags)
{
    std::vector<app::AccountModelList> lists;
    bool current_described = false;
    for (const auto& [account, description] : described) {
        lists.push_back({account, model_list_from_description(account, description, tags)});
        current_described = current_described || account == state.current_account;
    }
    // The model in use stays listed on its account even when the account's lists lack it.
    if (current_described && !state.current_model.empty())
        app::accounts_list_add_model(lists, state.current_model, state.current_account, "current");
    for (app::AccountModelList& entry : lists) {
        const bool has_row = std::any_of(state.models->list_states.begin(), state.models->list_states.end(),
                                         [&](const app::ModelListState& s) { return s.account == entry.account; });
        // A description of an account the window does not list has no row to go to.
        if (has_row)
            app::app_model_list_change(state, std::move(entry.list), entry.account);
    }
}

} // namespace

std::vector<ModelUsageTag> accounts_usage_tags(const app::AppState& state, const std::vector<std::string>& accounts)
{
    std::vector<ModelUsageTag> tags;
    const auto add = [&](const std::string& account, std::string_view model, std::string_view tag) {
        const std::string name = tagged_model(account, model);
        if (!tag_of(tags, account, name))
            tags.push_back({account, name, std::string(tag)});
    };
    if (!state.current_model.empty() && listed(accounts, state.current_account))
        add(state.current_account, state.current_model, "current");
    std::vector<std::string> references = state.settings.rotation;
    if (state.settings.default_model)
        references.push_back(*state.settings.default_model);
    for (const std::string& reference : references) {
        Result<state::ModelRef> ref = state::model_ref_parse(reference);
        if (!ref || !ref->model || ref->model->empty())
            continue;
        const std::string account =
            ref->account ? state::account_address_text(*ref->account) : state.current_account;
        if (listed(accounts, account))
            add(account, *ref->model, "rotation");
    }
    return tags;
}

app::ModelListResult model_list_from_description(std::string_view account,
                                                 const accounts::AccountDescription& description,
                                                 const std::vector<ModelUsageTag>& tags)
{
    app::ModelListResult list;
    for (const accounts::AccountModelRow& row : description.models) {
        const std::string* tag = tag_of(tags, account, row.name);
        list.models.push_back({row.name, tag ? *tag : row.tag, row.extra_value});
    }
    list.note = description.source_note;
    list.subscription = description.subscription_models;
    if (description.catalog_dated)
        list.fetched_days = description.catalog_age_days;
    return list;
}

void accounts_models_refresh(app::AppState& state, session::HostServices& host)
{
    std::vector<std::string> accounts;
    for (const app::ModelListState& list : state.models->list_states)
        accounts.push_back(list.account);
    if (accounts.empty())
        return;
    const std::vector<ModelUsageTag> tags = accounts_usage_tags(state, accounts);
    lists_apply(state, host.describe_accounts(accounts), tags);
}

void accounts_model_list_arrived(app::AppState& state, session::HostServices& host, const std::string& account)
{
    (void)app::settings_models_accounts_add(state);
    const std::vector<std::string> one{account};
    lists_apply(state, host.describe_accounts(one), accounts_usage_tags(state, one));
}

void accounts_view_refresh(app::AppState& state, session::HostServices& host)
{
    if (state.accounts_window.open && state.accounts_window.section == app::SETTINGS_MODELS) {
        accounts_models_refresh(state, host);
        return;
    }
    if (const std::optional<std::string> account = selected_account(state)) {
        const std::vector<std::string> one{*account};
        lists_apply(state, host.describe_accounts(one), accounts_usage_tags(state, one));
    }
}

std::optional<bool> app_reset_from_host(app::AppCtx& ctx, session::HostServices& host,
                                        const std::optional<std::filesystem::path>& config_dir, const WorkerSend& send)
{
    app::AppState& state = *ctx.state;
    state.accounts_window.import_label = host.import_source_label();
    // The running session's state stays; what the host knows of the machine's accounts is taken
    // afresh.
    state.models->credential_rows = host.credential_sources();
    state.models->probe_rows = sign_in_probe_rows(host);
    state.accounts_window.unchecked_domains = 0;
    if (config_dir) {
        if (!state.working_dir)
            state.working_dir = session::current_dir_or_dot().string();
        agent::RuleSet rules;
        agent::rules_file_load(*config_dir / agent::RULES_FILE_NAME, false, std::filesystem::path(*state.working_dir),
                               rules);
        state.accounts_window.unchecked_domains = rules.unchecked;
    }
    accounts_view_refresh(state, host);
    if (!ctx.pending_switch_target)
        return std::nullopt;
    const app::ModelAccount target = std::exchange(ctx.pending_switch_target, std::nullopt).value();
    Result<state::AccountAddress> address = state::account_address_parse(target.account);
    if (!address || !send)
        return false;
    return send(switch_message(state, {*address, target.model.empty() ? std::nullopt
                                                                      : std::optional<std::string>(target.model)}));
}

WorkerSend worker_send_over(const app::AppState& state, WorkerPorts ports)
{
    return [&state, ports = std::move(ports)](WorkerMessage message) {
        if (auto* change = std::get_if<WorkerAccountSwitch>(&message)) {
            app::UiAction action = app::UiAction::of(app::UiActionKind::SwitchModel);
            action.texts.push_back(change->target.model.value_or(std::string()) + "@" +
                                   state::account_address_text(change->target.account));
            return ports.effect && ports.effect(app::worker_action_effect(state, std::move(action)));
        }
        if (auto* main = std::get_if<WorkerMainAccount>(&message))
            return ports.post &&
                   ports.post(session::SessionJob::text(session::SessionJobKind::AccountSet, main->account));
        // The session's own sign-in or account command: the worker reads the credentials again
        // without telling it as a change made outside the session.
        if (std::holds_alternative<WorkerRunContext>(message))
            return ports.post && ports.post(session::SessionJob::values(session::SessionJobKind::CredentialsChanged, 1));
        auto& turn = std::get<WorkerStartTurn>(message);
        return ports.effect && ports.effect(app::AppEffect(app::EffectStartTurn{std::move(turn.job)}));
    };
}

void account_outcome_apply(app::AppCtx& ctx, SwitchView& view, session::AccountCommandOutcome outcome,
                           const std::optional<std::string>& account, const WorkerSend& send)
{
    app::AppState& state = *ctx.state;
    if (outcome.switch_) {
        if (account) {
            view.pending_switch.emplace(*account, state::account_address_text(outcome.switch_->account));
            if (view.switch_count < 255)
                ++view.switch_count;
        }
        // The run context travels with the switch itself; the outcome's own is not used.
        send_to_worker(send, switch_message(state, std::move(*outcome.switch_)));
        return;
    }
    const uint8_t kind = outcome.change.kind;
    if (usable_context(kind))
        state.unavailable_provider_note.reset();
    else if (kind == session::RUN_CONTEXT_UNAVAILABLE)
        state.unavailable_provider_note = outcome.change.message;
    if (outcome.new_main_account) {
        app::tui_set_account(state, *outcome.new_main_account);
        send_to_worker(send, WorkerMainAccount{*outcome.new_main_account});
    }
    if (kind != session::RUN_CONTEXT_NO_CHANGE)
        send_to_worker(send, WorkerRunContext{std::move(outcome.change)});
    if (!account)
        return;
    // A Claude Code mark that still holds means its credential files were not rewritten: no new
    // sign-in happened, whatever the context says.
    const bool took_effect =
        usable_context(kind) && !accounts::claude_signin_cache_fresh(*account) && !signed_out(state, *account);
    follow_up_apply(ctx, app::app_sign_in_result(ctx, *account, *account, took_effect, outcome.output), send);
}

} // namespace quarnel::tui
