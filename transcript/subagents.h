// transcript/subagents.h: subagents in the transcript. A `task` call registers its subagent, the
// parent's turn forwards the subagent's events (`nested`), and the call's end (or the background
// task's own end) finishes it: its crew lines, usage and cost, its refused calls shown in the
// parent's transcript, and how it ended. UI thread only; the crew record is locked for each look.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/progress.h"
#include "app/app_effect.h"
#include "app/fwd.h"
#include "session/task/crew.h"

namespace quarnel::transcript {

inline constexpr size_t SUBAGENTS_KEPT = 64;

// The display number of an entry: its position counted from the first entry ever made.
uint64_t subagent_number(const app::AppState& state, std::string_view id);

// A `task` call's start: a new running entry (an ended one may go to make room).
void subagent_register(app::AppState& state, std::string_view id, std::string_view args, app::Instant now);

// Every `tool_done`: true when a `task` went on in the background, else the entry is finished.
bool subagent_call_done(app::AppState& state, std::string_view id, std::string_view name, bool is_error,
                        std::string_view output, app::Instant now);

// After a finished `task` call was drawn: the subagent's outcome under it, and the record kept.
void subagent_outcome_show(app::AppState& state, std::string_view id, bool is_error, app::Instant now);

// The `nested` event of the parent's turn: the subagent's own event under the call `id`.
void nested_apply(app::AppState& state, std::string_view id, const agent::ProgressEvent& inner, app::Instant now);

// A background task's event (its inner event) or end (`notice.event` absent), from the crew's
// listener. Answers the effect to run when a turn should start because of it.
std::optional<app::AppEffect> background_task_apply(app::AppState& state, const session::CrewNotice& notice,
                                                    app::Instant now);

// Recomputes the entry's cost: a billed amount, else its usage at the parent model's prices.
void subagent_cost_update(app::AppState& state, std::string_view id);

} // namespace quarnel::transcript
