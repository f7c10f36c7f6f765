#include "app/limits/turn_finish.h"

#include <algorithm>
#include <cstdint>

#include "agent/deep/deep_args.h"
#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "app/auto_turn_state.h"
#include "ai/usage.h"
#include "app/limits/duration_text.h"
#include "app/limits/fold_result.h"
#include "app/limits/throughput.h"
#include "app/live_turn_state.h"
#include "app/status_facts.h"
#include "app/stream_state.h"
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

// The turn's meter closes; a turn that ended normally leaves its cache share and its rate (marked
// estimated when the estimate stood in for counted tokens). The meter keeps only its calibration.
void turn_meter_settle(AppState& state, bool ended_normally, Instant now)
{
    StreamState& stream = *state.stream;
    ThroughputMeter& meter = stream.meter;
    throughput_meter_stop(meter, now);
    StatusFacts& facts = state.status;
    stream.turn_rate = 0;
    if (ended_normally) {
        if (meter.input_tokens != 0) {
            const unsigned __int128 input = meter.input_tokens;
            const unsigned __int128 cached = std::min(meter.cached_tokens, meter.input_tokens);
            const auto percent = uint8_t((cached * 100 + input / 2) / input);
            facts.cache_last = percent;
            facts.cache_sum = ai::saturating_add(facts.cache_sum, percent);
            if (facts.cache_samples != UINT32_MAX)
                ++facts.cache_samples;
        }
        const float tokens = meter.estimated + meter.counted;
        const double seconds = meter.streamed.count();
        if (tokens > 0 && seconds >= 0.1) {
            facts.last_rate = float(tokens / seconds);
            facts.last_rate_kind = stream.estimate_used ? RateKind::Estimated : RateKind::Exact;
            stream.turn_rate = facts.last_rate;
        }
    }
    throughput_meter_reset(meter);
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
    turn_meter_settle(state, ended_normally, now);
    // A fold still shown is over with its turn, whether or not its result came.
    if (state.live.fold.reason != FOLD_REASON_NONE)
        (void)fold_view_take(state, now);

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
    // A continuation is an automatic turn too: after the most in a row none is promised.
    const AutoTurnState& turns = state.auto_turns;
    retry.gate_spent = [&turns] { return turns.in_a_row >= AUTO_TURNS_IN_A_ROW_MOST; };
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
