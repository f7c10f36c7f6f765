#include "keys/side_targets.h"

#include <array>
#include <optional>
#include <string_view>

#include "app/git_jobs.h"
#include "app/git_window.h"
#include "app/usage_reset.h"
#include "keys/background_window_keys.h"
#include "keys/app_helpers.h"
#include "keys/slash_dispatch.h"
#include "keys/todo_window_keys.h"
#include "screen/side_panel.h"
#include "app/background_windows_state.h"
#include "app/git_window_state.h"
#include "app/schedule_runner.h"
#include "app/side_panel_state.h"
#include "app/stream_state.h"
#include "app/notices.h"
#include "text/terminal_safe.h"
#include "transcript/sheet_content.h"
#include "state/settings/settings.h"
#include "text/packed_texts.h"
#include "tools/git/pr_status.h"

namespace quarnel::keys {

namespace {

using screen::PanelTarget;

// The command behind each section that opens a window or a report of its own; empty: the line
// has no action (the running calls, the footer).
constexpr auto TARGET_COMMANDS = text::pack_texts([] {
    return std::array<std::string_view, 25>{
        "/settings", // Header: the account and model lines
        "/goal",     // Goal
        "/goal log", // GoalLog
        "/todo",     // Todo
        "",          // TodoStep: the window on that step, below
        "",          // Running: folds, below
        "",          // RunningCall
        "",          // Jobs: the jobs window, below
        "",          // Job
        "",          // Schedule: the schedule window, below
        "",          // ScheduleRow
        "/context",  // Context
        "/index",    // Index
        "/memory",   // Memory
        "/stats",    // Tokens
        "/usage",    // Usage
        "",          // UsageReset: below
        "",          // Files: folds, below
        "",          // File: the changes sheet, below
        "/mcp",      // Mcp
        "/peers",    // Peer
        "",          // Peers: folds, below
        "/git",      // Git
        "/git",      // PullRequest
        "",          // Footer
    };
});

// The section's command answers for the line. A command that is not built declines after its
// "not available yet" notice; the key is still the panel's, or Enter would go on to the prompt.
KeyOutcome command_outcome(app::AppState& state, std::string_view command)
{
    const std::optional<KeyOutcome> out = slash_dispatch(state, command);
    return out && outcome_taken(*out) ? *out : outcome(OUTCOME_REDRAW);
}

KeyOutcome link_outcome(std::string_view address)
{
    KeyOutcome out = outcome(OUTCOME_OPEN_LINK);
    out.texts.emplace_back(address);
    return out;
}

} // namespace

KeyOutcome side_target_activate(app::AppState& state, uint16_t kind, uint16_t value)
{
    switch (PanelTarget(kind)) {
    case PanelTarget::Jobs:
    case PanelTarget::Job:
        jobs_window_open(state);
        if (PanelTarget(kind) == PanelTarget::Job && value < state.jobs_window->jobs.size())
            state.jobs_window->selected = value;
        return outcome(OUTCOME_REDRAW);
    case PanelTarget::Schedule:
    case PanelTarget::ScheduleRow:
        schedule_window_open(state);
        // A side line stands for one schedule: the window's cursor goes to that schedule's row.
        if (PanelTarget(kind) == PanelTarget::ScheduleRow && value < state.schedule_runner->side_lines.size()) {
            const std::string& id = state.schedule_runner->side_lines[value].id;
            const std::vector<app::ScheduleWindowRow>& rows = state.schedule_window->entries;
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].id == id)
                    state.schedule_window->selected = i;
        }
        return outcome(OUTCOME_REDRAW);
    case PanelTarget::PullRequest: {
        // The branch's pull request opens in the browser once GitHub gave its web address; until
        // then the repository window's pull-request view shows what is known of it, the branch's
        // own and not one chosen by number.
        const std::optional<tools::git::PullRequestStatus>& pr = state.git_jobs->pull_request;
        if (pr && (pr->url.starts_with("https://") || pr->url.starts_with("http://")))
            return link_outcome(pr->url);
        if (const std::optional<std::string_view> reason = repository_unwatched_reason(state))
            return slash_reply(state, *reason);
        if (state.settings.github == state::GithubMode::Off)
            return slash_reply(state, "github = \"off\" in settings.toml: GitHub is not asked");
        state.jobs_window->open = false;
        state.git_window->return_mode = app::GitWindowMode::Closed;
        state.git_window->pending_question.reset();
        state.git_window->number_input.reset();
        app::git_window_refresh(state, app::GitWindowMode::PullRequest, 0, 0);
        return outcome(OUTCOME_REDRAW);
    }
    case PanelTarget::Running:
    case PanelTarget::Files:
    case PanelTarget::Peers:
        // A section's heading folds the section to its one line, and unfolds it again.
        state.side_panel->toggles ^= PanelTarget(kind) == PanelTarget::Running ? 2
                                     : PanelTarget(kind) == PanelTarget::Files ? 4
                                                                               : 8;
        return outcome(OUTCOME_REDRAW);
    case PanelTarget::File: {
        // A file the session changed: its edits in the changes sheet, or, with none kept, the
        // transcript found at its name.
        const std::vector<app::TurnEdit>& files = state.stream->session_edits;
        if (value >= files.size())
            return outcome(OUTCOME_REDRAW);
        const app::TurnEdit& file = files[value];
        if (file.hunks.empty()) {
            KeyOutcome out = outcome(OUTCOME_FIND_IN_TRANSCRIPT);
            out.texts.push_back(file.path);
            return out;
        }
        transcript::changes_sheet_open(
            state.sheet_view,
            app::notice_text("{} \u00B7 +{} \u2212{}", {std::string(text::display_safe_text(file.path).view()),
                                                           std::to_string(file.added), std::to_string(file.removed)}),
            file.hunks);
        return outcome(OUTCOME_REDRAW);
    }
    case PanelTarget::TodoStep:
        // The window opens on the step clicked; without a list `/todo` says why it cannot.
        if (!state.todo_list)
            return command_outcome(state, "/todo");
        todo_window_open(state, value);
        return outcome(OUTCOME_REDRAW);
    case PanelTarget::UsageReset:
        if (app::is_anthropic_provider(state.current_account))
            return link_outcome(ANTHROPIC_USAGE_PAGE);
        return command_outcome(state, "/usage reset");
    default: break;
    }
    if (kind >= TARGET_COMMANDS.size() || TARGET_COMMANDS[kind].empty())
        return outcome(OUTCOME_NOT_HANDLED);
    return command_outcome(state, TARGET_COMMANDS[kind]);
}

KeyOutcome sidebar_row_activate(app::AppState& state, uint64_t row)
{
    const std::vector<app::SidePanelTarget>& targets = state.side_panel->targets;
    if (row >= targets.size())
        return outcome(OUTCOME_NOT_HANDLED);
    const app::SidePanelTarget target = targets[row];
    return side_target_activate(state, target.kind, target.value);
}

} // namespace quarnel::keys
