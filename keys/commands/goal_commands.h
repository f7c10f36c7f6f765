// keys/commands/goal_commands.h: `/goal` (the goal sheet, a goal set from a text, and its
// sub-commands: log, resume, off, pause, limit, amend, steer, waive, check, final, audit) and
// `/prove CLAIM`, a goal that settles a claim by proof. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/goals/goal_run_state.h"
#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_goal(app::AppState& state, std::string_view argument);
KeyOutcome slash_prove(app::AppState& state, std::string_view claim);

// What `/goal log` shows: each turn's line as the goal log file has it, with the check command's
// changes put among them by turn, every line ended by a line feed; the no-entries line without a
// goal or history.
std::string goal_log_text(const agent::GoalView* goal);

// A `/goal limit` argument (trimmed, ASCII lower-cased): the ceilings with the one it names set
// (or turned off); none when it is no limit.
std::optional<agent::GoalCeilings> goal_limit_apply(std::string_view limit, agent::GoalCeilings ceilings);

} // namespace quarnel::keys
