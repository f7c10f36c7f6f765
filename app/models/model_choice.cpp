// app/models/model_choice.cpp: a model choice applied, and the effort fitted to the model.
#include "app/models/model_choice.h"

#include "accounts/usage/usage_refresh.h"
#include "ai/effort.h"
#include "ai/model_gates.h"
#include "app/models/effort_rules.h"
#include "app/models/model_label.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/models/rotation.h"
#include "app/notices.h"
#include "state/models/model_ref.h"
#include "app/confirm_state.h"
#include "app/models/models_state.h"
#include "app/errand_state.h"
#include "platform/wall_clock.h"

namespace quarnel::app {

namespace {

bool level_accepted(const AppState& state, ai::EffortLevel level, const ai::EffortList& accepted)
{
    return accepted.contains(level) || effort_level_allowed(state, level, state.settings.model_efforts);
}

// What belonged to the model before: the role review, the next-step card and a choice that waited
// for another account. A new account counts the generation itself (tui_set_account).
void old_model_drop(AppState& state, bool account_changes)
{
    sheet_close_if(state.sheet_view, SheetKind::ReviewRole);
    if (!account_changes)
        ++state.models->model_generation;
    if (state.open_question) {
        state.open_question.reset();
        sheet_close_if(state.sheet_view, SheetKind::NextStep);
    }
    state.models->pending_account_selection.reset();
    if (!state.current_model.empty())
        state.models->model_before = state.current_model + "@" + state.current_account;
}

// The level the rotation entry of the model carries as its effort suffix, kept for the model.
void rotation_option_keep(AppState& state)
{
    const std::optional<size_t> at = state.models->rotation_cursor;
    if (!at || *at >= state.settings.rotation.size())
        return;
    const ModelRefTexts entry = model_ref_split(state.settings.rotation[*at]);
    if (const std::optional<ai::EffortLevel> level = ai::model_split_effort_suffix(entry.model).level)
        app_set_model_option(state, state.current_model, *level);
}

} // namespace

void tui_set_account(AppState& state, std::string_view account)
{
    if (account != state.current_account) {
        // What was asked for under the old account: its answers would be for another pair.
        role_draft_drop(state.role_state);
        sheet_close_if(state.sheet_view, SheetKind::ReviewRole);
        ++state.models->model_generation;
        if (std::optional<NextStepCard> card = std::exchange(state.open_question, std::nullopt)) {
            sheet_close_if(state.sheet_view, SheetKind::NextStep);
            if (card->cancel)
                card->cancel->store(true);
        }
    }
    state.current_account = std::string(account);
    const bool antigravity = account_is_antigravity(account);
    std::optional<ai::EffortLevel> suffix;
    if (antigravity) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(state.current_model);
        if (split.level) {
            suffix = split.level;
            state.current_model = std::string(split.base);
        }
    }
    // The usage view follows on its next round: a row not yet marked current is read again.
    app_model_label(state);
    if (!antigravity)
        return;
    const ai::EffortLevel wanted =
        suffix && state.effort_level == ai::EffortLevel::Off ? *suffix : state.effort_level;
    // A level below every accepted one takes the lowest accepted level rather than Off.
    state.effort_level = ai::effort_list_nearest(wanted, app_effort_levels(state));
}

ai::EffortLevel effort_fit(ai::EffortLevel wanted, const ai::EffortList& accepted)
{
    if (accepted.contains(wanted))
        return wanted;
    if (wanted == ai::EffortLevel::High && accepted.contains(ai::EffortLevel::Xhigh))
        return ai::EffortLevel::Xhigh;
    std::optional<ai::EffortLevel> below;
    for (ai::EffortLevel level : accepted.levels())
        if (level < wanted)
            below = level;
    return below.value_or(ai::EffortLevel::Off);
}

std::optional<std::pair<ai::EffortLevel, size_t>> app_effort_for_model(AppState& state)
{
    const state::ModelRefSplit split = state::model_ref_split(state.current_model, state.current_account);
    const std::string_view base = ai::model_split_effort_suffix(split.model).base;
    std::optional<ai::EffortLevel> level = app_model_option(state, base);
    if (!level)
        for (const auto& entry : state.settings.model_efforts)
            if (entry.key == base || entry.key == split.name) {
                level = entry.value;
                break;
            }
    if (!level)
        level = state.settings.effort;
    if (!level)
        return std::nullopt;
    const ai::EffortList accepted = app_effort_levels(state);
    const ai::EffortLevel fitted = level_accepted(state, *level, accepted) ? *level : effort_fit(*level, accepted);
    if (fitted == state.effort_level)
        return std::nullopt;
    state.effort_level = fitted;
    return std::pair{fitted, accepted.size()};
}

std::optional<ai::EffortLevel> app_apply_model_choice(AppState& state, const ModelChoice& choice,
                                                      ModelChoiceCause cause, Instant now)
{
    state.confirm_windows->effort.open = false;

    std::string_view model = choice.model;
    std::optional<ai::EffortLevel> suggestion;
    if (account_is_antigravity(choice.account)) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(model);
        model = split.base;
        suggestion = split.level;
    }

    const bool changed = model != state.current_model || choice.account != state.current_account;
    if (changed)
        old_model_drop(state, choice.account != state.current_account);
    state.current_model = std::string(model);
    tui_set_account(state, choice.account);
    state.models->account_display = choice.display;

    // The usage table learns which account is in use now: a changed pair whose reading is older
    // than the refresh period is read again shortly.
    const uint64_t period = state.settings.usage_refresh ? uint64_t(*state.settings.usage_refresh)
                                                         : accounts::USAGE_REFRESH_DEFAULT_S;
    (void)accounts::usage_refresh_request(state.errands->usage, state.current_account, now,
                                          platform::unix_time_millis() / 1000, period, changed);
    accounts_set_current_key(state, state.current_model, state.current_account);
    app_model_label(state);
    rotation_option_keep(state);

    // With nothing asked, the model's own default, as the session picks it for a model it starts
    // on: the row then shows what the next request carries.
    const ai::EffortLevel wanted = choice.effort_override.value_or(
        suggestion.value_or(ai::model_special_case(state.current_account, state.current_model)));
    const ai::EffortList accepted = app_effort_levels(state);
    state.effort_level = level_accepted(state, wanted, accepted) ? wanted : effort_fit(wanted, accepted);
    std::optional<ai::EffortLevel> announced;
    if (std::optional<std::pair<ai::EffortLevel, size_t>> level = app_effort_for_model(state))
        if (app_effort_levels(state).contains(level->first))
            announced = level->first;

    ModelsState& m = *state.models;
    if (m.label_history_kept && (m.label_history.empty() || m.label_history.back().label != state.model_title.label))
        m.label_history.push_back({state.model_title.label, cause == ModelChoiceCause::Announced,
                                   cause == ModelChoiceCause::AfterFailure, state.effort_level});
    if (state.switches_in_flight == 0)
        m.rotation_cursor = rotation_find_current(state);

    if (cause != ModelChoiceCause::Person || !m.pending_rotation) {
        std::string notice;
        if (cause == ModelChoiceCause::Person && changed) {
            notice = app_model_switch_label(state);
            app_history_cache_note(state, notice);
        }
        if (!notice.empty())
            app_push_notice(state, notice, NoticeStyle{}, 0);
    } else {
        app_advance_rotation(state, now, false);
    }
    app_refresh_request_settings(state);
    return announced;
}

} // namespace quarnel::app
