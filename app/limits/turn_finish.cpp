#include "app/limits/turn_finish.h"

#include "agent/deep/deep_args.h"
#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "ai/usage.h"
#include "app/limits/duration_text.h"
#include "app/turn_begin.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

std::string counted(uint64_t n, std::string_view one, std::string_view many)
{
    const bool russian = state::lang_translates_now();
    return std::to_string(n) + " " + std::string(state::choose_plural_form(russian, n, one, many));
}

UsageAccountRow& usage_row(UsagePanel& panel, std::string_view account)
{
    for (UsageAccountRow& row : panel.accounts)
        if (row.account == account)
            return row;
    panel.accounts.push_back({std::string(account), std::nullopt});
    return panel.accounts.back();
}

} // namespace

void turn_line_push(AppState& state, render::ThemeRole role, std::string_view text)
{
    state.transcript.push_back(state.theme.role(role) + std::string(text) + state.theme.reset);
    state.tail_is_turn_block = false;
    state.transcript_started = true;
}

std::string turn_done_text(const TurnCounts& counts)
{
    std::string text = std::string(state::translate_ui_text("done")) + " · " + duration_text_short(counts.seconds) +
                       " · " + counted(counts.steps, "step", "steps");
    if (counts.files != 0)
        text += " · " + counted(counts.files, "file", "files");
    return text;
}

UiAction turn_finish(AppCtx& ctx, const std::optional<std::string>& failure, Instant now, uint64_t now_unix)
{
    AppState& state = *ctx.state;
    ModelsState& models = *state.models;
    const uint8_t running = state.turn_running;
    const bool ended_normally = running != 2 && !models.last_turn_failed;

    ++models.model_generation;

    ai::usage_add(state.session_usage_sums, state.turn_usage_totals);
    state.turn_usage_totals = {};

    UsagePanel& usage = models.usage_panel;
    if (usage.limit_met)
        usage_row(usage, state.current_account).limit_met_at = now;
    if (ended_normally)
        usage.limit_met = false;

    // The live view closes with its interrupted line and signature; without it the line stands alone.
    if (const auto& close = app_hooks(ctx).turn_view_close)
        close(state, now);
    else if (running == 2)
        turn_line_push(state, render::ThemeRole::Error, state::translate_ui_text("⨯ interrupted"));

    RetryInputs retry;
    if (failure)
        retry.failure = *failure;
    retry.limit_met = usage.limit_met;
    retry.turn_running = running;
    retry.auto_continue = state.settings.auto_continue;
    retry.now = now;
    retry.now_unix = now_unix;
    turn_retry_plan(models.retry, retry);

    // A research's depth holds for the subagents of its own turn only.
    agent::deep_depth_publish(0);
    state.turn_running = 0;
    app_busy_settle(state);
    // The screen may be free now: a goal proposed while the turn ran is offered, a review set
    // aside comes back.
    if (const auto& show = app_hooks(ctx).pending_show_next)
        show(state);
    return UiAction::of(UiActionKind::NoAction);
}

} // namespace quarnel::app
