// keys/commands/rsi_command.cpp: `/rsi`'s sub-commands and the plan prompt of a task.
#include "keys/commands/rsi_command.h"

#include <atomic>
#include <memory>
#include <system_error>

#include "agent/ratchet/rsi_plan.h"
#include "agent/ratchet/rsi_views.h"
#include "app/apply_event.h"
#include "app/frame_state.h"
#include "app/goal_view.h"
#include "app/limits/live_usage.h"
#include "app/notices.h"
#include "keys/inquiry_state.h"
#include "keys/slash_dispatch.h"
#include "session/current_dir.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

// Two neighbouring phases count as a run under way: RSI_RUNNING while the iteration's turn works,
// and RSI_RUNNING + 1 once `iterated` has handed its result to the worker to be judged.
bool running(uint8_t phase) { return phase == RSI_RUNNING || phase == RSI_RUNNING + 1; }

// The phase and the labels drawn from it change together. Code here that writes `slot.state`
// directly has to call `rsi_labels_refresh` itself, or the labels keep showing the phase before.
void phase_set(app::AppState& state, uint8_t phase)
{
    state.rsi_slot.state = phase;
    app::rsi_labels_refresh(state);
}

// The run stops where it stands, for `/rsi resume`; the worker hears of it from the caller.
void rsi_mark_paused(app::AppState& state, const char* reason)
{
    // `slot.run` must be set, as it is dereferenced unchecked; both callers test it first.
    app::RsiSlot& slot = state.rsi_slot;
    slot.state = RSI_PAUSED;
    // A turn end noted before the pause is dropped, so `rsi_turn_settle` reacts only to one noted
    // after it.
    slot.turn_answered.reset();
    slot.run->paused = 1;
    slot.run->reason = reason;
    app::rsi_labels_refresh(state);
    app::app_push_notice_translated(state, "rsi paused \xE2\x80\x94 /rsi resume");
}

// The directory named in the plan prompt: the frame's, or the process's current one while the
// frame has none.
std::filesystem::path project_dir(const app::AppState& state)
{
    if (!state.frame->working_dir.empty())
        return state.frame->working_dir;
    return session::current_dir_or_dot();
}

// A job of the ratchet's run for the session worker.
KeyOutcome rsi_job(session::RsiStatusJob job)
{
    KeyOutcome out = KeyOutcome::of(app::UiActionKind::RsiCommand);
    app::RsiCommandData data;
    data.status = std::move(job);
    out.rsi = std::move(data);
    return out;
}

// The run is named by its id, so the job stays valid after the slot drops the run. `text` has two
// uses: the reason for Pause and Stop, the hypothesis for Evaluate.
session::RsiStatusJob run_job(session::RsiStatusAction action, const session::RsiRunState& run, std::string_view reason)
{
    session::RsiStatusJob job;
    job.action = action;
    job.run_id = run.name;
    job.text = std::string(reason);
    job.resumed_ms = run.resumed_ms;
    return job;
}

// The flag the worker's measuring watches, shared with the job that starts it.
std::shared_ptr<std::atomic<bool>> fresh_cancel(app::AppState& state)
{
    // Each job gets a flag of its own. Reusing the old one would let an earlier cancel, still
    // stored as true, stop the new job at once.
    state.rsi_slot.cancel = std::make_shared<std::atomic<bool>>(false);
    return state.rsi_slot.cancel;
}

// The flag is raised before the slot lets go of it. A job that shares it keeps it alive and still
// sees true, while the slot is ready for the next flag.
void cancel_measuring(app::RsiSlot& slot)
{
    if (slot.cancel)
        slot.cancel->store(true);
    slot.cancel.reset();
}

// Back to idle. The cancel flag is dropped here without being raised, so a caller that wants the
// work stopped calls `cancel_measuring` first. The task and its refinements stay; `draft_turn`
// sets them anew for a new task.
void slot_reset(app::AppState& state)
{
    app::RsiSlot& slot = state.rsi_slot;
    slot.cancel.reset();
    slot.state = RSI_NONE;
    slot.plan.reset();
    slot.options.reset();
    slot.run.reset();
    slot.turn_out = false;
    slot.turn_answered.reset();
    app::rsi_labels_refresh(state);
}

