// session/oneshot/goal_options.h: the goal options of a one-shot run (--goal, --check,
// --final-check, --audit, --goal-turns, --goal-minutes) with the goal settings, turned into the
// goal the run pursues or refused; and the goal line written when it starts. Pure functions, any
// thread.
#pragma once

#include "agent/goals/goal_json.h"
#include "agent/goals/goal_run_state.h"
#include "agent/goals/goal_text_rule.h"
#include "platform/error.h"
#include "session/invocation.h"
#include "state/settings/settings.h"

#include <functional>
#include <memory>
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
    // A resumed goal's working state as the journal left it (its trail, counters, criteria); none:
    // the goal starts afresh from the request.
    std::shared_ptr<const agent::GoalState> state;
    bool operator==(const OneshotGoalSetup&) const = default;
};

// The goal a continued session holds, as far as a run takes it up again, and the goal engine's
// reason why it cannot go on (met already, a ceiling reached), if any.
struct SessionGoal {
    OneshotGoalSetup goal;
    std::optional<std::string> stop_reason;
};

// Takes up the goal a session's journal recorded (its goal record's JSON value), prepared for new
// turns, with the goal engine's reason why it cannot go on. Installed by the goal engine; until
// then it answers "taking up a session's standing goal: not available yet".
using SessionGoalRead = std::function<Result<SessionGoal>(std::string_view goal_record)>;
void session_goal_read_install(SessionGoalRead read);
Result<SessionGoal> session_goal_read(std::string_view goal_record);

// Whether the goal text asks to go on with the session's goal (`--goal resume`).
bool goal_text_is_resume(std::string_view text);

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
