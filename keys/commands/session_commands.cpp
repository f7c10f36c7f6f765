// keys/commands/session_commands.cpp: `/new`, `/clear`, `/resume`, `/rename`, `/rewind`, `/restart`
// and `/stop`.
#include "keys/commands/session_commands.h"

#include "app/app_hooks.h"
#include "app/frame_state.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "agent/update/build_stamp.h"
#include "app/command_table.h"
#include "app/restart_blockers.h"
#include "app/git_jobs.h"
#include "app/pair_run.h"
#include "app/worktree_move.h"
#include "keys/app_helpers.h"
#include "keys/commands/compact_command.h"
#include "state/git/repo_discover.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/linear_run.h"
#include "keys/commands/rsi_command.h"
#include "keys/running_keys.h"
#include "keys/prompt_buttons.h"
#include "keys/prompt_keys.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "app/background_windows_state.h"
#include "app/confirm_state.h"
#include "app/errand_state.h"
#include "app/running_keys_state.h"
#include "app/worktree_move_state.h"
#include "app/pair_record.h"

namespace quarnel::keys {

namespace {

// Answers the commands that leave, replace, rename, rewind, restart or stop a session, and the one
// that asks for a newer build. Each handler first settles usage errors and refusals, then either
// changes the state directly, fills a confirm card or picker for the next key, posts a job, or
// returns an outcome code for the caller to carry out. The counts of running jobs and subagents
// decide whether a card is shown and what it says. A new conversation in place and a resume with
// an argument share the schedule warning and conversation_reset.
constexpr std::string_view NEW_USAGE =
    "/new [here|main|fresh|drop] \xE2\x80\x94 a new conversation here, in the primary checkout, in a fresh worktree, "
    "or in the primary checkout with this worktree removed";

size_t jobs_running(const app::AppState& state)
{
    // The commands of the live area, and the jobs of the session's job table (those the model
    // started, and commands sent to the background), which a restart hands over.
    size_t count = state.jobs_window->running;
    // Finished jobs can still be in the table, so the size of the table would count too many.
    for (const app::JobRecord& job : state.running_jobs)
        count += job.finished ? 0 : 1;
    return count;
}

// A subagent counts as at work while its state is below 2; entries at 2 or above stay in the
// frame's list but are not counted.
size_t subagents_running(const app::AppState& state)
{
    size_t count = 0;
    for (const app::SubagentEntry& agent : state.frame->subagents)
        count += agent.state < 2 ? 1 : 0;
    return count;
}

// Whether the session's directory is a linked worktree (its git directory is not the common one).
bool in_linked_worktree(app::AppState& state)
{
    // With git switched off or not watched the answer is no, so a bare `/new` starts in place
    // instead of opening the picker.
    if (state.settings.git == state::SettingToggle::Off || !app::git_watched(*state.git_jobs))
        return false;
    // Two layers are tested before the directories are compared: the lookup can fail, and it can
    // succeed without finding a repository. Both count as not linked.
    const Result<std::optional<state::RepoLocation>> found = state::git_repo_discover(cached_working_dir(state));
    return found && *found && (*found)->git_dir != (*found)->common_dir;
}

// The lines of the "start afresh" card: what a new conversation would leave behind or carry on.
std::vector<std::string> afresh_lines(app::AppState& state)
{
    // An empty result has a meaning of its own: new_in_place takes it as nothing to ask about and
    // starts at once. A line added here therefore also makes the card appear.
    std::vector<std::string> lines;
    const std::string jobs = std::to_string(jobs_running(state));
    const std::string agents = std::to_string(subagents_running(state));
    if (jobs != "0")
        lines.push_back(app::notice_text("background jobs running: {} \xE2\x80\x94 kept: they end into the new conversation",
                                         {jobs}));
    if (agents != "0")
        lines.push_back(app::notice_text(
            "subagents at work: {} \xE2\x80\x94 kept: their answers come into the new conversation", {agents}));
    // Only a running or a paused goal is worth a line. A goal in another status adds none, though
    // conversation_reset clears the goal slot whatever its status.
    if (const std::optional<agent::GoalView>& goal = state.goal_state.active) {
        const std::string dropped(state::translate_ui_text("dropped"));
        if (goal->status.kind == agent::GoalStatus::Kind::Running)
            lines.push_back(app::notice_text("goal running \xE2\x80\x94 {}", {dropped}));
        else if (goal->status.kind == agent::GoalStatus::Kind::Paused)
            lines.push_back(app::notice_text("goal paused \xE2\x80\x94 {}", {dropped}));
    }
    if (state.cycle_state.phase >= 2)
        lines.push_back(app::notice_text("ultra cycle under way \xE2\x80\x94 {}",
                                         {state::translate_ui_text("dropped")}));
    // State 3 is the one that does not count as open. With steps in states 1, 3 and 2 the line
    // reports 2 open steps.
    size_t open_steps = 0;
    for (const app::TodoStepEntry& step : state.frame->todo)
        open_steps += step.state != 3 ? 1 : 0;
    if (open_steps > 0)
        lines.push_back(app::notice_text("steps of the todo list open: {} \xE2\x80\x94 dropped",
                                         {std::to_string(open_steps)}));
    const std::shared_ptr<const tools::git::StatusSnapshot>& status = state.git_jobs->status;
    // The snapshot can be null, so it is tested first. The repository lookup comes last and is
    // skipped when there is nothing uncommitted to report.
    if (status && !status->entries.empty() && in_linked_worktree(state)) {
        const std::string name = status->dir_name.empty() ? app::ui_text("this worktree") : status->dir_name;
        lines.push_back(app::notice_text("worktree {}: files uncommitted: {} \xE2\x80\x94 they stay on the disk",
                                         {name, std::to_string(status->entries.size())}));
    }
    return lines;
}

// With nothing to report the conversation is reset here and the new one starts. Otherwise the card
// is filled and the reset does not happen yet, so the old conversation stays whole while the card
// waits for its answer.
KeyOutcome new_in_place(app::AppState& state)
{
    std::vector<std::string> lines = afresh_lines(state);
    if (lines.empty()) {
        conversation_reset(state);
        return outcome(OUTCOME_START_AFRESH);
    }
    state.sheet_view.open = false;
    state.rewind_picker = {};
    app::NewSummary summary;
    summary.kind = app::SUMMARY_NEW;
    summary.work_running = jobs_running(state) > 0 || subagents_running(state) > 0;
    summary.offers_stop = summary.work_running;
    summary.lines = std::move(lines);
    summary.confirm.label = std::string(state::translate_ui_text("start afresh"));
    summary.confirm.selected = 1; // the key line promises that Enter starts afresh
    state.confirm_windows->summary = std::move(summary);
    return outcome(OUTCOME_REDRAW);
}

app::PickerRow new_picker_row(std::string_view command, std::string_view description)
{
    // The command is kept apart from the label, which repeats it with the description after two
    // spaces. A translated description thus never reaches the command.
    app::PickerRow row;
    row.command = std::string(command);
    row.label = std::string(command) + "  " + std::string(description);
    row.style = PICKER_ROW_RUNS;
    return row;
}

// Bare `/new` in a worktree: where the new conversation goes.
KeyOutcome new_where_picker(app::AppState& state)
{
    // Without a snapshot both counts are 0 and the row shows the plain removal text. The text is
    // only a forecast: the choice itself goes through worktree_move_start.
    const std::shared_ptr<const tools::git::StatusSnapshot>& status = state.git_jobs->status;
    const size_t uncommitted = status ? status->entries.size() : 0;
    const uint32_t unmerged = status && status->show_base_count ? status->base_count : 0;
    std::string drop;
    // Uncommitted files come before unmerged commits, since they can refuse the removal while
    // unmerged commits just keep the branch. With 3 such files and 2 such commits, only the 3
    // files are mentioned.
    if (uncommitted > 0)
        drop = app::notice_text(
            "remove this worktree \xE2\x80\x94 refused: {} uncommitted or untracked file(s), unless they are already in main",
            {std::to_string(uncommitted)});
    else if (unmerged > 0)
        drop = app::notice_text("remove this worktree, go to the primary checkout; {} unmerged commit(s): the branch stays",
                                {std::to_string(unmerged)});
    else
        drop = app::ui_text("remove this worktree and its merged branch, go to the primary checkout");
    app::PickerWindow& picker = state.rewind_picker;
    // Clears the rows and the choice of an earlier picker, as the rows below are appended.
    picker = {};
    picker.rows.push_back(new_picker_row("/new here", app::ui_text("a new conversation in this worktree")));
    picker.rows.push_back(new_picker_row("/new main", app::ui_text("a new conversation in the primary checkout")));
    picker.rows.push_back(new_picker_row("/new fresh", app::ui_text("a new conversation in a fresh worktree from this HEAD")));
    picker.rows.push_back(new_picker_row("/new drop", drop));
    picker.prompt = app::ui_text("/new \xC2\xB7 where the new conversation goes");
    picker.chosen = false;
    return outcome(OUTCOME_REDRAW);
}

// `/new main|fresh|drop`: the refusals in order, then the move job to the git thread.
KeyOutcome worktree_move_start(app::AppState& state, app::WorktreeMoveKind kind)
{
    // One move at a time: a set kind, a pending prompt or a pending move each refuse the next one.
    // The kind is set below only after the last refusal, so a refused command leaves this slot as
    // it was.
    app::WorktreeMoveState& move = *state.worktree_move;
    if (move.kind != app::WorktreeMoveKind::None || move.pending_worktree_prompt || move.pending_move)
        return slash_reply(state, "a worktree move is under way: this one waits for it");
    if (const std::optional<std::string_view> reason = repository_unwatched_reason(state))
        return slash_reply(state, *reason);
    const app::RestartVerdict verdict =
        app::restart_blockers_message(app::restart_collect_blockers(state), app::RestartCheckMode::Now);
    if (verdict.kind == app::RestartVerdictKind::Refused)
        return slash_reply(state, app::ui_text(verdict.text));
    // Unlike `/restart`, nothing is remembered here for later: the person has to type the command
    // again once the named work has ended.
    if (verdict.kind == app::RestartVerdictKind::WaitFor)
        return slash_reply(state, app::notice_text("/new waits for nothing: let {} end first", {app::ui_text(verdict.text)}));
    move.kind = kind;
    move.card = app::worktree_move_card(kind);
    // Drop is the starting value, and the two branches below replace it for the other kinds. A new
    // kind without a branch of its own would remove the worktree.
    tools::git::MoveMode mode = tools::git::MoveMode::Drop;
    std::string_view flash = "removing this worktree";
    if (kind == app::WorktreeMoveKind::Main) {
        mode = tools::git::MoveMode::Main;
        flash = "going to the primary checkout";
    } else if (kind == app::WorktreeMoveKind::Fresh) {
        mode = tools::git::MoveMode::Fresh;
        flash = "making a fresh worktree";
    }
    // Posted after kind and card are set, so the slot already describes the move when the git
    // thread takes it up.
    app::git_post_job(*state.git_jobs, tools::git::JobMoveSession{mode, {}});
    app::flash_for(state, app::ui_text(flash), std::chrono::steady_clock::now());
    return outcome(OUTCOME_REDRAW);
}

// Before a new or resumed conversation: armed schedules stay with this session and do not follow
// it, which is said once; the command typed again goes on.
std::optional<KeyOutcome> schedules_warning(app::AppState& state)
{
    const size_t armed = armed_schedules(state);
    // The flag is shared by `/new` and `/resume`: a warning given for one lets the other through
    // as well. Nothing in these handlers clears it again.
    if (armed == 0 || state.input_keys.quit_schedules_warned)
        return std::nullopt;
    state.input_keys.quit_schedules_warned = true;
    // Singular and plural are two whole templates, so each can be translated as a sentence. The
    // first placeholder takes the arrow sign, the second the count.
    const std::string_view text =
        armed == 1 ? "{} {} armed schedule stay with this session and stop here: again to go on (/resume brings them back)"
                   : "{} {} armed schedules stay with this session and stop here: again to go on (/resume brings them back)";
    return slash_reply(state, state::translate_filled(text, {"\xE2\x86\xBB", std::to_string(armed)}));
}

constexpr std::string_view REWIND_USAGE =
    "`/rewind` \xE2\x80\x94 your messages to go back to \xC2\xB7 `/rewind N` \xE2\x80\x94 before message N";

// An optional `+` and ASCII digits, at least 1 and within 64 bits.
std::optional<uint64_t> rewind_number(std::string_view words)
{
    // One sign is dropped, so `+12` gives 12, while `++12` fails in the loop because the second
    // sign is not a digit.
    if (words.starts_with('+'))
        words.remove_prefix(1);
    if (words.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : words) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tested before the multiplication, which would wrap silently. The largest value ends in
        // 5: with 1844674407370955161 read so far, a next digit 5 still fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Messages are counted from 1, so `0` and `000` get the usage line like any other bad word.
    if (value == 0)
        return std::nullopt;
    return value;
}

} // namespace

// The words are passed on as typed, empty ones too; nothing is checked or changed here.
KeyOutcome slash_rename(app::AppState&, std::string_view words)
{
    KeyOutcome out = outcome(OUTCOME_RENAME_SESSION);
    out.texts.emplace_back(words);
    return out;
}

KeyOutcome slash_rewind(app::AppState& state, std::string_view words)
{
    if (state.turn_running != 0) {
        // Left on the line, so that the person stops the turn and presses Enter.
        if (state.input.text.empty())
            app::input_replace_text(state, words.empty() ? "/rewind" : "/rewind " + std::string(words));
        return slash_reply(state, "rewind: the model is at work \xE2\x80\x94 Esc stops it, then /rewind");
    }
    // A bare `/rewind` leaves with no number in the outcome and with windows and suggestion
    // untouched. A number is what tells the caller to go back directly.
    KeyOutcome out = outcome(OUTCOME_REWIND);
    if (words.empty())
        return out;
    const std::optional<uint64_t> n = rewind_number(words);
    if (!n)
        return slash_reply(state, REWIND_USAGE);
    // The windows over the present state close; the next-step suggestion of the present goes.
    state.sheet_view.open = false;
    state.rewind_picker = {};
    ++state.next_step_key.generation;
    out.numbers.push_back(static_cast<int64_t>(*n));
    return out;
}

// Clears what was waiting on the old conversation: the open question, queued and steering
// messages, the goal and pending requests. Running jobs and subagents are not touched, which is
// why the card can promise that they are kept.
void conversation_reset(app::AppState& state)
{
    // Results of the old conversation carry the old generation and are no longer taken.
    ++state.next_step_key.generation;
    state.open_question.reset();
    state.queued_messages.clear();
    state.live.steer_queue.clear();
    state.goal_state = {};
    // Linear auto's consent belonged to the old conversation's goal.
    tui_cancel_pending_requests(state);
}

KeyOutcome slash_new(app::AppState& state, std::string_view words)
{
    // Checked before the schedule warning, so that a mistyped word gets the usage line and does
    // not use up the one warning.
    const bool known = words.empty() || words == "here" || words == "main" || words == "fresh" || words == "drop";
    if (!known)
        return slash_reply(state, NEW_USAGE);
    if (std::optional<KeyOutcome> warned = schedules_warning(state))
        return *warned;
    // `here` skips the worktree lookup, and a bare `/new` asks for it. Outside a linked worktree
    // the picker would have little to offer, so the conversation starts in place.
    if (words == "here" || (words.empty() && !in_linked_worktree(state)))
        return new_in_place(state);
    if (words.empty())
        return new_where_picker(state);
    if (words == "main")
        return worktree_move_start(state, app::WorktreeMoveKind::Main);
    if (words == "fresh")
        return worktree_move_start(state, app::WorktreeMoveKind::Fresh);
    // Only `drop` is left at this point, because unknown words were turned away at the top.
    return worktree_move_start(state, app::WorktreeMoveKind::Drop);
}

KeyOutcome slash_resume(app::AppState& state, std::string_view words)
{
    KeyOutcome out = outcome(OUTCOME_RESUME_SESSION);
    // A bare `/resume` leaves nothing behind yet, so it neither warns nor resets; the outcome then
    // carries no text. With an argument the warning comes before the reset, so a warned person
    // still has the conversation intact.
    if (!words.empty()) {
        if (std::optional<KeyOutcome> warned = schedules_warning(state))
            return *warned;
        conversation_reset(state);
        out.texts.emplace_back(words);
    }
    return out;
}

KeyOutcome slash_restart(app::AppState& state)
{
    // Blockers are judged before the jobs are counted: a refusal or a wait ends the command here,
    // and the card appears only when the restart could go ahead now.
    const app::RestartVerdict verdict =
        app::restart_blockers_message(app::restart_collect_blockers(state), app::RestartCheckMode::Now);
    const app::Instant now = std::chrono::steady_clock::now();
    switch (verdict.kind) {
    case app::RestartVerdictKind::Refused:
        // The refusal says why; the session goes on as it is.
        return slash_reply(state, app::ui_text(verdict.text));
    case app::RestartVerdictKind::WaitFor:
        app::flash_for(state, app::notice_text("the restart waits for {} to end", {app::ui_text(verdict.text)}), now);
        state.running_keys->restart_offer.restart_asked = true; // the move check restarts once it has ended
        return outcome(OUTCOME_REDRAW);
    case app::RestartVerdictKind::None:
        break;
    }
    const size_t jobs = jobs_running(state);
    // Without jobs there is nothing to hand over, so the request is set at once and no card is
    // shown. Subagents are not part of this count.
    if (jobs == 0) {
        state.restart_request = app::RestartRequest{};
        return outcome(OUTCOME_REDRAW);
    }
    state.sheet_view.open = false;
    state.rewind_picker = {};
    // Only the card is filled here; the restart request stays unset until the card is answered.
    app::NewSummary summary;
    summary.kind = app::SUMMARY_RESTART;
    summary.work_running = true;
    summary.offers_stop = true;
    summary.lines = {app::notice_text(
        "background jobs running: {} \xE2\x80\x94 kept: handed over to the restarted session", {std::to_string(jobs)})};
    summary.confirm.label = std::string(state::translate_ui_text("restart"));
    summary.confirm.selected = 1; // the key line promises that Enter restarts
    state.confirm_windows->summary = std::move(summary);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome slash_stop(app::AppState& state)
{
    // Gathers whether any step below ended something. Several can apply to one `/stop`, so a step
    // that succeeds does not end the search.
    bool stopped = false;
    if (state.cycle_state.phase >= 2) {
        state.cycle_state = app::UltraCycle{};
        stopped = true;
    }
    // A true result from goal_pause means the goal was not paused, hence the negation: the notice
    // and the flag follow only a pause that took effect.
    if (state.goal_state.active && state.goal_state.active->status.kind == agent::GoalStatus::Kind::Running &&
        !goal_pause(state)) {
        app::app_push_notice_translated(state, "goal paused");
        stopped = true;
    }
    // A pair cycle at work ends here; a paused one is not active work and stays.
    if (const auto& pair = state.pair_state->run; pair && pair->state.phase == agent::PairPhase::Active)
        stopped = app::pair_stop(state) || stopped;
    state.input_keys.ctrl_c_armed = false;
    // The ratchet is told while the turn still counts as running, before active_work_stop below.
    // Its result is not added to `stopped`.
    if (state.turn_running == 1) {
        (void)rsi_interrupt(state);
        stopped_words_to_input(state);
    }
    KeyOutcome out = active_work_stop(state);
    // When this step took the command, its outcome is the answer and must reach the caller, so the
    // steps below are skipped.
    if (outcome_taken(out))
        return out;
    // Covers ratchet work that has no turn to stop: an audit, a baseline or an evaluation done by
    // the worker.
    if (rsi_cancel(state))
        stopped = true;
    if (!stopped)
        return slash_reply(state, "nothing is running to stop");
    // Reached when something was ended above but no outcome was taken, so the changed goal state
    // still has to be published.
    return goal_publish(state);
}

KeyOutcome slash_update(app::AppState& state)
{
    // Only raises a flag and replies at once; the check itself does not run in this handler.
    state.errands->release.check_now = true;
    const std::string& version = agent::own_build_stamp().version;
    const std::string& host = state.errands->release.site_name;
    // A build without a version stamp has nothing to compare in the message, so the reply leaves
    // the version out.
    if (version.empty())
        return slash_reply(state, app::notice_text("asking {} for a newer build", {host}));
    return slash_reply(state, app::notice_text("asking {} for a build newer than {} (the progress is in the corner)",
                                               {host, version}));
}

} // namespace quarnel::keys
