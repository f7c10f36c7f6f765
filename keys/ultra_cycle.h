// keys/ultra_cycle.h: the ultra cycle between two turns: what a turn's end does to it (the
// interview goes on, a proposed goal waits for the person's card or becomes the standing goal, a
// repair round follows, the cycle ends), the working phase's start, the cycle's end, and its
// state as the session's journal keeps it. UI thread only.
#pragma once

#include "agent/journal/records/goal_state.h"
#include "agent/journal/records/ultra_record.h"
#include "app/app_state.h"
#include "app/turn_job.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::keys {

// Ultra mode is on (the `ultra_mode` setting), no cycle runs and no goal runs: a message or a
// research command may open a cycle.
bool ultra_cycle_may_start(const app::AppState& state);

// Opens a cycle at its interview, from `now`: the record starts afresh. `artifact`: the design
// file a `/deep` cycle names, which makes it a deep cycle.
void ultra_cycle_arm(app::AppState& state, app::Instant now, bool small_task, std::optional<std::string> artifact);

// The turn of a plain message the person sent. When a cycle may start and the message is not
// blank, the message opens one: the note beside it asks for a small task done at once (a message
// that asks only for git or release work) or for the interview, and the message stays the turn's
// text.
app::TurnJob ultra_build_prompt(app::AppState& state, std::string message, std::vector<std::string> attachments,
                                app::Instant now);

// "asking", "approving", "working", "judging"; empty when off.
std::string_view ultra_phase_word(uint8_t phase);

// The cycle's step at a turn's end. `stopped`: the person stopped the turn.
void ultra_turn_end(app::AppState& state, bool succeeded, bool stopped, app::Instant now);

// Sets the standing goal from the text and starts the working phase with the approved-goal note;
// a goal the goal rules refuse ends the cycle with "ultra: {}".
void ultra_start_working(app::AppState& state, std::string_view goal);

// The agreed goal: the cycle's task, else the goal's text, else empty.
std::string ultra_task_text(const app::UltraCycle& cycle, const std::optional<agent::GoalView>& goal);

// Working, with the prompt for the next turn.
void ultra_set_working_prompt(app::UltraCycle& cycle, std::string prompt);

// Ends the cycle: every field back to its empty value and the phase off. `keep_end`: the cycle
// ended normally, and its end is noted for the background-jobs look that follows.
void tui_clear_run_state(app::AppState& state, bool keep_end);

// The cycle as the session's journal keeps it.
agent::UltraState ultra_state_of(const app::UltraCycle& cycle);

// The cycle's pending prompt as the turn to start (its answer and question counts start afresh);
// none when no prompt waits. A note of the harness goes to the model alone, under a short echo.
std::optional<app::TurnJob> ultra_take_pending_prompt(app::AppState& state, app::Instant now);

// The proposed-goal card's clarification: the proposal goes back to the model with the person's
// words, and the interview takes it up again.
void ultra_goal_refine(app::AppState& state, std::string_view goal, std::string_view clarification);

} // namespace quarnel::keys
