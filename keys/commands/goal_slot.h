// keys/commands/goal_slot.h: the operations of the UI's standing-goal slot that the goal commands
// use: setting a goal from a text, pausing, resuming (with its ceiling check), clearing, the
// snapshot to publish, the spending so far and the goal sheet's text. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The outcome that hands a goal snapshot on (the held view, or none for "there is no goal").
inline constexpr uint8_t OUTCOME_GOAL_SNAPSHOT = 36;
inline constexpr uint8_t OUTCOME_GOAL_CLEARED = 34;

// The goal's spending in whole cents since it began; none when the session's usage has no price.
std::optional<uint64_t> goal_spend_cents(const app::AppState& state);

// The status words and the display snapshot rebuilt; with a goal, its view waits to be published.
void goal_changed(app::AppState& state);

// The waiting snapshot as the command's outcome (GoalSnapshot), or Done when none waits.
KeyOutcome goal_publish(app::AppState& state);

// Pauses a running goal (by the person); otherwise the refusal "the goal is {} already" or
// "there is no goal".
std::optional<std::string> goal_pause(app::AppState& state);

// Sets a paused goal, or a stopped one whose ceilings are no longer reached, running; the
// refusal otherwise ("there is no goal", "the goal is running already", "the goal is met
// already", "the goal stopped: {reason} — `/goal limit …` first").
std::optional<std::string> goal_try_resume(app::AppState& state, std::optional<uint64_t> spend_cents);

// The pull-request checks wait of the goal before (its flags and status line) cleared.
void goal_checks_forget(app::AppState& state);

// Drops the goal and what the slot held for it; true when there was one.
bool goal_clear(app::AppState& state);

// Sets (or replaces) the goal from a text that may begin with `--check "CMD"`; the held values
// and the settings' defaults fill what it does not say. `proof`: a claim to settle by proof.
KeyOutcome goal_command_set(app::AppState& state, std::string_view text, bool proof);
// Sets the goal from a text that did not come from the person's own `/goal` line (a suggestion,
// the next-step card, an issue): the text word for word, its options never read, so that a text
// beginning with `--check` cannot choose the command the goal runs. `proof` as for `goal_command_set`.
KeyOutcome goal_command_set_verbatim(app::AppState& state, std::string_view text, bool proof);

// The goal sheet: the goal, its status, check, limits, spending, criteria and notes, then the
// usage line; the usage line alone without a goal.
std::string goal_sheet_text(const app::AppState& state, std::optional<uint64_t> spend_cents);

// `/goal`'s usage line in the UI language.
std::string goal_usage_line();

} // namespace quarnel::keys
