// app/rsi_progress.cpp: the RSI runner's reports in the UI's RSI slot: progress lines, the
// evaluation turn of the next step, pauses while a turn is busy, and the run state handed back.
#include "app/apply_event.h"
#include "agent/ratchet/rsi_views.h"
#include "app/notices.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/app_effect.h"

#include <chrono>
#include <optional>

namespace quarnel::app {

namespace {

using session::RsiReportKind;
using session::RsiRunState;

// These numbers are also the case labels in rsi_labels_refresh and the phase kinds it stores,
// where they are written as bare digits, so renumbering one means changing both places. The Undo
// case relies on their order as well: it takes every state from SLOT_EVALUATING up as one whose
// run may get a new best.
constexpr uint8_t SLOT_IDLE = 0;
constexpr uint8_t SLOT_PLANNING = 1;
constexpr uint8_t SLOT_STARTING = 4;
constexpr uint8_t SLOT_EVALUATING = 5;
constexpr uint8_t SLOT_WAITING = 6;
constexpr uint8_t SLOT_PAUSED = 7;
constexpr uint8_t SHEET_KIND_RSI_REPORT = 20;

// Replaces the state and the run together, so a call without a run drops the one the slot held. A
// plan survives only in state 3. The labels are refreshed last because they are worked out from
// the slot's new contents.
void slot_set(AppCtx& ctx, uint8_t state, std::optional<RsiRunState> run = std::nullopt)
{
    RsiSlot& slot = ctx.state->rsi_slot;
    slot.state = state;
    slot.run = std::move(run);
    if (state != 3)
        slot.plan.reset();
    // An installed hook replaces the built-in refresh; the two never both run.
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.rsi_label_refresh)
        hooks.rsi_label_refresh(*ctx.state);
    else
        rsi_labels_refresh(*ctx.state);
}

// The run handed back to the worker's ledger: parked (paused with its reason), or, when it was
// cancelled while starting, stopped.
AppEffect rsi_command(RsiRunState run, bool continuing)
{
    session::RsiStatusJob job;
    // Only paused == 3 stops the run in the ledger. Every other value gives a Pause, including 0
    // from a resume that was cancelled.
    job.action = run.paused == 3 ? session::RsiStatusAction::Stop : session::RsiStatusAction::Pause;
    job.run_id = run.name;
    job.text = run.reason;
    job.resumed_ms = run.resumed_ms;
    // The job has copied the name, reason and resume time by now. This move empties the run, so
    // nothing after it may read from it.
    RsiCommandData data{continuing, std::move(run)};
    data.status = std::move(job);
    return EffectRsiCommand{std::move(data)};
}

// A missing metric becomes "-", so a measured 0 still shows as a number.
std::string metric_text(AppCtx& ctx, std::optional<double> metric)
{
    if (!metric)
        return "-";
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.format_metric_value)
        return hooks.format_metric_value(*metric);
    return agent::format_metric_value(*metric);
}

// An installed hook may decline by returning nothing, and the caller must then start no turn.
// Without the hook there is always a job.
std::optional<TurnJob> submit(AppCtx& ctx, std::string_view prompt, std::string_view echo, std::string_view plan)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.submit_prompt)
        return hooks.submit_prompt(*ctx.state, prompt, echo, plan);
    // The prompt is the model's alone: the transcript shows the echo line.
    TurnJob job;
    job.preface = std::string(prompt);
    job.echo = std::string(echo);
    job.plan_summary = std::string(plan);
    return job;
}

