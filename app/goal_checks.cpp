// app/goal_checks.cpp: the pull-request checks of a goal and the report of a goal's end.
#include "app/goal_checks.h"

#include "agent/goals/goal_texts.h"
#include "app/app_hooks.h"
#include "app/git_jobs.h"
#include "app/goal_pr_checks.h"
#include "app/goal_view.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

#include <chrono>

namespace quarnel::app {

namespace {

using GoalKind = agent::GoalStatus::Kind;
using namespace std::chrono_literals;

// How often the checks are read while the goal waits on them.
constexpr std::chrono::milliseconds GOAL_CHECKS_INTERVAL = 30s;

// The held goal's status words and display snapshot rebuilt, and its view waiting to be handed
// to the session worker (which journals it).
void goal_republish(AppState& state)
{
    // Everything below works on the goal already held, so callers must write its new status before
    // they call this.
    goal_status_refresh(state);
    if (const std::optional<agent::GoalView>& goal = state.goal_state.active) {
        state.goal_view->view = goal_view_from_state(*goal);
        state.goal_state.snapshot = goal;
    } else {
        state.goal_view->view.reset();
    }
}

std::string waiting_line(std::string_view text)
{
    // Only the prefix is translated here; the caller hands over text that is already in the UI
    // language. The text can carry a branch name, so it is made display-safe before it reaches the
    // status line.
    return std::string(state::translate_ui_text("\xE2\x97\x90 checks \xC2\xB7 ")) +
           std::string(text::display_safe_text(text).view());
}

// The wait is over: the checks stop being read unless a /ship run still watches them.
void wait_end(AppState& state)
{
    // Both flags drop together: goal_pr_checks_step then returns at its guard until
    // goal_checks_status opens another wait.
    state.goal_state.checks_wait = false;
    state.goal_state.fresh_reading = false;
    state.git_jobs->checks_watch = false;
    // An interval of nullopt is the counterpart of the one goal_checks_relook posts. A /ship run
    // shares the same watch, so while one is there the job must not be posted.
    if (!state.ship_run)
        git_post_job(*state.git_jobs, tools::git::JobWatchChecks{std::nullopt});
}

// The goal as the engine's texts read it: its counters and status as held.
agent::GoalState goal_for_texts(const agent::GoalView& view)
{
    // The status is laid over whatever the conversion gave, so texts built straight after a
    // verdict speak of the status just written to the view.
    agent::GoalState goal = agent::goal_state_from_view(view);
    goal.status = view.status;
    return goal;
}

// A deciding reading: its notice, the end of the wait and the goal's status line.
void checks_verdict_shown(AppState& state, bool passed, const std::string& text)
{
    NoticeStyle style;
    // Styles 8 and 6 are the ones goal_ended_notices uses for a met and for a paused goal.
    style.style = passed ? 8 : 6;
    app_push_notice(state,
                    passed ? notice_text("\xE2\x88\x9A checks \xC2\xB7 {}", {text})
                           : notice_text("\xC3\x97 checks \xC2\xB7 {}", {text}),
                    style, 0);
    wait_end(state);
    // Nothing is republished here. Both callers do that themselves, the passing one only after it
    // has set the goal to Met.
    state.goal_state.status_line = checks_verdict_line(passed, text);
}

} // namespace

void goal_checks_status(AppState& state, std::string_view text)
{
    state.goal_state.checks_wait = true;
    // A reading that came before this wait may describe the state before the last push, so it is
    // dropped; only one that arrives from now on can decide the goal.
    state.goal_state.fresh_reading = false;
    state.goal_state.status_line = waiting_line(text);
    goal_republish(state);
}

bool goal_checks_relook(AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    // A pull request number of 0 means that the goal is tied to none.
    if (!goal || goal->status.kind != GoalKind::Running || goal->pr == 0)
        return false;
    // The wait is opened before the jobs are posted, because goal_checks_reading_arrived ignores
    // readings while no wait is open.
    goal_checks_status(state, notice_text("looking at the checks of #{} again", {std::to_string(goal->pr)}));
    git_post_job(*state.git_jobs, tools::git::JobRefreshNow{});
    git_post_job(*state.git_jobs, tools::git::JobLookUpPullRequest{});
    git_post_job(*state.git_jobs, tools::git::JobWatchChecks{GOAL_CHECKS_INTERVAL});
    // pr_checks_verdict sees this as `watching`: a push GitHub has not seen, or a list without
    // checks, then means waiting instead of ending the goal.
    state.git_jobs->checks_watch = true;
    return true;
}

void goal_checks_reading_arrived(AppState& state)
{
    // Outside a wait the reading leaves no mark, so it cannot count for a later one.
    if (state.goal_state.checks_wait)
        state.goal_state.fresh_reading = true;
}

bool goal_pr_checks_step(AppCtx& ctx)
{
    AppState& state = *ctx.state;
    GoalUiState& slot = state.goal_state;
    // While a turn runs the guard returns without touching fresh_reading, so the reading is not
    // lost: the first call after the turn decides by the git state held then.
    if (!slot.active || slot.active->status.kind != GoalKind::Running || slot.active->pr == 0 || !slot.checks_wait ||
        !slot.fresh_reading || state.turn_running != 0)
        return false;
    // Each reading is used once. After a Waiting verdict the step stays idle until another one
    // arrives.
    slot.fresh_reading = false;
    const GitJobsState& git = *state.git_jobs;
    PrChecksReading reading;
    // The reading only borrows pointers into the git state, so it must not be kept beyond this
    // call.
    reading.status = git.status.get();
    reading.pull_request = git.pull_request ? &*git.pull_request : nullptr;
    reading.watching = git.checks_watch;
    reading.refreshing = git.pull_request && git.pull_request->polls_continue;
    const PrChecksResult result = pr_checks_verdict(reading, slot.active->pr);
    agent::GoalView& goal = *slot.active;
    switch (result.verdict) {
    case PrChecksVerdict::Passed: {
        checks_verdict_shown(state, true, result.text);
        // Met has to be in place before the next three calls: the texts, the republished view and
        // goal_ended's choice of notice all read the status from the held goal.
        goal.status = agent::GoalStatus{GoalKind::Met, std::nullopt};
        const agent::GoalState texts = goal_for_texts(goal);
        goal_republish(state);
        goal_ended(ctx, agent::goal_status_line(texts, false), agent::goal_report_lines(texts));
        return false;
    }
    // The goal stays Running and only the wait closes, so the turn that is to fix the checks can
    // start. Another verdict needs a new wait.
    case PrChecksVerdict::Failing: {
        checks_verdict_shown(state, false, result.text);
        goal_republish(state);
        return true;
    }
    // Just the status line changes: the wait and the watch go on, and nothing is republished
    // because the goal itself is the same.
    case PrChecksVerdict::Waiting:
        slot.status_line = waiting_line(result.text);
        return false;
    // No checks notice is pushed here. The verdict's text becomes the pause reason instead, and
    // reaches the person through the goal's own status and report lines.
    case PrChecksVerdict::Ended: {
        wait_end(state);
        goal.status = agent::GoalStatus{
            GoalKind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::WaitingExternal, result.text}};
        const agent::GoalState texts = goal_for_texts(goal);
        slot.status_line = agent::goal_status_line(texts, false);
        goal_republish(state);
        goal_ended(ctx, slot.status_line, agent::goal_report_lines(texts));
        return false;
    }
    }
    // Each of the four verdicts returns above, so only a value outside the enum would get here.
    return false;
}

