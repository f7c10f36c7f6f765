#include "keys/ultra_cycle.h"

#include "agent/answer_tail.h"
#include "agent/boost_prompts.h"
#include "agent/ultra_notes.h"
#include "app/notices.h"
#include "app/pair_run.h"
#include "app/turn_begin.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/pair_command.h"
#include "keys/inquiry_outcomes.h"
#include "state/settings/settings.h"
#include "text/white_space.h"

#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace quarnel::keys {

namespace {

using GoalKind = agent::GoalStatus::Kind;

// Working turns after which the goal still runs that get another prompt: at most five.
constexpr uint32_t ULTRA_REPAIR_ROUNDS = 6;
// Continuations sent for an interview before an answer without its line closes it.
constexpr uint32_t ULTRA_CONTINUATIONS = 7;

constexpr std::string_view RETRY_DEEP_SECOND = "Do not edit implementation files during this interview retry.";

void bump(uint32_t& counter)
{
    if (counter < std::numeric_limits<uint32_t>::max())
        ++counter;
}

void prompt_set(app::UltraCycle& cycle, std::string text, std::optional<std::string> second = std::nullopt)
{
    cycle.pending_prompt = app::UltraPrompt{std::move(text), std::move(second), false};
}

// A cycle with a design document names it in every working prompt that does not yet, so a turn
// after a compaction or a resume reads it again.
std::string with_design_doc(const app::UltraCycle& cycle, std::string prompt)
{
    if (cycle.artifact && !cycle.artifact->empty() && prompt.find(*cycle.artifact) == std::string::npos)
        prompt += "\nDesign doc: `" + *cycle.artifact + "` (re-read if compacted or resumed).";
    return prompt;
}

// The working prompt again: the goal to finish, with the judge's last remarks when it left some.
std::string ultra_repair_prompt(const app::AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    std::optional<std::string_view> remarks;
    if (goal && !goal->trail.log.empty() && !goal->trail.log.back().r.empty())
        remarks = goal->trail.log.back().r;
    return with_design_doc(state.cycle_state, agent::ultra_goal_notes(ultra_task_text(state.cycle_state, goal), remarks));
}

void working_turn_end(app::AppState& state, bool succeeded)
{
    app::UltraCycle& cycle = state.cycle_state;
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    const GoalKind kind = goal ? goal->status.kind : GoalKind::Stopped;
    if (!succeeded) {
        if (!goal || kind == GoalKind::Met) {
            tui_clear_run_state(state, goal.has_value());
            return;
        }
        if (kind == GoalKind::Running && !cycle.pending_prompt)
            ultra_set_working_prompt(cycle, ultra_repair_prompt(state));
        return;
    }
    if (!goal || kind == GoalKind::Paused || kind == GoalKind::Stopped) {
        tui_clear_run_state(state, false);
        return;
    }
    if (kind == GoalKind::Met) {
        tui_clear_run_state(state, true);
        return;
    }
    // A goal tied to a pull request waits on its checks: they, not another round, decide it.
    if (state.goal_state.checks_wait && goal->pr != 0) {
        cycle.phase = app::ULTRA_JUDGING;
        return;
    }
    bump(cycle.repair_rounds);
    if (cycle.repair_rounds < ULTRA_REPAIR_ROUNDS) {
        ultra_set_working_prompt(cycle, ultra_repair_prompt(state));
        return;
    }
    (void)goal_pause(state);
    tui_clear_run_state(state, false);
}

// Steps 6 to 8 of the interview's end: the research file, the goal's own rules, then the card or
// the working phase.
void proposed_goal_step(app::AppState& state, const std::string& goal)
{
    app::UltraCycle& cycle = state.cycle_state;
    if (cycle.artifact && !cycle.artifact_checked) {
        std::error_code error;
        const std::filesystem::path project = std::filesystem::current_path(error);
        if (!std::filesystem::exists(project / *cycle.artifact, error)) {
            cycle.artifact_checked = true;
            bump(cycle.continuations);
            prompt_set(cycle, agent::ultra_artifact_note(*cycle.artifact));
            return;
        }
    }
    Result<std::string> checked = agent::ultra_proposal_from_text(goal);
    if (!checked) {
        const size_t size = text::trim_unicode_white_space(goal).size();
        const std::string bytes = std::to_string(size);
        const std::string kib = std::to_string(agent::ULTRA_GOAL_MAX_BYTES / 1024);
        if (size <= agent::ULTRA_GOAL_MAX_BYTES) {
            app::app_push_notice_plain(state, app::notice_text("ultra: {}", {checked.error().message()}));
            tui_clear_run_state(state, false);
            return;
        }
        if (cycle.shorten_asked) {
            app::app_push_notice_plain(
                state, app::notice_text("ultra: the goal is {} bytes again, over {} KiB: no goal is set \xE2\x80\x94 "
                                        "`/goal` takes a shorter one",
                                        {bytes, kib}));
            tui_clear_run_state(state, false);
            return;
        }
        cycle.shorten_asked = true;
        bump(cycle.continuations);
        app::app_push_notice_plain(
            state, app::notice_text("ultra: the goal is {} bytes, over {} KiB: asking the model to shorten it", {bytes, kib}));
        prompt_set(cycle, agent::ultra_goal_too_long_note(size));
        return;
    }
    if (state.settings.autonomy == state::Autonomy::Observe) {
        cycle.phase = app::ULTRA_APPROVING;
        cycle.proposed_goal = std::move(*checked);
        offer_proposed_goal(state);
        return;
    }
    ultra_start_working(state, *checked);
}

void asking_turn_end(app::AppState& state)
{
    app::UltraCycle& cycle = state.cycle_state;
    const std::string answer = std::exchange(cycle.answer, std::string());
    const uint32_t answers = std::exchange(cycle.answers_in_turn, 0);
    const bool dismissed = std::exchange(cycle.question_dismissed, false);
    const agent::UltraLine line = agent::ultra_line_parse(answer);
    switch (line.kind) {
    case agent::UltraLine::Kind::None:
        if (dismissed) {
            tui_clear_run_state(state, false);
        } else if (answers > 0 && cycle.continuations <= ULTRA_CONTINUATIONS) {
            bump(cycle.continuations);
            cycle.retry_sent = false;
            prompt_set(cycle, cycle.deep ? agent::ultra_answered_note(cycle.artifact)
                                         : agent::ultra_interview_answered_note());
        } else if (cycle.retry_sent || cycle.continuations > ULTRA_CONTINUATIONS) {
            app::app_push_notice_translated(state, "ultra: the interview closed without a goal");
            tui_clear_run_state(state, false);
        } else {
            bump(cycle.continuations);
            cycle.retry_sent = true;
            prompt_set(cycle, agent::ultra_line_missing_note(),
                       cycle.deep ? std::optional<std::string>(RETRY_DEEP_SECOND) : std::nullopt);
        }
        return;
    case agent::UltraLine::Kind::Done:
        // The cycle's plan outlives it: the application keeps it.
        state.pending_plan_list = std::move(cycle.plan_list);
        tui_clear_run_state(state, true);
        return;
    case agent::UltraLine::Kind::Wait:
        tui_clear_run_state(state, false);
        return;
    case agent::UltraLine::Kind::Goal:
        proposed_goal_step(state, line.goal);
        return;
    }
}

} // namespace