// Ends whatever phase the slot is in. The worker gets a Stop job only when a run was running or
// paused; the other phases end with the raised flag and the cleared slot.
KeyOutcome rsi_stop(app::AppState& state)
{
    const uint8_t phase = state.rsi_slot.state;
    if (phase == RSI_NONE)
        return slash_reply(state, "rsi: nothing is running");
    // Phase and run are taken out before `slot_reset` wipes them, since the Stop job below needs
    // the run's id.
    std::optional<session::RsiRunState> run = std::move(state.rsi_slot.run);
    cancel_measuring(state.rsi_slot);
    slot_reset(state);
    // A plan card still open is taken down and its result dropped, because the options it would
    // start are gone.
    if (state.inquiry && state.inquiry->mode == app::InquiryMode::RsiPlan)
        (void)inquiry_take(state);
    app::app_push_notice_translated(state, "rsi stopped");
    if ((running(phase) || phase == RSI_PAUSED) && run)
        return rsi_job(run_job(session::RsiStatusAction::Stop, *run, "stopped by user"));
    return outcome(OUTCOME_REDRAW);
}

// Only a running ratchet can be paused. The slot is parked first and the worker told after; the
// run stays in the slot, so `/rsi resume` can name it.
KeyOutcome rsi_pause(app::AppState& state)
{
    const uint8_t phase = state.rsi_slot.state;
    if (phase == RSI_PAUSED)
        return slash_reply(state, "rsi: already paused \xE2\x80\x94 `/rsi resume` continues");
    if (!running(phase) || !state.rsi_slot.run)
        return slash_reply(state, "rsi: no running ratchet to pause");
    // An iteration turn still running ends as it will; its end no longer evaluates.
    app::RsiSlot& slot = state.rsi_slot;
    slot.turn_out = false;
    rsi_mark_paused(state, "paused by user");
    return rsi_job(run_job(session::RsiStatusAction::Pause, *slot.run, "paused by user"));
}

// Resumes from a paused slot or an idle one. When idle, `run_id` stays empty and the job names no
// run.
KeyOutcome rsi_resume(app::AppState& state)
{
    if (app::goal_running(state))
        return slash_reply(state, "rsi: a goal is running \xE2\x80\x94 `/goal pause` first");
    if (state.turn_running != 0)
        return slash_reply(state, "rsi: wait for the current turn to end before `/rsi resume`");
    const uint8_t phase = state.rsi_slot.state;
    if (phase != RSI_NONE && phase != RSI_PAUSED)
        return slash_reply(state, "rsi: already running");
    session::RsiStatusJob job;
    job.action = session::RsiStatusAction::Resume;
    if (phase == RSI_PAUSED && state.rsi_slot.run)
        job.run_id = state.rsi_slot.run->name;
    // The phase moves on before the worker answers, so a second `/rsi resume` typed meanwhile is
    // refused as already running.
    phase_set(state, RSI_MEASURING);
    return rsi_job(std::move(job));
}

// The question goes to the session worker, which answers from the project's ledger.
KeyOutcome rsi_question(session::RsiStatusJob job)
{
    KeyOutcome out = KeyOutcome::of(app::UiActionKind::RsiCommand);
    app::RsiCommandData data;
    data.status = job;
    out.rsi = std::move(data);
    return out;
}

// With no argument one step is undone; `all` in any letter case undoes all of them; `3` or `+3`
// undoes three. `0` or a word that is no number is refused, and nothing reaches the worker.
KeyOutcome rsi_undo(app::AppState& state, std::string_view argument)
{
    const std::string_view text = text::trim_unicode_white_space(argument);
    // The braces fill the action, `all` and `count` in that order, so the default is one step.
    session::RsiStatusJob job{session::RsiStatusAction::Undo, false, 1};
    if (text.empty())
        return rsi_question(job);
    if (text::ascii_equal_nocase(text, "all")) {
        job.all = true;
        return rsi_question(job);
    }
    const std::optional<uint64_t> count = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!count || *count == 0)
        return slash_reply(state, state::translate_filled("rsi undo: expected step count or `all`, got `{}`", {text}));
    job.count = *count;
    return rsi_question(job);
}

KeyOutcome rsi_status(app::AppState& state)
{
    // These four phases are answered from the slot at once, without a job for the worker.
    switch (state.rsi_slot.state) {
    case RSI_AUDITING:
        return slash_reply(state, "rsi: auditing session journals\xE2\x80\xA6");
    case RSI_DRAFTING:
        return slash_reply(state, "rsi: drafting optimization plan\xE2\x80\xA6");
    case RSI_AWAITING:
        return slash_reply(state, "rsi: plan awaiting confirmation");
    case RSI_MEASURING:
        return slash_reply(state, "rsi: measuring baseline\xE2\x80\xA6");
    default:
        break;
    }
    // Idle, running or paused: the ledger's latest run says where it stands.
    return rsi_question(session::RsiStatusJob{session::RsiStatusAction::Summary, false, 1});
}

