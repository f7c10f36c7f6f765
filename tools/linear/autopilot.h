// tools/linear/autopilot.h: the Linear autopilot's requests on the session's Linear thread: `run`
// chooses the issues, `autopilot-begin` switches to an issue's branch and writes its start to
// Linear, `autopilot-report` commits a finished issue and writes it back, `autopilot-blocked`
// comments on an issue whose goal ended unmet; and the Linear writes they share with `start`
// (the start move, the done state, the checklist ticks). Any thread, blocking on git and Linear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/command.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

// The reply to `run`: the base the working copy was on, the issues in the order chosen (repeats
// kept) and the branch Linear suggests for each identifier (possibly empty).
struct AutopilotPlan {
    std::string base;
    std::vector<LinearIssue> issues;
    std::vector<std::pair<std::string, std::string>> branch_names;
};
// The reply to `autopilot-begin`.
struct AutopilotBegun {
    std::string identifier, branch, base, description, goal_text, notice;
};
// The reply to `autopilot-report` (done) and `autopilot-blocked`.
struct AutopilotStepResult {
    std::string id, branch, state, notice;
    std::optional<std::string> commit;
    bool done = false;
};
// A begin refused because the working tree is not clean: the run ends, since every later issue
// would carry the same edits into its branch.
struct AutopilotHalt {
    std::string text;
};
// The session takes an issue (`/linear use`, `/linear start`): its identifier, the person's line
// and what the model is told of the issue with the person's next message.
struct LinearTake {
    std::string identifier, message, note;
};
// A roadmap plan for review: its title, the preview and the plan as JSON (what an apply sends).
struct LinearRoadmapPreview {
    std::string title, preview, plan_json;
};
// A list for the board: the view it belongs to (0 mine or a search, 1 team, 2 project, 3 roadmap).
struct LinearIssueList {
    IssueListView list;
    uint8_t view = 0;
};
// A text for the Linear sheet (one issue whole, the projects).
struct LinearSheetText {
    std::string text;
};
// The one line of any other request's answer or failure.
struct LinearMessage {
    std::string text;
};
using AutopilotReply = std::variant<AutopilotPlan, AutopilotBegun, AutopilotStepResult, AutopilotHalt, LinearTake,
                                    LinearRoadmapPreview, LinearIssueList, LinearSheetText, LinearMessage>;
// A structured answer of the Linear thread as it travels to the UI (a struct, so that the event
// channel can name it unseen).
struct AutopilotAnswer {
    AutopilotReply reply;
};

// True for `run`, `autopilot-begin`, `autopilot-report`, `autopilot-blocked`.
bool linear_autopilot_verb(std::string_view verb);

// One autopilot request: `text` is the whole request (verb included), `words` those after the
// verb; git runs in `directory`. A failure is one line for the person.
Result<AutopilotReply> linear_autopilot_command(LinearClient& client, std::string_view verb, std::string_view text,
                                                const std::vector<std::string>& words, const std::string& directory);

// The standing goal written from an issue; its description travels as untrusted data.
std::string autopilot_goal_text(const LinearIssueDetail& issue, std::string_view branch);
// The model's note on the issue a session takes: the issue's fields and its description as
// untrusted data; `branch` the branch it was switched to, when it was.
std::string linear_take_note(const LinearIssueDetail& issue, std::string_view state_name, std::string_view branch);
LinearIssue linear_issue_summary_of(const LinearIssueDetail& issue);
bool linear_state_type_closed(std::string_view state_type);

struct AutopilotOutcomePayload {
    std::string id, title, branch, summary, expected_description;
};
Result<AutopilotOutcomePayload> autopilot_outcome_payload_parse(std::string_view payload);

// What the autopilot writes to Linear.
struct AutopilotWorkReport {
    std::string summary;
    std::vector<std::string> files, checks;
    std::string branch;
    std::vector<std::string> checklist_items; // empty: every unchecked box
    std::optional<std::string> commit;
};
struct AutopilotDoneResult {
    std::string state;
    size_t ticked = 0;
    bool changed_remotely = false;
};
// The state name the issue is in afterwards.
Result<std::string> autopilot_linear_begin(LinearClient& client, std::string_view reference, std::string_view branch,
                                           std::string_view base, std::optional<std::pair<int64_t, int64_t>> count);
Result<void> autopilot_linear_blocked(LinearClient& client, std::string_view reference, std::string_view reason,
                                      std::optional<std::string_view> branch);
Result<AutopilotDoneResult> autopilot_linear_done(LinearClient& client, std::string_view reference,
                                                  const std::optional<std::string>& expected,
                                                  const AutopilotWorkReport& report);

struct ChecklistTicked {
    std::string text;
    size_t ticked = 0;
    size_t boxes = 0;
};
// Ticks the unchecked task-list boxes outside code fences whose text holds one of the items
// (every one when there are none); line endings and everything around a box stay byte for byte.
ChecklistTicked markdown_checklist_tick(std::string_view text, const std::vector<std::string>& items);

} // namespace quarnel::tools::linear