bool ultra_cycle_may_start(const app::AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    return state.settings.ultra_mode == state::SettingToggle::On && state.cycle_state.phase == app::ULTRA_OFF &&
           !(goal && goal->status.kind == GoalKind::Running);
}

void ultra_cycle_arm(app::AppState& state, app::Instant now, bool small_task, std::optional<std::string> artifact)
{
    app::UltraCycle& cycle = state.cycle_state;
    cycle = app::UltraCycle{};
    cycle.phase = app::ULTRA_ASKING;
    cycle.started_at = now;
    cycle.flags[0] = small_task ? 1 : 0;
    cycle.deep = artifact.has_value();
    cycle.artifact = std::move(artifact);
    cycle.dirty = true;
}

app::TurnJob ultra_build_prompt(app::AppState& state, std::string message, std::vector<std::string> attachments,
                                app::Instant now)
{
    app::TurnJob job;
    job.message = std::move(message);
    job.attachments = std::move(attachments);
    // A message in a pair's run is the pair's, never the start of a cycle.
    if (pair_running(state)) {
        if (std::optional<app::TurnJob> paired = app::pair_person_message(state, job.message)) {
            paired->attachments = std::move(job.attachments);
            return std::move(*paired);
        }
        return job;
    }
    if (!ultra_cycle_may_start(state) || text::trim_unicode_white_space(job.message).empty())
        return job;
    const bool small = agent::git_only_request(job.message);
    job.preface = agent::ultra_start_note(small);
    ultra_cycle_arm(state, now, small, std::nullopt);
    return job;
}

std::string_view ultra_phase_word(uint8_t phase)
{
    switch (phase) {
    case app::ULTRA_ASKING:
        return "asking";
    case app::ULTRA_APPROVING:
        return "approving";
    case app::ULTRA_WORKING:
        return "working";
    case app::ULTRA_JUDGING:
        return "judging";
    default:
        return {};
    }
}