// The audit of the session journals, in the worker: its report, then a turn that hands it to the
// model.
KeyOutcome audit_job(app::AppState& state, const agent::RsiAuditWindow& window, std::string focus, bool all_projects)
{
    session::RsiStatusJob job;
    job.action = session::RsiStatusAction::Audit;
    // No value means the whole history; a number limits the audit to that many seconds.
    job.window_secs = window.all ? std::nullopt : std::optional<uint64_t>(window.secs);
    job.window_text = window.text;
    job.all_projects = all_projects;
    job.text = std::move(focus);
    app::RsiSlot& slot = state.rsi_slot;
    // A paused run or a waiting plan gets past `start_refusal` and may still be here. It is
    // dropped, so that a later answer or resume cannot act on it.
    slot.run.reset();
    slot.plan.reset();
    slot.options.reset();
    phase_set(state, RSI_AUDITING);
    return rsi_job(std::move(job));
}

// Declared ahead because `rsi_audit` needs it before its definition further down.
std::optional<std::string> start_refusal(const app::AppState& state);

// Options and focus words may come in any order: `--since 7d slow tests --all-projects` gives the
// window `7d`, the focus "slow tests" and all projects. When `--since` is repeated the last one
// wins. A bad window returns before `audit_job`, so the slot is untouched.
KeyOutcome rsi_audit(app::AppState& state, std::string_view options)
{
    if (const std::optional<std::string> refusal = start_refusal(state))
        return slash_reply(state, *refusal);
    agent::RsiAuditWindow window;
    bool all_projects = false;
    std::string focus;
    const std::vector<std::string_view> words = text::split_unicode_words(options);
    for (size_t i = 0; i < words.size(); ++i) {
        std::optional<std::string_view> since;
        if (words[i] == "--since") {
            if (i + 1 >= words.size())
                return slash_reply(state, "rsi audit: `--since` expects a duration like `7d`, `24h`, or `all`");
            // The value is consumed here, so the loop does not add it to the focus as well.
            since = words[++i];
        } else if (words[i].starts_with("--since=")) {
            // 8 is the length of `--since=`. With nothing after it, the empty text goes to the
            // window parser like any other value.
            since = words[i].substr(8);
        } else if (words[i] == "--all-projects") {
            all_projects = true;
            continue;
        } else {
            // Unknown words, even those that begin with `--`, become focus text, joined by single
            // spaces.
            focus += (focus.empty() ? "" : " ") + std::string(words[i]);
            continue;
        }
        std::optional<agent::RsiAuditWindow> read = agent::audit_parse_window(*since);
        if (!read)
            return slash_reply(state, state::translate_filled(
                                          "rsi audit: invalid duration `{}` (expected e.g. `7d`, `24h`, `30m`, or `all`)",
                                          {*since}));
        window = std::move(*read);
    }
    return audit_job(state, window, std::move(focus), all_projects);
}

// The drafting turn: the plan prompt for the request, the transcript showing "› /rsi TEXT".
KeyOutcome draft_turn(app::AppState& state, std::string_view task, std::string_view request, std::string_view shown)
{
    // The prompt is the model's alone: the transcript shows the command as typed.
    app::TurnJob job;
    job.preface = agent::rsi_plan_prompt(request, project_dir(state));
    job.echo = "\xE2\x80\xBA /rsi " + std::string(shown);
    // The attachments go with this turn. The list is cleared after the move because a moved-from
    // container has no promised content, and a leftover would be sent again.
    job.attachments = std::move(state.attachments);
    state.attachments.clear();
    app::RsiSlot& slot = state.rsi_slot;
    slot.run.reset();
    slot.plan.reset();
    slot.options.reset();
    slot.task = std::string(text::trim_unicode_white_space(task));
    if (request == task)
        slot.refinement.clear(); // a new task starts without the last plan's refinements
    // The last turn's text and end marks are wiped before the new turn starts, so its end is
    // judged by its own result.
    slot.answer.clear();
    slot.turn_answered.reset();
    slot.turn_stopped = false;
    slot.turn_out = true;
    phase_set(state, RSI_DRAFTING);
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    out.job = std::move(job);
    return out;
}

