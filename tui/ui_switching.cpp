// tui/ui_switching.cpp: applying the outcome of an account command to the UI.
#include "tui/ui_switching.h"

#include <algorithm>

#include "app/models/model_label.h"
#include "app/models/model_switch.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"

namespace quarnel::tui {

namespace {

bool usable_context(uint8_t kind) { return kind <= 5; }

bool signed_out(const app::AppState& state, std::string_view account)
{
    const auto& names = state.models.signed_out_accounts;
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

} // namespace

std::optional<std::string> account_outcome_account(const session::AccountCommandOutcome& outcome)
{
    if (outcome.target_account)
        return outcome.target_account;
    if (outcome.switch_)
        return state::account_address_text(outcome.switch_->account);
    return std::nullopt;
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
    if (outcome.new_main_account) {
        state.current_account = *outcome.new_main_account;
        app::app_model_label(state);
        send_to_worker(send, WorkerMainAccount{*outcome.new_main_account});
    }
    if (kind != session::RUN_CONTEXT_NO_CHANGE)
        send_to_worker(send, WorkerRunContext{std::move(outcome.change)});
    if (!account)
        return;
    const bool took_effect = usable_context(kind) && !signed_out(state, *account);
    follow_up_apply(ctx, app::app_sign_in_result(ctx, *account, *account, took_effect, outcome.output), send);
}

} // namespace quarnel::tui
