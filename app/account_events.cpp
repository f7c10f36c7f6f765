// app/account_events.cpp: a stale model list, an errand's end, an account chosen outside the UI,
// an advisor's answer, a settings change and a peer letter.
#include "app/apply_event.h"
#include "app/notices.h"
#include "app/recall_state.h"
#include "session/app_event.h"
#include "text/ascii.h"
#include "app/app_effect.h"

#include <algorithm>
#include "text/white_space.h"
#include "app/advice_requests.h"
#include "ai/effort.h"
#include "app/models/effort_rules.h"
#include "app/models/model_choice.h"
#include "app/models/model_lists.h"
#include "app/models/models_state.h"
#include "app/models/request_settings.h"

namespace quarnel::app {

namespace {

// Stores the label before running the hooks, so both find the panel already holding the new
// choice; nullopt clears it. Callers compare with the old label first, since an unchanged one
// would still run the hooks.
void account_select(AppCtx& ctx, std::optional<std::string> label)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    state.accounts_panel.selected_label = label;
    if (hooks.active_account_set)
        hooks.active_account_set(state, label);
    if (hooks.model_label_refresh)
        hooks.model_label_refresh(state);
}

// The pair the worker moved the running turn to becomes the current one: the status row names it,
// and the session's effort is fitted to what it accepts, as the worker fits the turn's own.
void pair_in_force_adopt(AppState& state, const session::PairInForce& pair)
{
    // An empty model names no pair, and the pair already in force needs no work. The same model
    // under another account still goes on.
    if (pair.model.empty() || (pair.model == state.current_model && pair.account == state.current_account))
        return;
    // Taken before the model and account are replaced, so the refresh below can still compare with
    // the old ladder.
    const ai::EffortSet previous = state.models->effort_ladder.set;
    state.current_model = pair.model;
    tui_set_account(state, pair.account);
    accounts_set_current_key(state, state.current_model, state.current_account);
    const ai::EffortList accepted = app_effort_levels(state);
    // The level stays if the new pair lists it or the per-model effort settings allow it, and
    // otherwise moves to the nearest accepted one. The list must be asked for after the model and
    // account are written.
    if (!accepted.contains(state.effort_level) &&
        !effort_level_allowed(state, state.effort_level, state.settings.model_efforts))
        state.effort_level = ai::effort_list_nearest(state.effort_level, accepted);
    // The worker learns the new model's ladder when it differs from the old one's.
    app_effort_levels_refresh(state, previous);
    app_refresh_request_settings(state);
}

// Brings the panel's selection in line with an account name that arrives as display text. For
// example " ❖ Work " is trimmed, loses its mark and is trimmed again to "Work", which selects a
// composite spelled "work" under the list's spelling. An empty name clears the selection.
AppEffect active_account_label_follow(AppCtx& ctx, std::string_view raw)
{
    AppState& state = *ctx.state;
    std::string_view name = text::trim_unicode_white_space(raw);
    constexpr std::string_view MARK = "\xE2\x9D\x96"; // ❖
    if (name.substr(0, MARK.size()) == MARK)
        name = text::trim_unicode_white_space(name.substr(MARK.size()));
    AccountsPanel& panel = state.accounts_panel;
    if (name.empty()) {
        if (panel.selected_label)
            account_select(ctx, std::nullopt);
        return EffectNone{};
    }
    // Points into the panel's own list, so the text is copied into `chosen` before account_select
    // changes the panel. The first match wins.
    const std::string* row = nullptr;
    for (const std::string& composite : panel.composites)
        if (text::ascii_equal_nocase(composite, name)) {
            row = &composite;
            break;
        }
    // With no matching row, a ready switcher gets the name through its hook and the selection is
    // not touched here. Without a ready switcher or a hook, the trimmed name itself becomes the
    // label.
    if (!row && panel.switcher_ready) {
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.switch_active_account) {
            hooks.switch_active_account(state, name);
            return EffectNone{};
        }
    }
    std::string chosen = row ? *row : std::string(name);
    if (panel.selected_label != chosen)
        account_select(ctx, std::move(chosen));
    return EffectNone{};
}

// The label is followed first and the pair adopted second, so the pair's model and account are
// written last. Without a pair only the label is followed.
AppEffect active_account_changed(AppCtx& ctx, const session::AppEventActiveAccountChanged& changed)
{
    AppEffect effect = active_account_label_follow(ctx, changed.account);
    if (changed.pair)
        pair_in_force_adopt(*ctx.state, *changed.pair);
    return effect;
}

// The payload's texts first, then the history; a repeat at the seam is kept once.
void input_history_merge(AppCtx& ctx, std::vector<std::string> texts)
{
    AppState& state = *ctx.state;
    // Texts a, b before a history of b, c give a, b, c. Only the two entries that meet are
    // compared; repeats elsewhere stay.
    if (!texts.empty() && !state.input.history.empty() && texts.back() == state.input.history.front())
        texts.pop_back();
    texts.insert(texts.end(), std::make_move_iterator(state.input.history.begin()),
                 std::make_move_iterator(state.input.history.end()));
    state.input.history = std::move(texts);
    // The open search's indexes moved with the texts put in front.
    if (state.recall->open)
        recall_rebuild(*state.recall, state.input.history);
    ctx.redraw_needed = state.recall->open;
}