// Starts the turn for the run's next iteration. It takes the run by reference and stores a copy in
// the slot, so the caller's run stays usable for the prompt and the echo line.
AppEffect start_evaluation(AppCtx& ctx, const RsiRunState& run)
{
    AppHooks& hooks = app_hooks(ctx);
    std::string prompt = run.next_prompt;
    // The run's own next_prompt wins over the hook. The hook gets the number of the coming
    // iteration, counted from 1: with 2 iterations done it is asked for number 3.
    if (prompt.empty() && hooks.rsi_evaluation_prompt)
        prompt = hooks.rsi_evaluation_prompt(run, run.iterations + 1, run.max_iters);
    // With neither a stored prompt nor a hook that supplies one there is nothing to send, so the
    // run is parked in the slot and handed to the ledger as paused instead of starting an empty
    // turn.
    if (prompt.empty()) {
        hook_missing(*ctx.state, "the RSI evaluation prompt");
        slot_set(ctx, SLOT_PAUSED, run);
        return rsi_command(run, false);
    }
    // The slot is switched before submit_prompt receives the state, so the hook already sees the
    // evaluating state and the new labels.
    slot_set(ctx, SLOT_EVALUATING, run);
    RsiSlot& slot = ctx.state->rsi_slot;
    // What the previous step's turn left behind is cleared here; rsi_turn_closing sets the stopped
    // and answered marks again when this turn ends.
    slot.answer.clear();
    slot.turn_answered.reset();
    slot.turn_stopped = false;
    // The session's cost before the turn, the base from which the cost of this step can be
    // counted.
    slot.cost_mark = ctx.state->session_cost;
    const std::string echo = state::fill_placeholders("\xE2\x80\xBA /{} {}", {"rsi", run.name});
    std::optional<TurnJob> job;
    if (hooks.submit_prompt) {
        job = hooks.submit_prompt(*ctx.state, prompt, echo, run.plan_summary);
    } else {
        // The step prompt is the model's alone: the transcript shows the run's echo line.
        job = TurnJob{};
        job->preface = std::move(prompt);
        job->echo = echo;
        job->plan_summary = run.plan_summary;
    }
    if (!job)
        return EffectNone{};
    // Set only once a job exists: rsi_turn_closing ignores turns without this mark, so an ordinary
    // turn cannot be taken for the evaluation.
    slot.turn_out = true;
    return EffectStartTurn{std::move(*job)};
}

void add_paused_time(RsiRunState& run, uint64_t now_ms)
{
    if (run.paused == 0 && now_ms > run.paused_since) {
        // The difference cannot wrap, because now_ms is the larger here. The wall clock can be set
        // back, and then nothing is added.
        const uint64_t spent = now_ms - run.paused_since;
        // The sum stops at the maximum instead of wrapping to a small number: with paused_ms 5
        // below UINT64_MAX and spent 10, the result is UINT64_MAX.
        run.paused_ms = run.paused_ms > UINT64_MAX - spent ? UINT64_MAX : run.paused_ms + spent;
    }
}

} // namespace

// Parks the run because a turn is busy.
AppEffect rsi_pause_busy(AppCtx& ctx, RsiRunState run)
{
    const uint64_t now_ms = platform::unix_time_millis();
    // Has to run before the assignments below, since it reads the old paused and paused_since.
    add_paused_time(run, now_ms);
    run.paused_since = now_ms;
    run.paused = 1;
    run.reason = "turn busy";
    // The slot gets its own copy, because the run itself is moved into the command at the end.
    slot_set(ctx, SLOT_PAUSED, run);
    app_push_notice_plain(*ctx.state, "rsi: turn is busy \xE2\x80\x94 paused until idle", 0);
    return rsi_command(std::move(run), false);
}

// An iteration without a metric reads "metric -", and the commit is added as a last part only when
// there is one.
std::string rsi_iteration_line(AppCtx& ctx, const session::RsiIteration& iteration, std::optional<double> best)
{
    std::string line = state::fill_placeholders(
        "rsi iter {} \xC2\xB7 {} \xC2\xB7 metric {} (best {})",
        {std::to_string(iteration.number), iteration.outcome, metric_text(ctx, iteration.metric), metric_text(ctx, best)});
    if (!iteration.commit.empty())
        line += " \xC2\xB7 " + iteration.commit;
    return line;
}

