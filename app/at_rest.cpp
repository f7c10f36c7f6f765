// app/at_rest.cpp: each test reads only the app state's own records.
#include "app/at_rest.h"
#include "app/app_state.h"
#include "app/command_menu_state.h"
#include "app/confirm_state.h"
#include "app/frame_state.h"
#include "app/palette_state.h"
#include "app/recall_state.h"
#include "app/side_question_state.h"
#include "app/swarm_board_state.h"

#include <algorithm>

namespace quarnel::app {

// Cheap flags are tested first, then the lists. Subagents are kept in two places, the frame and
// the live state, and one unfinished entry in either is enough. Empty lists count as no work.
bool app_work_pending(const AppState& state)
{
    if (state.live.fold.reason != FOLD_REASON_NONE || state.side_job_running || state.followups_running ||
        state.planning_running)
        return true;
    // In the frame's list a state of 0 or 1 counts as still at work; 2 and above count as over.
    if (std::any_of(state.frame->subagents.begin(), state.frame->subagents.end(),
                    [](const SubagentEntry& agent) { return agent.state < 2; }))
        return true;
    if (std::any_of(state.live.subagents.begin(), state.live.subagents.end(),
                    [](const SubagentBrief& agent) { return agent.live(); }))
        return true;
    return std::any_of(state.running_jobs.begin(), state.running_jobs.end(),
                       [](const JobRecord& job) { return !job.finished; });
}

// Reads the window records through pointers without testing them, so confirm_windows, palette,
// swarm_board, side_question, recall and command_menu must all be set. A new kind of window has to
// be added here, or the app would count as at rest underneath it.
bool app_no_window_open(const AppState& state)
{
    const ConfirmWindowsState& confirm = *state.confirm_windows;
    // Worktree notices are optional slots; one filled slot is enough to count as an open
    // confirmation.
    const bool confirmation = confirm.new_drop || confirm.summary || confirm.refused || confirm.effort.open ||
                              std::any_of(confirm.worktree_notices.begin(), confirm.worktree_notices.end(),
                                          [](const auto& notice) { return notice.has_value(); });
    return !state.accounts_window.open && !state.sheet.open && !state.sheet_view.open && !state.inquiry &&
           !state.pending_permission && !state.open_question && !confirmation && !state.palette->open &&
           !state.swarm_board->open && !state.side_question->open && !state.recall->open &&
           !state.setup_wizard && !command_menu_open(*state.command_menu);
}

// The flag over_work lifts only the background-work test. A running turn, queued or steered
// messages, a switch in flight, tool rows and open windows keep the app from resting in either
// case.
bool app_at_rest(const AppState& state, bool over_work)
{
    if (state.turn_running != 0 || !state.queued_messages.empty() || !state.live.steer_queue.empty() ||
        state.switches_in_flight != 0 || !state.live.tool_rows.empty())
        return false;
    if (!over_work && app_work_pending(state))
        return false;
    return app_no_window_open(state);
}

// Input text is compared as it stands, so a single space already makes the prompt count as not
// empty.
bool prompt_at_rest_empty(const AppState& state)
{
    return state.input.text.empty() && state.attachments.empty() && app_at_rest(state, false);
}

// With unsaved settings the first quit fails here. Once quit_refused is set, the next one passes
// even though the edits are still unsaved.
bool quit_guard_passes(const AppState& state)
{
    return !state.settings_unsaved || state.input_keys.quit_refused;
}

void settings_edit_made(AppState& state)
{
    // Both flags are cleared together. If quit_refused stayed set from an earlier warning, a quit
    // right after this new edit would pass without a word about it.
    state.settings_edit_noted = false;
    state.input_keys.quit_refused = false;
}

} // namespace quarnel::app
