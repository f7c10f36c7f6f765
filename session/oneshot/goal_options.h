// session/oneshot/goal_options.h: the goal options of a one-shot run (--goal, --check,
// --final-check, --audit, --goal-turns, --goal-minutes) with the goal settings, turned into the
// goal the run pursues or refused; and the goal line written when it starts. Pure functions, any
// thread.
#pragma once

#include "agent/goals/goal_json.h"
#include "agent/goals/goal_text_rule.h"
#include "platform/error.h"
#include "session/invocation.h"
#include "state/settings/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

// The goal a run starts from.
struct OneshotGoalSetup {
    agent::GoalRequest request;
    std::optional<std::string> final_check;
    bool audit = false;
    bool resumed = false; // `--goal resume`
    bool operator==(const OneshotGoalSetup&) const = default;
};

// The goal a continued session holds, as far as a run takes it up again, and the goal engine's
// reason why it cannot go on (met already, a ceiling reached), if any.
struct SessionGoal {
    OneshotGoalSetup goal;
    std::optional<std::string> stop_reason;
};

inline constexpr std::string_view TEXT_GOAL_RESUME_NONE =
    "--goal resume: the session has no goal (continue one with -c or -r)";
using agent::GOAL_TEXT_MAX;

// The goal of the run, none without --goal, or the refusal (exit code 2). `session_goal` is the
// goal of the continued session, none when there is no session or it holds no goal.
Result<std::optional<OneshotGoalSetup>> oneshot_goal_options(const Invocation& invocation,
                                                             const state::Settings& settings,
                                                             const SessionGoal* session_goal);

// The trimmed goal text, or the refusal of an empty or oversized one.
using agent::validate_goal_text;

// "3 turns · 1 h 30 min · $2.50", or "no ceiling".
std::string goal_ceilings_text(const agent::GoalRequest& request);

// "goal set · {first line} · {ceilings}" ("goal resumed" for a resumed goal).
std::string oneshot_goal_line(const OneshotGoalSetup& goal);

} // namespace quarnel::session