// Applies one report and returns the effect the caller is to carry out. The slot's state decides
// whether a report is still wanted: a plan counts only while planning, a baseline only while
// starting, an iteration's result in full only while waiting. Late reports either change nothing
// or hand their run back to the ledger. The run is moved out of the report, so each case may take
// it only once.
AppEffect rsi_progress_apply(AppCtx& ctx, session::AppEventRsiProgress&& report, Instant /*now*/)
{
    AppState& state = *ctx.state;
    RsiSlot& slot = state.rsi_slot;
    const bool turn_busy = state.turn_running != 0;
    switch (report.kind) {
    case RsiReportKind::PlanReady: {
        // The audit was left or replaced in the meantime, so its plan is dropped and no redraw is
        // asked for.
        if (slot.state != SLOT_PLANNING) {
            ctx.redraw_needed = false;
            return EffectNone{};
        }
        // The slot is freed before the turn starts. The turn that follows does not get the
        // turn_out mark, so its end is not recorded as an evaluation.
        slot_set(ctx, SLOT_IDLE);
        app_push_notice_plain(state, report.message, 0);
        // The notice has been shown, but a busy session gets no second turn and the plan is not
        // kept for later.
        if (turn_busy)
            return EffectNone{};
        const bool own_goal = !report.goal.empty();
        const std::string prompt =
            own_goal ? report.goal
                     : std::string(state::translate_ui_text("Analyze recent sessions and propose concrete improvements"));
        // The run's name is used only together with a goal of its own. Without a goal the echo
        // line is "/rsi audit", even if the report carries a run name.
        const std::string name = own_goal && !report.run_name.empty() ? report.run_name : "audit";
        const std::string echo = state::fill_placeholders("\xE2\x80\xBA /{} {}", {"rsi", name});
        std::optional<TurnJob> job = submit(ctx, prompt, echo, report.plan ? report.plan->summary : "");
        if (!job)
            return EffectNone{};
        job->run_name = name;
        return EffectStartTurn{std::move(*job)};
    }
    case RsiReportKind::Starting:
    case RsiReportKind::Resumed: {
        const bool starting = report.kind == RsiReportKind::Starting;
        // The slot has moved on, so the start or resume was cancelled while the worker was
        // measuring. A run that is missing or already paused needs no further command.
        if (slot.state != SLOT_STARTING) {
            ctx.redraw_needed = false;
            if (!report.run || report.run->paused != 0)
                return EffectNone{};
            RsiRunState run = std::move(*report.run);
            if (starting) {
                add_paused_time(run, platform::unix_time_millis());
                // This is the value rsi_command turns into a Stop, so a run cancelled before its
                // first step ends instead of waiting to be resumed.
                run.paused = 3;
                run.reason = "cancelled while starting";
                return rsi_command(std::move(run), true);
            }
            // The paused field stays 0 here, so the ledger gets a Pause, not a Stop, and the run
            // is kept with this reason.
            run.log.push_back("cancelled while resuming");
            run.reason = "cancelled while resuming";
            return rsi_command(std::move(run), false);
        }
        // Either failure frees the slot. A failed start shows as a plain notice, a failed resume
        // as an error.
        if (report.failure) {
            slot_set(ctx, SLOT_IDLE);
            if (starting)
                app_push_notice_plain(state, *report.failure, 0);
            else
                app_push_error_notice(state, *report.failure);
            return EffectNone{};
        }
        if (!report.run) {
            slot_set(ctx, SLOT_IDLE);
            return EffectNone{};
        }
        RsiRunState run = std::move(*report.run);
        if (starting) {
            app_push_notice_plain(state,
                                  notice_text("rsi {} started \xC2\xB7 baseline {} \xC2\xB7 max {} iters",
                                              {run.name, metric_text(ctx, run.baseline), std::to_string(run.max_iters)}),
                                  0);
        }
        // The session runs one turn at a time, so the run is parked instead of starting its
        // evaluation beside the busy turn.
        if (turn_busy) {
            if (starting) {
                run.log.push_back("turn busy on start");
                slot_set(ctx, SLOT_PAUSED, run);
                app_push_notice_plain(state, "rsi: turn is busy \xE2\x80\x94 paused until idle", 0);
                return rsi_command(std::move(run), false);
            }
            return rsi_pause_busy(ctx, std::move(run));
        }
        return start_evaluation(ctx, run);
    }
    case RsiReportKind::IterationDone: {
        if (!report.run)
            return EffectNone{};
        RsiRunState run = std::move(*report.run);
        // The result came after the slot left the waiting state. Its line is still shown unless
        // the evaluation failed, but no new turn starts from here.
        if (slot.state != SLOT_WAITING) {
            if (!report.evaluation_failed)
                app_push_notice_plain(state, rsi_iteration_line(ctx, report.iteration, run.best), 0);
            // Nothing holds the slot and the run is not paused, so the run goes back to the ledger
            // with the continuing mark set.
            if (slot.state == SLOT_IDLE && run.paused == 0)
                return rsi_command(std::move(run), true);
            if (slot.state == SLOT_PAUSED) {
                const bool paused = run.paused != 0;
                // The ledger keeps why the person's key paused it.
                if (!paused && slot.run && !slot.run->reason.empty())
                    run.reason = slot.run->reason;
                // Replaces slot.run with the run that includes the finished iteration, so the old
                // reason has to be read before this call. The ledger is told only if the run did
                // not come back paused already.
                slot_set(ctx, SLOT_PAUSED, run);
                if (!paused)
                    return rsi_command(std::move(run), false);
            }
            return EffectNone{};
        }
        // A failed evaluation starts no further turn. After the last iteration the slot is freed;
        // otherwise the run stays in it as paused. No command goes to the ledger in either case.
        if (report.evaluation_failed) {
            app_push_notice_plain(state, notice_text("rsi evaluation failed: {}", {report.message}), 0);
            if (report.last_iteration)
                slot_set(ctx, SLOT_IDLE);
            else
                slot_set(ctx, SLOT_PAUSED, std::move(run));
            return EffectNone{};
        }
        app_push_notice_plain(state, rsi_iteration_line(ctx, report.iteration, run.best), 0);
        // The report's own closing message wins over the summary hook; with neither, the
        // iteration's line above is the last word. The summary reads the run, so it comes before
        // the slot is freed.
        if (report.last_iteration) {
            AppHooks& hooks = app_hooks(ctx);
            if (!report.message.empty())
                app_push_notice_plain(state, report.message, 0);
            else if (hooks.rsi_run_summary_line)
                app_push_notice_plain(state, hooks.rsi_run_summary_line(run), 0);
            slot_set(ctx, SLOT_IDLE);
            return EffectNone{};
        }
        // The next iteration's turn, unless a turn of the person's holds the session.
        if (turn_busy)
            return rsi_pause_busy(ctx, std::move(run));
        return start_evaluation(ctx, run);
    }
    case RsiReportKind::Restored: {
        // Something the person began meanwhile keeps the slot.
        if (!report.run || slot.state != SLOT_IDLE)
            return EffectNone{};
        RsiRunState run = std::move(*report.run);
        // The line is built before the run is moved into the slot, since its name and counts are
        // gone afterwards.
        const std::string line = notice_text(
            "rsi: restored paused run {} ({}/{} iters, best {}) \xE2\x80\x94 `/rsi resume` to continue",
            {run.name, std::to_string(run.iterations), std::to_string(run.max_iters), metric_text(ctx, run.best)});
        slot_set(ctx, SLOT_PAUSED, std::move(run));
        app_push_notice_plain(state, line, 0);
        return EffectNone{};
    }
    case RsiReportKind::Message:
        if (report.failure && slot.state == SLOT_PLANNING)
            slot_set(ctx, SLOT_IDLE); // the audit did not run
        // A failure wins over a message. With neither there is nothing to show, so the redraw is
        // called off.
        if (report.failure)
            app_push_error_notice(state, *report.failure);
        else if (!report.message.empty())
            app_push_notice_plain(state, report.message, 0);
        else
            ctx.redraw_needed = false;
        return EffectNone{};
    case RsiReportKind::ReportText: {
        // The flag chooses the place: set, the text goes out as a notice; otherwise it opens in
        // the report viewer.
        if (report.flag) {
            app_push_notice(state, report.message, NoticeStyle{}, 0);
            return EffectNone{};
        }
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.sheet_open)
            hooks.sheet_open(state, SHEET_KIND_RSI_REPORT, report.message);
        else
            hook_missing(state, "the report viewer");
        state.context_sheet_live = false;
        return EffectNone{};
    }
    case RsiReportKind::Undo: {
        if (report.failure) {
            app_push_notice_plain(state, notice_text("rsi undo: {}", {*report.failure}), 0);
            return EffectNone{};
        }
        // The run in the slot takes the restored metric as its best only when the report is
        // flagged and has a metric. Without a metric the old best stays.
        if (report.flag && report.iteration.metric && slot.run && slot.state >= SLOT_EVALUATING)
            slot.run->best = report.iteration.metric;
        app_push_notice_plain(state,
                              notice_text("rsi undo: restored {} (metric {}, {})",
                                          {report.run_name, metric_text(ctx, report.iteration.metric),
                                           report.iteration.outcome}),
                              0);
        return EffectNone{};
    }
    case RsiReportKind::Failure:
        app_push_notice_plain(state, notice_text("rsi: {}", {report.message}), 0);
        return EffectNone{};
    }
    return EffectNone{};
}

} // namespace quarnel::app

