// app/restart_blockers.cpp: the restart blockers and their verdict.

#include "app/restart_blockers.h"
#include "agent/journal/records/goal_state.h"
#include "app/confirm_state.h"
#include "app/advice_requests.h"
#include "app/recall_state.h"
#include "app/frame_state.h"
#include "app/running_keys_state.h"
#include "app/side_question_state.h"
#include "app/swarm_board_state.h"
#include "app/worktree_move_state.h"

#include <algorithm>

namespace quarnel::app {
namespace {

using B = RestartBlocker;

// Turns the AppState into a set of flags, and the flags into one verdict on whether a restart may
// happen. restart_collect_blockers reads the state and decides nothing; restart_blockers_message
// sees only the flags and the mode, and answers with the first match in its fixed order.
// seamless_restart_due runs both, but only after its checks of the settings, the installed
// version, pending moves and session_goes_on_by_itself, and says yes only when the verdict is
// None.
bool blockers_job_running(const AppState& state, bool fold)
{
    // Finished rows do not count. The fold is matched by its whole title, a shell command by its
    // leading `!` alone, so "!ls" counts for the second kind.
    for (const JobRecord& job : state.running_jobs)
        if (!job.finished && (fold ? job.title == "\u2261" : job.title.starts_with('!')))
            return true;
    return false;
}

// A job of the jobs view that is neither the live turn's fold nor its `!` command.
bool blockers_background_job(const AppState& state)
{
    for (const JobRecord& job : state.running_jobs)
        if (!job.finished && job.title != "\u2261" && !job.title.starts_with('!'))
            return true;
    return false;
}

RestartVerdict blockers_thing(std::string_view text) { return {RestartVerdictKind::WaitFor, std::string(text)}; }

// Mode 0 refuses with the sentence; the automatic restarts wait for "what would be lost".
RestartVerdict blockers_loss(RestartCheckMode mode, std::string_view sentence)
{
    if (mode == RestartCheckMode::Now)
        return {RestartVerdictKind::Refused, std::string(sentence)};
    return blockers_thing("what would be lost");
}

} // namespace

// Sets the flags independently of each other, so several can be on at once; their order here does
// not matter. The state's worktree_move, swarm_board, recall, side_question, frame and advice are
// dereferenced unchecked and must be set.
RestartBlockers restart_collect_blockers(const AppState& state)
{
    RestartBlockers b;
    b.set(B::TurnRunning, state.turn_running != 0);
    b.set(B::QueuedMessages, !state.queued_messages.empty());
    b.set(B::ModelChangeWaiting, state.switches_in_flight != 0);
    b.set(B::PermissionQuestion, state.pending_permission.has_value() || !state.permission_queue.empty());
    // An open inquiry in another mode does not count, but a question still waiting in the queue
    // does.
    b.set(B::QuestionCard, (state.inquiry && state.inquiry->mode == InquiryMode::Question) || !state.question_queue.empty());
    b.set(B::FoldRow, blockers_job_running(state, true));
    b.set(B::ShellCommandRow, blockers_job_running(state, false));
    b.set(B::SignIn, state.sign_in_wait_account.has_value());
    const UltraCycle& cycle = state.cycle_state;
    // Phases 1 and 2 count by themselves; 3 and 4 count only while a prompt is pending, so phase 3
    // without one leaves the flag off.
    b.set(B::CycleWork, cycle.phase == 1 || cycle.phase == 2
                            || ((cycle.phase == 3 || cycle.phase == 4) && cycle.pending_prompt.has_value()));
    b.set(B::SettingsUnsaved, state.settings_unsaved);
    b.set(B::InputAttachments, !state.attachments.empty());
    const WorktreeMoveState& move = *state.worktree_move;
    // Unsent text in the input line counts as use, just as an open window does.
    b.set(B::UiInUse, state.sheet.open || state.bottom_view != BOTTOM_VIEW_NONE || state.accounts_window.open
                          || state.swarm_board->open || state.recall->open || !state.input.text.empty()
                          || move.pending_worktree_prompt.has_value() || move.pending_move.has_value());
    b.set(B::SteeringNotTaken, !state.live.steer_queue.empty());
    b.set(B::QueuedAttachments, std::any_of(state.queued_messages.begin(), state.queued_messages.end(),
                                            [](const QueuedMessage& m) { return !m.attachments.empty(); }));
    const std::vector<BtwExchange>& thread = state.side_question->thread;
    // Only the newest exchange is looked at, and the empty test has to come first because back()
    // needs an element.
    b.set(B::SideQuestion, !thread.empty() && thread.back().state < BTW_WHOLE);
    b.set(B::SubagentRunning, std::any_of(state.frame->subagents.begin(), state.frame->subagents.end(),
                                          [](const SubagentEntry& agent) { return agent.state < 2; }));
    b.set(B::BackgroundJobs, blockers_background_job(state));
    b.set(B::SessionNotWritten, state.session_not_written);
    b.set(B::AdvisorRow, !state.advice->pending.empty());
    return b;
}

// The order of the tests is the priority, since the first match is the whole answer. With a turn
// running and unsaved settings, mode Now says to wait for "the turn"; the refusal shows only once
// the turn has ended.
RestartVerdict restart_blockers_message(const RestartBlockers& b, RestartCheckMode mode)
{
    const bool now_or_idle = mode == RestartCheckMode::Now || mode == RestartCheckMode::Idle;
    if (b.has(B::TurnRunning))
        return blockers_thing("the turn");
    if (b.has(B::SteeringNotTaken))
        return blockers_thing("the queued messages");
    // The seamless modes pass over plain queued messages, because session_goes_on_by_itself counts
    // them as a reason to restart at a boundary. A queued message with attachments still holds
    // those modes through the next test.
    if (b.has(B::QueuedMessages) && now_or_idle)
        return blockers_thing("the queued messages");
    if (b.has(B::QueuedAttachments))
        return blockers_thing("the queued attachments");
    if (b.has(B::ModelChangeWaiting))
        return blockers_thing("the model's change");
    if (b.has(B::PermissionQuestion))
        return blockers_thing("the permission question");
    if (b.has(B::QuestionCard))
        return blockers_thing("the model's question");
    if (b.has(B::SideQuestion))
        return blockers_thing("the side question");
    if (b.has(B::FoldRow))
        return blockers_thing("/compact");
    if (b.has(B::ShellCommandRow))
        return blockers_thing("the `!` command");
    if (b.has(B::AdvisorRow))
        return blockers_thing("the advisor");
    if (b.has(B::SignIn))
        return blockers_thing("the sign-in");
    if (b.has(B::SubagentRunning))
        return blockers_thing("the subagents");
    // Only the Ultra cycle's phases set this flag so far: it is what waits.
    if (b.has(B::CycleWork) && now_or_idle)
        return blockers_thing("the Ultra cycle");
    // A restart asked for now goes ahead despite background jobs, and despite an open window
    // below; the three automatic modes wait for both.
    if (b.has(B::BackgroundJobs) && mode != RestartCheckMode::Now)
        return blockers_thing("the running jobs");
    if (b.has(B::UiInUse) && mode != RestartCheckMode::Now)
        return blockers_thing("the open window");
    // From here on, mode Now refuses with the sentence, while the other modes get a WaitFor, which
    // holds them back just the same.
    if (b.has(B::SettingsUnsaved))
        return blockers_loss(mode, "the settings edits are not written: Ctrl+S writes them, then /restart");
    if (b.has(B::InputAttachments))
        return blockers_loss(mode, "the input holds attachments a restart would drop: send or detach them first");
    if (b.has(B::SessionNotWritten))
        return blockers_loss(mode, "this session is not written to the disk (--no-session): a restart would lose it");
    // The default verdict has kind None and an empty text: nothing holds the restart back.
    return {};
}

bool session_goes_on_by_itself(const AppState& state)
{
    if (!state.queued_messages.empty())
        return true;
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    // An active goal in any other status does not count, and the test of `goal` must precede the
    // access to its status.
    const bool goal_running = goal && goal->status.kind == agent::GoalStatus::Kind::Running;
    if (goal_running)
        return true;
    const UltraCycle& cycle = state.cycle_state;
    switch (cycle.phase) {
    case ULTRA_ASKING:
    case ULTRA_APPROVING: return true;
    case ULTRA_WORKING:
    // A running goal has already returned true above, so in these two phases only a pending prompt
    // decides.
    case ULTRA_JUDGING: return cycle.pending_prompt.has_value();
    default: return false;
    }
}

// Each test can only turn the answer to false, so the order changes no result; collecting the
// flags comes last and is skipped when an earlier test fails.
bool seamless_restart_due(const AppState& state)
{
    using state::RestartMode;
    using state::UpdateSource;
    const state::Settings& settings = state.settings;
    if (settings.updates != UpdateSource::Local && settings.updates != UpdateSource::Site &&
        settings.updates != UpdateSource::Auto)
        return false;
    if (settings.restart_on_update != RestartMode::Seamless && settings.restart_on_update != RestartMode::Unset)
        return false;
    const UpdateBanner& banner = state.update_banner;
    // Needs an installed version that differs from the one recorded as done; without the second
    // test the same build would qualify again at the next boundary.
    if (!banner.installed_version || banner.restart_done_version == banner.installed_version)
        return false;
    // A move into a worktree and an asked restart go their own way (the move check takes them
    // first), so turns are not held back for them.
    const WorktreeMoveState& move = *state.worktree_move;
    if (move.pending_move || move.pending_worktree_prompt || state.confirm_windows->worktree_operation ||
        state.running_keys->restart_offer.restart_asked)
        return false;
    if (!session_goes_on_by_itself(state))
        return false;
    // TurnRunning holds in every mode, so turn_running must already be 0 when this is asked. Any
    // verdict but None gives false, whether it is a wait or a refusal. One plain queued message
    // and nothing else gives true; the same message with an open sheet gives false through
    // UiInUse.
    return restart_blockers_message(restart_collect_blockers(state), RestartCheckMode::SeamlessBoundary).kind ==
           RestartVerdictKind::None;
}

} // namespace quarnel::app