// Tests the alternatives in turn and moves the payload out of the one that matches. The input
// history comes last through std::get, which throws std::bad_variant_access for an alternative not
// tested above it.
AppEffect settings_changed(AppCtx& ctx, session::SettingsChange&& change)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    if (auto* reloaded = std::get_if<session::SettingsReloaded>(&change)) {
        if (!hooks.settings_reload_on_change) {
            hook_missing(state, "following settings changes");
            return EffectNone{};
        }
        SettingsReloadReport report = hooks.settings_reload_on_change(state, std::move(*reloaded));
        if (report.empty())
            return EffectNone{};
        return EffectSettingsFollowUp{SettingsFollowUpForm::Reloaded, std::move(report), {}};
    }
    if (std::holds_alternative<session::SettingsWritten>(change))
        return EffectSettingsFollowUp{SettingsFollowUpForm::Written, {}, {}};
    if (auto* limits = std::get_if<session::ModelLimitsRecord>(&change)) {
        if (hooks.apply_model_limits)
            hooks.apply_model_limits(state, std::move(*limits));
        else
            hook_missing(state, "model limits");
        return EffectSettingsFollowUp{SettingsFollowUpForm::Limits, {}, {}};
    }
    if (auto* model = std::get_if<session::SettingsModelSwitch>(&change)) {
        // The hook reads the name before the follow-up takes it; the other order would hand over a
        // moved-from string.
        if (hooks.set_model)
            hooks.set_model(state, model->model);
        else
            hook_missing(state, "switching the model");
        return EffectSettingsFollowUp{SettingsFollowUpForm::Model, {}, std::move(model->model)};
    }
    if (auto* catalog = std::get_if<session::SettingsCatalog>(&change)) {
        state.models->catalog_accounts = std::move(catalog->accounts);
        // The new accounts are already stored when the hook runs, and the mark is cleared before
        // the call, so a later catalog does not call it again unless the mark is set anew. Without
        // the hook the mark stays.
        if (state.models->fast_mode_pending && hooks.fast_mode_list_arrived) {
            state.models->fast_mode_pending = false;
            return hooks.fast_mode_list_arrived(state);
        }
        return EffectNone{};
    }
    if (auto* codex = std::get_if<session::SettingsCodexLimits>(&change)) {
        // The gauge and `/context` show the window the home's config.toml gives the account.
        state.models->codex_limits = CodexLimitsSeen{std::move(codex->account), codex->limits};
        app_apply_model_limits(state);
        // The session folds at the same point the gauge shows.
        return EffectSettingsFollowUp{SettingsFollowUpForm::CodexLimits, {}, {}};
    }
    input_history_merge(ctx, std::move(std::get<session::SettingsInputHistory>(change).texts));
    return EffectNone{};
}

} // namespace

// Turns one event into its effect, moving large payloads instead of copying them. An event that
// matches no test must be a peer letter, or the std::get near the end throws.
AppEffect account_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant /*now*/)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    if (auto* stale = std::get_if<session::AppEventModelCatalogStale>(&event))
        return EffectRefreshModelCatalog{std::move(stale->account)};
    if (auto* errand = std::get_if<session::AppEventErrandDone>(&event))
        return EffectErrandResult{std::move(*errand)};
    if (auto* changed = std::get_if<session::AppEventActiveAccountChanged>(&event))
        return active_account_changed(ctx, *changed);
    if (auto* advice = std::get_if<session::AppEventAdvisorAnswer>(&event)) {
        if (hooks.advisor_window_answer)
            hooks.advisor_window_answer(state, advice->slot, advice->failed, advice->text);
        const bool shown = advice_answer_apply(state, hooks, static_cast<uint32_t>(advice->request.request),
                                               advice->failed, advice->text);
        // Text and request are moved out only here, after the window and the transcript have read
        // the text. A failed, blank or taken-off answer yields no reply effect.
        if (shown && !advice->failed && !text::trim_unicode_white_space(advice->text).empty())
            return EffectAdvisorReply{std::move(advice->text), std::move(advice->request)};
        return EffectNone{};
    }
    if (auto* settings = std::get_if<session::AppEventSettingsChanged>(&event))
        return settings_changed(ctx, std::move(settings->change));
    auto& letter = std::get<session::AppEventPeerLetter>(event);
    if (!hooks.peer_letter_apply) {
        hook_missing(state, "the peers window");
        return EffectNone{};
    }
    UiAction action = hooks.peer_letter_apply(state, std::move(letter));
    // Only Nothing calls off the redraw; the other kinds leave the flag alone, even those that end
    // in EffectNone below.
    if (action.is(UiActionKind::Nothing)) {
        ctx.redraw_needed = false;
        return EffectNone{};
    }
    if (action.is(UiActionKind::PeerAction))
        return EffectPeerAction{std::move(action.texts), std::move(action.numbers)};
    // A start without a job falls through to EffectNone, so the empty optional is not read.
    if (action.is(UiActionKind::StartTurn) && action.job)
        return EffectStartTurn{std::move(*action.job)};
    return EffectNone{};
}

} // namespace quarnel::app
