// app/ship_machine.h: the `/ship` run's step machine and the handlers that move it. The machine
// never runs git itself: a step posts a job to the repository worker, or hands back an action for
// the person's permission pass, which the terminal UI takes from the run and sends to the session
// worker. The repository worker's reports, the draft and the verdict come back as events and the
// handlers here mark the steps and advance the run. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/planning/planning_worker.h"
#include "app/ship_run_state.h"
#include "app/ui_action.h"
#include "app/fwd.h"
#include "platform/error.h"
#include "state/settings/settings.h"
#include "tools/git/git_report.h"

namespace quarnel::session { // session/app_event.h
struct ShipJob;
}

namespace quarnel::app {

// What a step of the machine comes to: an action for the permission pass, or nothing more to do.
using ShipOutcome = std::optional<ShipAction>;

// Starts the next step of the run.
ShipOutcome ship_advance(AppState& state);
// The current step failed with the message: marked, and the run ends.
ShipOutcome ship_step_result(AppState& state, std::string_view message);
// Ends the run and writes its result line.
ShipOutcome ship_finish(AppState& state, bool succeeded, std::string_view message);
// The run waits for the verdict on the action.
ShipOutcome ship_request_action(AppState& state, ShipAction action);
// The first step of the kind takes the state and the detail; nothing without such a step.
void ship_set_step(std::vector<ShipStep>& steps, ShipStepKind kind, ShipStepState step_state, std::string_view detail);
// The status text of the typed `/ship` command's activity row, from the run.
void ship_mark_transcript_entry(AppState& state);
// Appends the step row ("✓ commit (2 files) · ⟳ push origin/feature · PR …") to the text.
void ship_row_text(const std::vector<ShipStep>& steps, std::string& text);

// The application's side of an outcome: an action goes to the run, where the terminal UI takes
// it for the permission pass.
void ship_outcome_take(AppState& state, ShipOutcome outcome);
// ship_advance, its outcome taken.
void ship_go(AppState& state);

// The branch name a run makes from the request when the work sits on the main branch.
std::string ship_branch_name(std::string_view request);
// The person's last request in the output log (commands and `!` lines are not requests).
std::string ship_last_request(const AppState& state);
// "commit skipped {} (`commit_scope = \"{}\"`)": the changed paths a commit left out by the
// setting, joined by ", " (an unset scope reads as `session`).
std::string ship_commit_skipped_text(const std::vector<std::string>& paths, state::CommitScope scope);

// ---- what comes back ----
// The repository worker's preparation of a commit or of a push and pull request.
void ship_prepared_apply(AppState& state, tools::git::ShipContextResult&& result);
// The draft of the commit message or of the pull request's title and text, under its number.
void ship_draft_apply(AppState& state, uint32_t draft_id, Result<std::string> draft);
// The verdict of the permission pass: the refusal, or the approval. A deploy's approval answers
// the `!` command to run.
UiAction ship_verdict_apply(AppState& state, const std::variant<std::string, session::ShipJob>& verdict, Instant now);
// A git or gh action ended; false when no run waited for it.
bool ship_action_done_apply(AppState& state, const tools::git::ShipOutcome& outcome);
// The repository's new status.
void ship_status_apply(AppState& state);
// What GitHub says of the branch's pull request.
void ship_github_apply(AppState& state, const tools::git::GitHubState& github);
// Whether the run waits for its deploy's `!` command; then its end (empty output: success).
bool ship_deploying(const AppState& state);
void ship_deploy_done(AppState& state, std::string_view output);

// ---- for the terminal UI ----
// The draft request the run waits to hand the planning worker, once; none when none is due.
std::optional<agent::PlanningJob> ship_draft_job_take(AppState& state);
// The action the run waits to put through the permission pass, once.
std::optional<ShipAction> ship_permission_take(AppState& state);

} // namespace quarnel::app
