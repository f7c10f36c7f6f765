// app/limits/turn_ended.h: a turn that the session worker reports over, with or without an
// error: the limit mark and reset hint, the error lines, the sign-in offer, the idle restart
// timer, the finishing step and the effect it leads to. UI thread only.
#pragma once

#include "app/app_effect.h"
#include "app/app_ctx.h"

#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

// The failure text with the account's limit-reset hint, when the text says a usage limit was
// met (which also marks the usage record).
std::string limit_reset_decorate(AppState& state, std::string text);

// A failed turn as the person reads it: the limit mark and reset hint, the provider's own message
// in the error lines, and the sign-in offer when a sign-in can cure it.
void turn_failure_show(AppCtx& ctx, const std::string& failure);

// The effect of the ten window actions (tags 42-51 at positions 54-63; tag 50 carries none);
// any other action comes back whole.
MappedAction ui_action_to_window_effect(UiAction action);

// At a turn's end, however it ended: the restart into a newer installed build is due 3 s later
// when the settings let the session restart by itself and it has not restarted into that build;
// otherwise none is due.
void turn_end_restart_timer(AppState& state, Instant now);

// Applies TurnFailed (a failure text) or TurnClosed (none, maybe suggestions).
AppEffect app_turn_ended(AppCtx& ctx, std::optional<std::string> failure,
                         std::optional<std::vector<std::string>> suggestions, Instant now, uint64_t now_unix);

} // namespace quarnel::app