void goal_ended_notices(AppState& state, std::string_view line, const std::vector<std::string>& summary)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    // With no goal held the end is told as a pause: LINE becomes "LINE · /goal resume" in style 6.
    const GoalKind kind = goal ? goal->status.kind : GoalKind::Paused;
    std::string text(line);
    uint8_t style = 6;
    if (kind == GoalKind::Met) {
        style = 8;
    } else if (kind == GoalKind::Stopped) {
        text = state::fill_placeholders("{} \xC2\xB7 /goal limit \xE2\x80\xA6", {line});
        style = 5;
    } else {
        text = state::fill_placeholders("{} \xC2\xB7 /goal resume", {line});
    }
    NoticeStyle notice;
    notice.style = style;
    app_push_notice(state, "\xE2\x97\x8E " + text, notice, 0);
    if (!summary.empty()) {
        // The entries become one indented block: {"a", "b"} gives "  a", a line break, then "  b".
        // An empty summary pushes no second notice.
        std::string lines;
        for (const std::string& entry : summary)
            lines += (lines.empty() ? "  " : "\n  ") + entry;
        app_push_notice(state, lines, NoticeStyle{}, 0);
    }
    if (state.settings.goal_bell == state::SettingToggle::On) {
        state.attention_text = "goal ended";
        state.bell_due = true;
    }
}

void goal_ended(AppCtx& ctx, std::string_view line, const std::vector<std::string>& summary)
{
    AppState& state = *ctx.state;
    goal_ended_notices(state, line, summary);
    // Without a held goal the hook is told "not met".
    const bool met = state.goal_state.active && state.goal_state.active->status.kind == GoalKind::Met;
    if (AppHooks& hooks = app_hooks(ctx); hooks.goal_end_told)
        hooks.goal_end_told(state, met, std::string(line));
}

} // namespace quarnel::app