void ultra_turn_end(app::AppState& state, bool succeeded, bool stopped, app::Instant now)
{
    app::UltraCycle& cycle = state.cycle_state;
    if (cycle.phase == app::ULTRA_OFF)
        return;
    cycle.turn_in_flight = false;
    cycle.dirty = true;
    // A cycle the session brought back began, as far as this run knows, when it is first seen.
    if (!cycle.started_at)
        cycle.started_at = now;
    const bool working = cycle.phase == app::ULTRA_WORKING || cycle.phase == app::ULTRA_JUDGING;
    if (stopped) {
        if (working) {
            const std::optional<agent::GoalView>& goal = state.goal_state.active;
            if (goal && goal->status.kind != GoalKind::Met)
                return;
            tui_clear_run_state(state, goal.has_value());
        } else if (cycle.phase == app::ULTRA_ASKING) {
            tui_clear_run_state(state, false);
        }
        return;
    }
    if (working) {
        working_turn_end(state, succeeded);
        return;
    }
    if (cycle.phase != app::ULTRA_ASKING)
        return; // approving: the card decides
    if (!succeeded) {
        tui_clear_run_state(state, false);
        return;
    }
    asking_turn_end(state);
}

void ultra_start_working(app::AppState& state, std::string_view goal)
{
    Result<std::string> checked = agent::ultra_proposal_from_text(goal);
    if (checked)
        (void)goal_command_set_verbatim(state, *checked, false);
    const std::optional<agent::GoalView>& set = state.goal_state.active;
    if (!checked || !set || set->text != *checked || set->status.kind != GoalKind::Running) {
        const std::string why = checked ? std::string("the goal was not set") : checked.error().message();
        app::app_push_notice_plain(state, app::notice_text("ultra: {}", {why}));
        tui_clear_run_state(state, false);
        return;
    }
    app::UltraCycle& cycle = state.cycle_state;
    cycle.task = *checked;
    cycle.name = *checked;
    cycle.proposed_goal.reset();
    cycle.repair_rounds = 0;
    prompt_set(cycle, with_design_doc(cycle, agent::ultra_goal_notes(*checked, std::nullopt)));
    cycle.phase = app::ULTRA_WORKING;
    cycle.dirty = true;
}

std::string ultra_task_text(const app::UltraCycle& cycle, const std::optional<agent::GoalView>& goal)
{
    if (!cycle.task.empty())
        return cycle.task;
    return goal ? goal->text : std::string();
}

void ultra_set_working_prompt(app::UltraCycle& cycle, std::string prompt)
{
    cycle.phase = app::ULTRA_WORKING;
    prompt_set(cycle, std::move(prompt));
    cycle.dirty = true;
}

void tui_clear_run_state(app::AppState& state, bool keep_end)
{
    app::UltraCycle& cycle = state.cycle_state;
    const bool was_active = cycle.phase != app::ULTRA_OFF || cycle.pending_prompt || cycle.proposed_goal;
    const std::optional<app::Instant> started = cycle.started_at;
    cycle = app::UltraCycle{};
    if (keep_end)
        cycle.ended_at = started;
    else
        state.pending_plan_list.reset();
    cycle.dirty = was_active;
}

agent::UltraState ultra_state_of(const app::UltraCycle& cycle)
{
    agent::UltraState out;
    out.phase = std::string(ultra_phase_word(cycle.phase));
    out.round = cycle.repair_rounds;
    out.small = (cycle.flags[0] & 1) != 0;
    out.no_edit = (cycle.flags[0] & 2) != 0;
    out.waiting = (cycle.flags[0] & 4) != 0;
    out.in_line = (cycle.flags[0] & 8) != 0;
    out.proposal = cycle.proposed_goal;
    out.deep_artifact = cycle.artifact;
    return out;
}

std::optional<app::TurnJob> ultra_take_pending_prompt(app::AppState& state, app::Instant now)
{
    app::UltraCycle& cycle = state.cycle_state;
    if (!cycle.pending_prompt)
        return std::nullopt;
    app::UltraPrompt prompt = std::move(*cycle.pending_prompt);
    cycle.pending_prompt.reset();
    cycle.turn_in_flight = true;
    cycle.answer.clear();
    cycle.answers_in_turn = 0;
    cycle.question_dismissed = false;
    app::TurnJob job = app::app_turn_begin(state, prompt.from_person ? prompt.text : std::string(), {}, now);
    if (prompt.from_person) {
        job.preface = prompt.second.value_or(std::string());
        job.echo = "\xE2\x80\xBA " + prompt.text;
    } else {
        job.preface = std::move(prompt.text);
        if (prompt.second)
            job.preface += "\n\n" + *prompt.second;
        job.echo = "\xE2\x80\xBA \xE2\x97\x87 ultra";
    }
    return job;
}

void ultra_goal_refine(app::AppState& state, std::string_view goal, std::string_view clarification)
{
    app::UltraCycle& cycle = state.cycle_state;
    cycle.pending_prompt = app::UltraPrompt{std::string(text::trim_unicode_white_space(clarification)),
                                            agent::ultra_goal_refine_note(goal), true};
    cycle.proposed_goal.reset();
    // The refined proposal is one more prompt of the interview: it counts toward its bound.
    bump(cycle.continuations);
    cycle.phase = app::ULTRA_ASKING;
    cycle.dirty = true;
}

} // namespace quarnel::keys