// The reason why no task or audit may start now, or none. Awaiting and paused phases are let
// through: the new work then replaces the waiting plan or the parked run in the slot.
std::optional<std::string> start_refusal(const app::AppState& state)
{
    if (app::goal_running(state))
        return "rsi: a goal is running \xE2\x80\x94 `/goal pause` first";
    // A queued message refuses too, as it is already waiting for the next turn.
    if (state.turn_running != 0 || !state.queued_messages.empty())
        return "rsi: starts between turns \xE2\x80\x94 wait for this turn or press Esc";
    const uint8_t phase = state.rsi_slot.state;
    if (phase == RSI_AUDITING || phase == RSI_MEASURING || running(phase))
        return "rsi: an evaluation or audit is already running \xE2\x80\x94 wait or press Esc";
    return std::nullopt;
}

// Passing the same text as task and request is what tells `draft_turn` that this is a new task, so
// old refinements are cleared.
KeyOutcome rsi_task(app::AppState& state, std::string_view task)
{
    if (const std::optional<std::string> refusal = start_refusal(state))
        return slash_reply(state, *refusal);
    return draft_turn(state, task, task, task);
}

// The card of a drafted ratchet plan: its lines, the items of its limits that were not read, and
// the commands Start runs (through the permission gate), word for word.
void plan_card_open(app::AppState& state, const agent::RsiPlan& plan, const std::vector<std::string>& not_understood)
{
    // The commands come first: a short window cuts the text's end, and they are what Start runs.
    std::string body(state::translate_ui_text("Proposed RSI plan"));
    const std::vector<std::string> lines = agent::rsi_plan_summary_lines(plan);
    const auto* ratchet = std::get_if<agent::RsiOptions>(&plan);
    const size_t commands = ratchet && ratchet->guard_cmd ? 2 : 1;
    for (size_t i = 2; i < 2 + commands && i < lines.size(); ++i)
        body += "\n" + lines[i];
    for (size_t i = 0; i < lines.size(); ++i)
        if (i < 2 || i >= 2 + commands)
            body += "\n" + lines[i];
    for (const std::string& item : not_understood)
        body += "\n" + state::translate_filled("limit not understood: `{}` (skipped)", {item});
    const bool russian = state::lang_translates_now();
    // Start has to stay the first option: `rsi_plan_apply` tests bit 0 of the choice.
    const std::vector<agent::QuestionOption> options = {
        {russian ? "\xD0\x97\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD0\xB8\xD1\x82\xD1\x8C" : "Start", ""},
        {russian ? "\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0" : "Cancel", ""},
    };
    app::InquiryQuestion question = question_card_open("RSI plan", body, options, false);
    // Text typed into this free field comes back to `rsi_plan_apply` as a refinement and drafts
    // the plan again.
    question.free_label = russian ? "\xD0\xA3\xD1\x82\xD0\xBE\xD1\x87\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C "
                                    "\xD0\xBF\xD0\xBB\xD0\xB0\xD0\xBD"
                                  : "Refine plan";
    question.free_hint = russian ? "\xD0\xB2\xD0\xB2\xD0\xB5\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5 "
                                   "\xD1\x83\xD1\x82\xD0\xBE\xD1\x87\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5"
                                 : "enter a clarification";
    app::Inquiry window;
    // By this mode `rsi_stop` and `rsi_interrupt` recognise the card and take it down.
    window.mode = app::InquiryMode::RsiPlan;
    window.origin = "rsi-plan";
    window.questions.push_back(std::move(question));
    inquiry_install(state, std::move(window));
}

// The drafting turn ended.
KeyOutcome drafted(app::AppState& state, bool answered)
{
    app::RsiSlot& slot = state.rsi_slot;
    // The answer is taken out first, so that each way out below leaves none in the slot.
    const std::string answer = std::move(slot.answer);
    slot.answer.clear();
    if (!answered) {
        slot_reset(state);
        return outcome(OUTCOME_REDRAW);
    }
    std::vector<std::string> not_understood;
    std::optional<agent::RsiPlan> plan = agent::rsi_plan_parse(answer, &not_understood);
    if (!plan) {
        slot_reset(state);
        app::app_push_error_notice(state, state::translate_ui_text("rsi: could not parse RSI_PLAN from the reply"));
        return outcome(OUTCOME_REDRAW);
    }
    // The model may choose an audit instead of a ratchet. It starts at once without a card, with
    // the default window when the plan names none.
    if (const auto* audit = std::get_if<agent::RsiAuditPlan>(&*plan))
        return audit_job(state, audit->window.value_or(agent::RsiAuditWindow{}), audit->task, audit->all_projects);
    std::string summary;
    for (const std::string& line : agent::rsi_plan_summary_lines(*plan))
        summary += (summary.empty() ? "" : "\n") + line;
    // The audit plan has returned above, so the variant must hold the options here; `std::get`
    // throws on any other kind. They wait in the slot until Start moves them into the job.
    slot.options = std::get<agent::RsiOptions>(*plan);
    slot.plan = session::RsiPlan{summary};
    phase_set(state, RSI_AWAITING);
    plan_card_open(state, *plan, not_understood);
    return outcome(OUTCOME_REDRAW);
}

