// tui/effects/model_jobs.cpp: the model's jobs for the session worker.
#include "tui/effects/model_jobs.h"

#include "app/models/effort_rules.h"
#include "app/worker_results.h"
#include "app/models/models_state.h"

namespace quarnel::tui {

// Turns model changes waiting in the UI state into jobs for the session worker. The step function
// takes the queued switch first and the pending effort update second, so the worker gets the
// switch before the ladder. Both are cleared from the state as they are read.
session::SessionJob model_switch_job_of(const app::EffectSwitchModel& effect)
{
    return {session::SessionJobKind::EffortWords, session::EffortWordsJob{effect.model, effect.model_efforts}};
}

std::optional<app::EffectSwitchModel> queued_model_switch_take(app::AppState& state)
{
    // The exchange empties the slot before the kind is checked, so a queued action that is no
    // switch is dropped and not retried.
    std::optional<app::UiAction> queued = std::exchange(state.models->queued_model_switch, std::nullopt);
    if (!queued || !queued->is(app::UiActionKind::SwitchModel))
        return std::nullopt;
    app::AppEffect effect = app::worker_action_effect(state, std::move(*queued));
    if (auto* switch_model = std::get_if<app::EffectSwitchModel>(&effect))
        return std::move(*switch_model);
    return std::nullopt;
}

void model_jobs_step(app::AppState& state, const JobPost& post)
{
    if (std::optional<app::EffectSwitchModel> queued = queued_model_switch_take(state); queued && post)
        (void)post(model_switch_job_of(*queued));
    // Taken even when there is no post function, so a stale update cannot go out on a later step.
    std::optional<app::PendingEffortUpdate> update = std::exchange(state.models->pending_effort_update, std::nullopt);
    if (!update || !post)
        return;
    (void)post({session::SessionJobKind::ModelLadder,
                session::ModelLadderJob{update->model, uint64_t(update->set), uint8_t(update->level)}});
    // The ladder job goes out regardless; this second job needs the settings' efforts to allow the
    // level.
    if (app::effort_level_allowed(state, update->level, state.settings.model_efforts))
        (void)post({session::SessionJobKind::ModelControls,
                    session::ModelSettingsChange{update->model, uint8_t(update->level), std::nullopt, std::nullopt}});
}

} // namespace quarnel::tui
