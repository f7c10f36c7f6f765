// app/limits/fold_progress.cpp: the view's figures are derived from the meter after every event,
// so that what is drawn never lags what was counted.
#include "app/limits/fold_progress.h"

#include <algorithm>

#include "ai/stream/deliver.h"
#include "ai/usage.h"
#include "app/fold_notices.h"
#include "app/limits/throughput.h"
#include "app/live_turn_state.h"
#include "session/app_event_parts.h"

namespace quarnel::app {

namespace {

bool usage_kind(uint32_t kind)
{
    return kind == 0 || kind == 1 || kind == 5 || kind == session::FOLD_PROGRESS_RECORD;
}

// R: the tokens of the finished answers and the estimate of the running one. The finished ones
// are what the calibration took (counted, or estimated where no count came), or the counted
// output when it is more (an answer that arrived without streaming).
void fold_figures_update(FoldStatus& fold)
{
    const ThroughputMeter& meter = fold.meter;
    fold.received_fraction = std::max(0.0f, std::max(meter.counted, float(meter.output_tokens)) + meter.estimated);
    fold.received_count = 0;
    fold.rate = meter.rate;
    fold.rate_measured = meter.first_tick.has_value();
}

} // namespace

void fold_progress_apply(AppState& state, const session::AppEventHistoryFoldProgress& event, Instant now)
{
    state.activity_started_at = now;
    FoldStatus& fold = state.live.fold;
    if (event.kind == session::FOLD_PROGRESS_START && !event.silent && fold.reason == FOLD_REASON_NONE) {
        const uint64_t before =
            state.history_tokens != 0 ? ai::saturating_add(state.history_tokens, state.pending_tokens) : 0;
        (void)fold_notice_begin(state, fold_reason_from_title(event.title), before, now);
    }
    if (fold.reason == FOLD_REASON_NONE)
        return;
    fold_row_show(state, now);
    ThroughputMeter& meter = fold.meter;
    if (event.kind == session::FOLD_PROGRESS_WRITING) {
        fold.writing = true;
    } else if (event.kind == session::FOLD_PROGRESS_DELTA) {
        fold.writing = true;
        fold.last_output_thinking = event.delta_kind == static_cast<uint8_t>(ai::TurnDeltaKind::Thinking);
        fold.last_output = now;
        throughput_meter_tick(meter, event.answer_chars, event.other_chars, now);
    } else if (usage_kind(event.kind)) {
        // Until the answer is whole, the exchange's input stands in for a size the view was not given.
        if (!fold.answer_done)
            fold.history_tokens[1] = event.usage.input;
        const bool measured = meter.first_tick.has_value();
        throughput_meter_stop(meter, now);
        meter.output_tokens = ai::saturating_add(meter.output_tokens, event.usage.output);
        meter.input_tokens = ai::saturating_add(meter.input_tokens, event.usage.input);
        meter.cached_tokens = ai::saturating_add(meter.cached_tokens, event.usage.cache_read);
        (void)throughput_meter_calibrate(meter, event.usage.output, event.usage_first, measured);
    } else if (event.kind >= session::FOLD_PROGRESS_DONE) {
        fold.answer_done = fold.answer_done || event.done;
        fold.writing = false;
        fold.last_output.reset();
    }
    fold_figures_update(fold);
}

} // namespace quarnel::app
