// session/worker/ship_check.h: the /ship permission pass: every command of a /ship step is
// judged by the session's own permission pass as if the model had asked `bash` to run it, before
// the git worker runs the step. The worker's thread (the person may be asked meanwhile).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/ui_records.h"
#include "tools/git/ship_action.h"

namespace quarnel::agent {
struct AgentState; // agent/agent_state.h
}

namespace quarnel::session {

struct AppEventShipStepResult; // session/app_event.h

// One /ship step: the UI's job record (handed back when approved) and what it runs.
struct ShipCheckJob {
    ShipJob job;
    // The step's git and gh commands; none: the deploy command, `job.text`, alone.
    std::optional<tools::git::ShipAction> action;
};

// The user message the session's history holds while one command is judged (140 bytes).
inline constexpr std::string_view SHIP_CONTEXT_TEXT =
    "/ship: commit the session's changes, push, open the pull request, wait for its checks, merge it and run the "
    "deploy command of settings.toml.";
static_assert(SHIP_CONTEXT_TEXT.size() == 140);

inline constexpr std::string_view TEXT_CALL_NOT_DECIDED = "the call was not decided";
inline constexpr std::string_view TEXT_SHIP_UNCHECKED = "ship: this session has no permission checks: nothing was run";

// A command as one line: the program, then each argument bare when it holds only ASCII letters,
// digits and "-_./=:@,+%", else single-quoted.
std::string ship_command_line(const tools::git::ShipStep& step);
// The lines the step runs, in order.
std::vector<std::string> ship_command_lines(const ShipCheckJob& check);

// Who asks a permission pass: the call id, the user message the history holds while a line is
// judged, and the refusal when the session has no permission checks.
struct PermissionPass {
    std::string_view id;
    std::string_view context;
    std::string_view unchecked;
};
// Judges the lines in order as the model's `bash` calls and stops at the first refusal: its text,
// or none when every line passed. The history ends as it was.
std::optional<std::string> permission_lines_check(agent::AgentState& agent, const std::vector<std::string>& lines,
                                                  const PermissionPass& pass);

// Judges the lines in order and stops at the first refusal: the refusal text, or none when every
// line passed. A session without a permission state refuses the step whole. The history ends as
// it was.
std::optional<std::string> ship_permission_check(agent::AgentState& agent, const std::vector<std::string>& lines);

// The event for the UI: the refusal, or the job handed back.
AppEventShipStepResult ship_permission_job(agent::AgentState& agent, ShipCheckJob check);

} // namespace quarnel::session