namespace quarnel::app {

// Records how the evaluation's turn ended. It must be called while turn_running still holds the
// closing turn's value, because 2 there means stopped. The turn counts as answered only if it
// neither failed nor was stopped. Clearing turn_out first makes a second call do nothing.
void rsi_turn_closing(AppState& state, bool failed)
{
    RsiSlot& slot = state.rsi_slot;
    if (!slot.turn_out)
        return;
    slot.turn_out = false;
    slot.turn_stopped = state.turn_running == 2;
    slot.turn_answered = !failed && !slot.turn_stopped;
}

} // namespace quarnel::app

namespace quarnel::app {

// Works out the status text and the live phase row from the slot alone, so it can be called again
// at any time without changing the run.
void rsi_labels_refresh(AppState& state)
{
    const RsiSlot& slot = state.rsi_slot;
    // Gives "-" both without a run and for a run that has no best yet.
    const auto best = [&slot] {
        return slot.run && slot.run->best ? agent::format_metric_value(*slot.run->best) : std::string("-");
    };
    std::string status;
    switch (slot.state) {
    case 1: status = state::translate_ui_text("rsi auditing\xE2\x80\xA6"); break;
    case 2: status = state::translate_ui_text("rsi drafting\xE2\x80\xA6"); break;
    case 3: status = state::translate_ui_text("rsi plan"); break;
    case 4: status = state::translate_ui_text("rsi baseline\xE2\x80\xA6"); break;
    // Without a run there are no counts to show, and the status stays empty.
    case 5:
        if (slot.run)
            status = state::translate_filled("rsi {}/{} \xC2\xB7 best {}", {std::to_string(slot.run->iterations),
                                                                            std::to_string(slot.run->max_iters), best()});
        break;
    case 6: status = state::translate_ui_text("rsi eval\xE2\x80\xA6"); break;
    case 7: status = state::translate_filled("rsi paused \xC2\xB7 best {}", {best()}); break;
    default: break;
    }
    state.status.rsi_text = std::move(status);
    // Auditing, the baseline and an evaluation run in the worker: their row shows they are alive.
    RsiPhaseStatus& phase = state.live.rsi_phase;
    const uint32_t kind = slot.state == 1 || slot.state == 4 || slot.state == 6 ? slot.state : 0;
    // The clock starts again only when the kind changes: going from 4 to 6 restarts it, while a
    // second refresh in 6 keeps the time already running. The comparison therefore has to come
    // before the kind is stored.
    if (kind != phase.kind)
        phase.started = kind != 0 ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
    phase.kind = kind;
    // The iterations field counts finished ones, so with 2 done the row names iteration 3.
    phase.text = kind == 6 && slot.run ? state::translate_filled("rsi \xC2\xB7 evaluating iter #{}\xE2\x80\xA6",
                                                                 {std::to_string(slot.run->iterations + 1)})
                                       : std::string();
    // An audit names no task under its row; the measuring rows name the run's, on one line.
    phase.detail = kind == 0 || kind == 1 ? std::string() : rsi_detail_text(slot.run ? slot.run->plan_summary : slot.task);
}

// Joins the words with single spaces, which also puts a text of several lines on one. The length
// is checked before a word is added: at 95 bytes a six-byte word still goes in, giving 102, and
// the next one ends the loop.
std::string rsi_detail_text(std::string_view text)
{
    // Whole words: the one that takes the line past 95 bytes is the last.
    constexpr size_t MOST = 95;
    std::string detail;
    for (std::string_view word : text::split_unicode_words(text)) {
        if (detail.size() > MOST)
            break;
        if (!detail.empty())
            detail += ' ';
        detail += word;
    }
    return detail;
}

} // namespace quarnel::app