// An iteration turn ended: its hypothesis goes to the worker, which judges what it left; a turn
// that failed or was stopped pauses the run.
KeyOutcome iterated(app::AppState& state, bool answered, bool stopped)
{
    app::RsiSlot& slot = state.rsi_slot;
    const std::string answer = std::move(slot.answer);
    slot.answer.clear();
    // Without a run there is nothing to judge or pause, so the slot goes idle.
    if (!slot.run) {
        slot_reset(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (!answered) {
        const std::string_view reason = stopped ? "interrupted" : "turn failed";
        // The same parking as in `rsi_mark_paused`; the turn's end mark was already taken by
        // `rsi_turn_settle`.
        slot.state = RSI_PAUSED;
        slot.run->paused = 1;
        slot.run->reason = std::string(reason);
        app::rsi_labels_refresh(state);
        app::app_push_notice_translated(state, "rsi paused \xE2\x80\x94 /rsi resume");
        return rsi_job(run_job(session::RsiStatusAction::Pause, *slot.run, reason));
    }
    // From here until the worker answers, `rsi_cancel` can break off the judging and
    // `start_refusal` keeps new work out.
    phase_set(state, RSI_RUNNING + 1);
    // The cost sent along is the growth of the session's cost since the mark, in cents, and 0 when
    // it has not grown, so the subtraction cannot go below zero.
    session::RsiStatusJob job =
        run_job(session::RsiStatusAction::Evaluate, *slot.run, agent::rsi_hypothesis_from_answer(answer));
    // What the iteration's turn cost.
    job.cents = state.session_cost > slot.cost_mark ? (state.session_cost - slot.cost_mark) / app::PICO_PER_CENT : 0;
    job.cancel = fresh_cancel(state);
    return rsi_job(std::move(job));
}

} // namespace

// Takes the end of a turn, once it is noted in `turn_answered`, to the step its phase calls for:
// drafting to the plan card, running to the judging. NotHandled when no end is noted or the phase
// has no use for it.
KeyOutcome rsi_turn_settle(app::AppState& state)
{
    app::RsiSlot& slot = state.rsi_slot;
    if (!slot.turn_answered)
        return outcome(OUTCOME_NOT_HANDLED);
    const bool answered = *slot.turn_answered;
    // Reset before the handlers run, so one end is handled once; a second call finds nothing.
    slot.turn_answered.reset();
    if (slot.state == RSI_DRAFTING)
        return drafted(state, answered);
    if (slot.state == RSI_RUNNING)
        return iterated(state, answered, slot.turn_stopped);
    // In the other phases the text has no reader and would only leak into a later answer.
    slot.answer.clear();
    // The iteration turn an interrupt stopped: the run is parked with the reason it was given.
    if (slot.state == RSI_PAUSED && slot.run)
        return rsi_job(run_job(session::RsiStatusAction::Pause, *slot.run, slot.run->reason));
    return outcome(OUTCOME_NOT_HANDLED);
}

// The card's answer. Typed text comes before the chosen option and drafts again; otherwise Start
// begins the run, and anything else, a closed card included, cancels the plan.
KeyOutcome rsi_plan_apply(app::AppState& state, const app::InquiryOutcome& answer)
{
    app::RsiSlot& slot = state.rsi_slot;
    if (slot.state != RSI_AWAITING || !slot.options) {
        slot_reset(state);
        return outcome(OUTCOME_REDRAW);
    }
    const app::InquiryAnswer* given = answer.answers.empty() ? nullptr : &answer.answers.front();
    const bool submitted = answer.kind == app::InquiryOutcomeKind::Submitted && given;
    const std::string_view typed = given ? text::trim_unicode_white_space(given->text) : std::string_view();
    // Refinements pile up. After "fewer steps" and then "use make", the request is the task
    // followed by "Refinement: fewer steps" and "Refinement: use make", each after a blank line.
    if (submitted && !typed.empty()) {
        // A clarification drafts the plan again, with the task and every refinement so far.
        slot.refinement = slot.refinement.empty() ? std::string(typed)
                                                  : slot.refinement + "\n\nRefinement: " + std::string(typed);
        // A copy, because `draft_turn` assigns `slot.task` while it still reads the task it was
        // given.
        const std::string task = slot.task;
        return draft_turn(state, task, task + "\n\nRefinement: " + slot.refinement, typed);
    }
    // `chosen` is a bit mask: Start is bit 0, value 1; Cancel alone is 2, and 2 & 1 is 0. `given`
    // is not null here, since `submitted` includes that test.
    if (!submitted || (given->chosen & 1u) == 0) {
        slot_reset(state);
        app::app_push_notice_translated(state, "rsi: plan cancelled");
        return outcome(OUTCOME_REDRAW);
    }
    session::RsiStatusJob job;
    job.action = session::RsiStatusAction::Start;
    job.options = std::move(slot.options);
    job.cancel = fresh_cancel(state);
    // A moved-from optional still counts as set, so it is reset by hand; otherwise the slot would
    // seem to hold options.
    slot.options.reset();
    slot.plan.reset();
    phase_set(state, RSI_MEASURING);
    return rsi_job(std::move(job));
}

// True when the interrupt was used up here. An idle or paused slot gives false.
bool rsi_interrupt(app::AppState& state)
{
    app::RsiSlot& slot = state.rsi_slot;
    const uint8_t phase = slot.state;
    // The range relies on the order of the phase values: auditing, drafting, awaiting and
    // measuring lie between these two ends. A new phase value has to respect that.
    if (phase >= RSI_AUDITING && phase <= RSI_MEASURING) {
        // The audit's report or the run's start comes to an idle slot and is dropped there (a run
        // that started anyway is stopped); a drafting turn's end is not read.
        cancel_measuring(slot);
        if (state.inquiry && state.inquiry->mode == app::InquiryMode::RsiPlan)
            (void)inquiry_take(state);
        slot_reset(state);
        app::app_push_notice_translated(state, "rsi cancelled");
        return true;
    }
    if (!running(phase) || !slot.run)
        return false;
    // The worker puts the tree back to the best point and records the step as cancelled; what it
    // reports lands on the paused slot. An iteration turn that runs is parked when it ends.
    cancel_measuring(slot);
    // This function returns no job, so the reason is kept in the run; `rsi_turn_settle` sends it
    // with the Pause job once the stopped turn's end is noted.
    rsi_mark_paused(state, "paused by interrupt");
    return true;
}

// Narrower than `rsi_interrupt`: it acts only while the worker is busy with an audit, a measuring
// or a judging. Drafting, an iteration's turn and a waiting plan give false and are left as they
// are.
bool rsi_cancel(app::AppState& state)
{
    const uint8_t phase = state.rsi_slot.state;
    if (phase != RSI_AUDITING && phase != RSI_MEASURING && phase != RSI_RUNNING + 1)
        return false;
    return rsi_interrupt(state);
}

// The first word picks the sub-command, in lower case only; everything else is a task. `/rsi stop
// now` stops, as words after `stop` are ignored, while `/rsi Stop` and `/rsi stopwatch speed`
// draft a plan. The bare command runs an audit with its defaults.
KeyOutcome slash_rsi(app::AppState& state, std::string_view words)
{
    const std::string_view trimmed = text::trim_unicode_white_space(words);
    if (trimmed.empty())
        return rsi_audit(state, "");
    std::string_view first = trimmed;
    size_t pos = 0;
    // The text is walked by code point, not by byte, so a no-break space also ends the first word.
    // With no white space at all, `first` stays the whole text and `rest` is empty.
    while (pos < trimmed.size()) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            first = trimmed.substr(0, pos);
            break;
        }
        pos += step.length;
    }
    // `rest` still begins with the white space; `rsi_undo` trims it and `rsi_audit` splits it into
    // words.
    const std::string_view rest = trimmed.substr(first.size());
    if (first == "log")
        return rsi_question(session::RsiStatusJob{session::RsiStatusAction::Log, false, 1});
    if (first == "stop")
        return rsi_stop(state);
    if (first == "undo")
        return rsi_undo(state, rest);
    if (first == "pause")
        return rsi_pause(state);
    if (first == "audit")
        return rsi_audit(state, rest);
    if (first == "status")
        return rsi_status(state);
    if (first == "resume")
        return rsi_resume(state);
    // The whole text goes on, first word included, since that word belongs to the task.
    return rsi_task(state, trimmed);
}

} // namespace quarnel::keys
