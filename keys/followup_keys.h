// keys/followup_keys.h: the keys of the follow-up list under the empty input line: digits mark
// choices, g makes them the goal, Enter sends them, Tab puts them into the input line, 0 asks for
// fresh ones and Esc puts the list away (or stops a refresh). UI thread.
#pragma once

#include <functional>
#include <string>

#include "app/fwd.h"
#include "app/follow_ups_apply.h"
#include "app/ui_action.h"
#include "console/input_event.h"

namespace quarnel::keys {

inline constexpr std::string_view FOLLOWUPS_ALL_SELECTED = app::FOLLOW_UPS_ALL_SELECTED;
inline constexpr std::string_view FOLLOWUPS_REFRESHING = app::FOLLOW_UPS_REFRESHING;

// How a chosen text leaves the list: as the person's message, or as the goal.
struct FollowUpSend {
    std::function<app::KeyOutcome(app::AppState&, const std::string&)> message;
    std::function<app::KeyOutcome(app::AppState&, const std::string&)> goal;
};

// The list's keys; NotHandled whenever the list is not live (no list, text or attachments in the
// input line, a turn at work) and for every key the list does not claim.
app::KeyOutcome follow_ups_keys(app::AppState& state, const console::KeyEvent& key, const FollowUpSend& send);

// Enter: the marked choices, joined by line feeds, are sent; NotHandled with none marked.
app::KeyOutcome followups_send(app::AppState& state, const FollowUpSend& send);
// Tab: the marked choices (after "/goal " in goal mode) become the input line; NotHandled with
// none marked.
app::KeyOutcome followups_to_input(app::AppState& state);
// Esc: stops a running refresh, else puts the list away.
app::KeyOutcome followups_escape(app::AppState& state);
// 0: asks for fresh follow-ups (outcome RefreshFollowups), unless one is on its way.
app::KeyOutcome followups_refresh(app::AppState& state, bool fullscreen);
void followups_refresh_cancel(app::AppState& state);

} // namespace quarnel::keys
