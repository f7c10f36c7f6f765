// app/limits/fold_result.h: a history fold's result as the UI writes it (the fold view closed, the
// one-line result notice with its before-and-after gauge, the turn's clocks after a fold inside
// it) and the local time stamp that summary lines end with. UI thread only, but for the pure
// local_time_stamp.
#pragma once

#include "app/app_state.h"
#include "session/fwd.h"
#include "state/zone/zone.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace quarnel::app {

// What the fold view showed when it closed: how long the fold ran and the history's size it began
// from; both 0 when no view was open (a silent fold).
struct FoldViewTaken {
    std::chrono::steady_clock::duration elapsed{};
    uint64_t tokens_before = 0;
};

// Closes the fold view: its live item moves to the finished items, nothing shows a fold any more,
// and between turns the clock the fold started stops. Harmless when no view is open.
FoldViewTaken fold_view_take(AppState& state, Instant now);

// The result line as the person reads it, in the UI language: how the fold ended, and after a
// fold the sizes, the time it took, what stayed word for word and why it ran; with `gauge`, a
// second line draws the history before and after.
std::string fold_result_line(const session::AppEventHistoryFoldResult& result, const FoldViewTaken& taken,
                             bool gauge);

// Applies the fold's result at `now`: the view taken, the result line pushed as a notice (a
// warning when the fold failed or was cancelled) with its gauge unless `fold_view` is `row`, the
// extra notice after it; a fold inside a running turn starts the turn's waiting afresh, and one
// before the person's message also starts the turn's meter afresh.
void fold_result_apply(AppState& state, const session::AppEventHistoryFoldResult& result, Instant now);

// Appends " · " (when the text is not empty) and "HH:MM DD.MM" of the Unix second in the zone;
// nothing without a zone.
void local_time_stamp(const state::Zone* zone, int64_t unix_seconds, std::string& text);

} // namespace quarnel::app
