// app/idle_dream.h: when an idle session consolidates its project's memory by itself: the
// instant its idle period allows a pass, whether nothing runs, waits, is queued or typed, and the
// step that starts one pass (or, under `autonomy = "observe"`, notes it) once per idle period.
// UI thread only.
#pragma once

#include <optional>

#include "app/fwd.h"

namespace quarnel::app {

// The last input or turn start that the idle time counts from; none before either.
std::optional<Instant> dream_idle_since(const AppState& state);

// When the idle pass may start: the idle start plus `memory_dream_idle` minutes (10 when unset),
// a second pass of one idle period an hour after the first; none while the setting, autonomy or
// the memory keep it from starting, or this idle period was noted already.
std::optional<Instant> dream_idle_deadline(const AppState& state);

// Nothing runs, waits, is queued or typed, and no window holds the person's attention.
bool dream_may_start(const AppState& state, Instant now);

// What the idle step did: nothing, a pass is to start now (the marks are set), or a would-run
// note was left.
enum class IdleDreamStep : uint8_t { Nothing, Start, Noted };
IdleDreamStep idle_dream_step(AppState& state, Instant now);

} // namespace quarnel::app
