// keys/commands/linear_run.cpp: the autopilot's queue driven from the Linear thread's answers and
// the goal's end.
#include "keys/commands/linear_run.h"

#include "app/linear_board.h"
#include "app/notices.h"
#include "app/sheet_state.h"
#include "keys/commands/goal_slot.h"
#include "keys/slash_dispatch.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "text/ascii.h"
#include "text/join.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/linear/auto_worker.h"
#include "tools/linear/autopilot.h"
#include "tools/linear/records.h"
#include "transcript/sheet_content.h"
#include "app/linear_board_state.h"
#include "app/linear_run_state.h"

namespace quarnel::keys {

namespace {

namespace linear = tools::linear;
using app::AutopilotAwait;

// Moves the autopilot through its issues, one answer at a time, and keeps the consent for
// automatic Linear updates; both live in LinearRunState. A plan builds the queue, and start_next
// sends a begin request. The begun answer sets the issue's goal, the goal's end sends a report,
// and the report's result records the issue and starts the next, until run_end clears the run.
// `awaiting` follows as Begin, Goal, Outcome, and an answer that does not fit it is dropped or
// only shown. A consent covers one issue and one goal and carries a generation number, by which
// late updates are told from current ones.
void run_end(app::AppState& state, std::string_view notice)
{
    app::LinearRunState& run = *state.linear_run;
    // Taken before the reset below, which destroys the entries it reads. Without a run it stays
    // empty and the second notice is left out.
    const std::string status = run.autopilot ? linear::autopilot_status_text(run.autopilot->entries) : std::string();
    run.autopilot.reset();
    run.awaiting = AutopilotAwait::None;
    run.expected_description.reset();
    app::app_push_notice_plain(state, state::translate_ui_text(notice));
    if (!status.empty())
        app::app_push_notice_plain(state, status);
}

// The next ready issue begins, or the run is over.
void start_next(app::AppState& state, const LinearSend& send)
{
    app::LinearRunState& run = *state.linear_run;
    if (!run.autopilot)
        return;
    // No request means that nothing further can begin, which ends the run. When there is one,
    // `current` must name the entry it is for, since it is dereferenced without a test below.
    if (std::optional<std::string> request = linear::autopilot_start_next(*run.autopilot)) {
        if (run.attached_issue != run.autopilot->entries[*run.autopilot->current].issue.identifier)
            tui_cancel_pending_requests(state);
        // Overwritten only after the comparison above, which needs the old value. If ENG-1 was
        // attached and ENG-2 comes next, the consent given for ENG-1 is revoked first.
        run.attached_issue = run.autopilot->entries[*run.autopilot->current].issue.identifier;
        // Set before sending, because a begun answer is dropped unless the run awaits Begin.
        run.awaiting = AutopilotAwait::Begin;
        send(std::move(*request));
        return;
    }
    run_end(state, "\xE2\x97\x87 Linear autopilot finished.");
}

// Needs a running autopilot, which callers check first. Issues that depend on the failed one are
// skipped and named in a notice, then the queue goes on with what is left, or ends.
void fail_current(app::AppState& state, std::string reason, const LinearSend& send)
{
    app::LinearRunState& run = *state.linear_run;
    if (std::optional<linear::AutopilotFailed> failed = linear::autopilot_fail_current(*run.autopilot, std::move(reason));
        failed && !failed->skipped.empty())
        app::app_push_notice_plain(
            state, state::translate_filled("\xE2\x97\x87 Autopilot skipped blocked dependents: {}", {text::join_texts(failed->skipped, ", ")}));
    run.awaiting = AutopilotAwait::None;
    start_next(state, send);
}

} // namespace

namespace {

// Raised by compare-and-swap, never past the maximum; none there.
std::optional<uint64_t> counter_raise(std::atomic<uint64_t>& counter)
{
    // A failed exchange reloads `seen`, so the maximum is tested again on each round. The result
    // is the new value: a counter at 0 gives 1, and 0 is never handed out.
    uint64_t seen = counter.load();
    do {
        if (seen == UINT64_MAX)
            return std::nullopt;
    } while (!counter.compare_exchange_weak(seen, seen + 1));
    return seen + 1;
}

std::atomic<uint64_t> consent_names{0};
// A number is used for one consent only, so an update sent under an earlier consent cannot pass
// for one sent under the present consent, even for the same issue.
std::atomic<uint64_t> consent_generations{0};

// The intent of the consent as the session worker reads it.
KeyOutcome auto_intent_outcome(const app::LinearAutoConsent& consent, bool completion)
{
    linear::LinearAutoIntent intent;
    intent.kind = completion ? linear::LinearAutoKind::Completion : linear::LinearAutoKind::Start;
    intent.issue = consent.issue;
    intent.session = consent.session;
    intent.consented_session = consent.session;
    intent.consented_issue = consent.issue;
    KeyOutcome out = outcome(OUTCOME_EXTENSION_COMMAND);
    // The order matters: linear_auto_completion_due takes the intent out of texts[1].
    out.texts = {"/linear auto", linear::linear_auto_intent_text(intent)};
    out.numbers = {int64_t(consent.generation)};
    return out;
}

} // namespace

// The one place where a consent is withdrawn, whether by command, by a changed issue or goal, or
// by a failed update. pending_completion is left alone, so that linear_auto_update_apply still
// recognises the answer to a completion already handed out. The attached issue and the consent
// name also stay, so consent can be given again.
void tui_cancel_pending_requests(app::AppState& state)
{
    app::LinearRunState& run = *state.linear_run;
    // The start's flag only: a completion already queued has its own and still goes.
    if (run.pending_start && run.pending_start->cancel)
        run.pending_start->cancel->store(true);
    run.pending_start.reset();
    run.consent.reset();
    run.consent_goal.reset();
    run.started_generation.reset();
    run.completion_sent = false;
}

// Remembers under which consent the turn began, or that there was none. linear_auto_completion_due
// compares this with the standing consent, so it must be called at the start of each turn.
void linear_auto_turn_started(app::AppState& state)
{
    app::LinearRunState& run = *state.linear_run;
    run.started_generation = run.consent ? std::optional<uint64_t>(run.consent->generation) : std::nullopt;
}

// Each refusal comes before a consent is stored, so a failed attempt leaves none behind. On
// success the outcome carries the start intent to the session worker, while the consent and its
// pending start are kept here.
KeyOutcome linear_auto_on(app::AppState& state)
{
    app::LinearRunState& run = *state.linear_run;
    if (!state::data_dir_from_env(state::ProcessEnv{}))
        return slash_reply(state, state::translate_ui_text("Linear auto is unavailable in this session; no consent was recorded."));
    if (run.consent)
        return slash_reply(state, state::translate_ui_text("Linear auto is already enabled for this issue."));
    if (!run.attached_issue)
        return slash_reply(state, state::translate_ui_text("Linear auto needs an attached issue."));
    // Made once and then reused by later consents, for example "tui-1".
    if (!run.consent_name) {
        const std::optional<uint64_t> n = counter_raise(consent_names);
        if (!n)
            return slash_reply(state, state::translate_ui_text("Linear auto consent is unavailable."));
        run.consent_name = "tui-" + std::to_string(*n);
    }
    if (run.pending_start && run.pending_start->cancel)
        run.pending_start->cancel->store(true);
    run.pending_start.reset();
    const std::string& attached = *run.attached_issue;
    // The attached text must be the bare issue reference and nothing more, apart from letter case.
    // "eng-12" can pass, and the parsed form is what gets stored. A number that begins with 0, as
    // in "ENG-012", is refused, and so is a reference without a dash.
    const std::optional<std::string> parsed = linear::linear_parse_issue_ref(attached);
    const size_t dash = parsed ? parsed->find('-') : std::string::npos;
    const bool grantable = parsed && parsed->size() == attached.size() && text::ascii_equal_nocase(*parsed, attached)
        && dash != std::string::npos && !(dash + 1 < parsed->size() && (*parsed)[dash + 1] == '0')
        && !text::trim_unicode_white_space(*run.consent_name).empty() && consent_generations.load() < UINT64_MAX;
    if (!grantable) {
        tui_cancel_pending_requests(state);
        return slash_reply(state, state::translate_ui_text("Linear auto cannot grant consent for this issue."));
    }
    app::LinearAutoConsent consent;
    consent.session = *run.consent_name;
    consent.issue = *parsed;
    // Dereferenced without a test because `grantable` has required that the counter is still below
    // its maximum.
    consent.generation = *counter_raise(consent_generations);
    consent.cancel = linear::linear_auto_cancel_flag(consent.generation, linear::LinearAutoKind::Start);
    run.pending_start = consent;
    run.consent = consent;
    // Without an active goal this stays empty, and linear_auto_consent_check ties the consent to
    // the first goal it sees later.
    run.consent_goal = state.goal_state.active ? std::optional<std::string>(state.goal_state.active->text) : std::nullopt;
    run.completion_sent = false;
    app::app_push_notice_plain(state, state::translate_ui_text("Linear auto enabled for this issue and session; start "
                                                               "queued. Completion requires a verified goal."));
    return auto_intent_outcome(consent, false);
}

// Compares the consent with the state as it is now and revokes it when it no longer fits. It may
// clear `consent`, so callers must test that again afterwards.
void linear_auto_consent_check(app::AppState& state)
{
    app::LinearRunState& run = *state.linear_run;
    if (!run.consent)
        return;
    // The cycle sets and resets goals by itself: a consent the person gave for one goal cannot
    // follow it.
    if (state.cycle_state.phase != app::ULTRA_OFF) {
        tui_cancel_pending_requests(state);
        app::app_push_notice_translated(state, "Linear auto revoked: automatic goal cycling cannot retain this consent.");
        return;
    }
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    // Consent given before there was a goal: the first one found is adopted, and from then on a
    // change of goal revokes it.
    if (!run.consent_goal) {
        if (goal)
            run.consent_goal = goal->text;
        return;
    }
    // Goals are compared by their text. A goal that is gone counts as changed just as a different
    // one does.
    if (goal && goal->text == *run.consent_goal)
        return;
    tui_cancel_pending_requests(state);
    app::app_push_notice_translated(state, "Linear auto revoked because the goal changed.");
}

void linear_auto_update_apply(app::AppState& state, const session::AppEventLinearAutoUpdate& update)
{
    const std::optional<app::LinearAutoConsent>& consent = state.linear_run->consent;
    const std::optional<app::LinearAutoConsent>& completion = state.linear_run->pending_completion;
    // An update sent under a consent that is no longer the standing one, and that is not the
    // completion still awaited, changes nothing: the person is only told to look at the issue.
    const std::optional<uint64_t> sent_under = update.generation ? update.generation : update.failed_generation;
    // With consent 5 standing and completion 4 awaited, an update from 4 is still shown in full,
    // while one from 3 gets only the short notice. An update without any generation skips this
    // test and is shown as it is.
    const bool standing = consent && sent_under && consent->generation == *sent_under;
    const bool awaited = completion && sent_under && completion->generation == *sent_under;
    if (sent_under && !standing && !awaited) {
        app::app_push_notice_plain(
            state, update.unknown
                       ? state::translate_filled("An earlier Linear auto update for {} has an unknown outcome; check it "
                                                 "before retrying.",
                                                 {text::text_without_unsafe(update.issue)})
                       : std::string(state::translate_ui_text("An earlier Linear auto update finished after consent "
                                                              "changed; check that issue if needed.")));
        return;
    }
    // Only a failure under the standing consent stops automatic updates. A failed completion from
    // an older consent is reported, but leaves the newer consent in force.
    if (!update.failed_generation || !standing) {
        app::app_push_notice_plain(state, update.text);
        return;
    }
    tui_cancel_pending_requests(state);
    if (update.reason.empty())
        app::app_push_error_notice(state, update.text);
    else
        app::app_push_error_notice(
            state, state::translate_filled("Linear auto update was not confirmed; automatic updates stopped: {}",
                                           {update.reason}));
}

// Gives the same answer when no consent was standing. A completion already handed over is not
// called back, which is why the reply warns of a write that may still finish.
KeyOutcome linear_auto_off(app::AppState& state)
{
    tui_cancel_pending_requests(state);
    return slash_reply(state,
                       state::translate_ui_text("Linear auto consent revoked; an already sent write may still finish."));
}

// Gives the consent's generation and the intent text at most once per consent, and nothing when no
// completion is due.
std::optional<std::pair<uint64_t, std::string>> linear_auto_completion_due(app::AppState& state)
{
    app::LinearRunState& run = *state.linear_run;
    if (!run.consent || run.completion_sent)
        return std::nullopt;
    // Run first because the goal may have changed during the turn. A turn that began without
    // consent has no started generation, which differs from every real one, so it yields nothing.
    linear_auto_consent_check(state);
    // A turn begun before this consent, or under one since revoked, did not work under it.
    if (!run.consent || run.started_generation != run.consent->generation)
        return std::nullopt;
    run.completion_sent = true;
    // A copy kept apart from `consent`, so the answer is still recognised if the consent is
    // revoked in the meantime.
    run.pending_completion = run.consent;
    KeyOutcome out = auto_intent_outcome(*run.consent, true);
    return std::pair{run.consent->generation, std::move(out.texts[1])};
}

bool linear_run_active(const app::AppState& state) { return state.linear_run->autopilot.has_value(); }

// Stop and status are answered here, in any letter case, and come before the test for a running
// autopilot, so both work during a run. Everything else goes to the Linear thread, and its answer
// returns through linear_autopilot_apply.
KeyOutcome linear_command(app::AppState& state, std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    if (text::ascii_equal_nocase(trimmed, "run stop"))
        return linear_run_stop(state);
    if (text::ascii_equal_nocase(trimmed, "run status"))
        return linear_run_status(state);
    // One run at a time: a second would switch branches under the first one's goal.
    if (text::split_first_unicode_word(trimmed).word == "run" && linear_run_active(state))
        return slash_reply(state, state::translate_ui_text("Linear autopilot is running already: /linear run stop first"));
    // The session's Linear thread answers; "/linear" (with its slash) marks it apart from an
    // extension's command of the same name.
    KeyOutcome out = outcome(OUTCOME_EXTENSION_COMMAND);
    out.texts = {"/linear", std::string(trimmed)};
    return out;
}

namespace {

// The board left for an issue's details comes back when the answer is no details sheet.
void board_back_from_details(app::AppState& state)
{
    app::LinearBoard& board = *state.linear_board;
    // The answer may have opened the details sheet already; the board then stays closed behind it.
    const bool details_shown = state.sheet_view.open && state.sheet_view.kind == app::SHEET_VIEW_KIND_LINEAR_ISSUE;
    if (board.detail && !details_shown) {
        board.detail = false;
        board.open = true;
    }
}

void autopilot_apply(app::AppState& state, session::AppEventLinearAutopilot&& event, const LinearSend& send,
                     const LinearSend& note)
{
    app::LinearRunState& run = *state.linear_run;
    // An event without a reply is an error. It fails the current issue only while the run awaits a
    // begin or a report. During Goal the work is with the model, so an error from some other
    // `/linear` command must not end the issue.
    if (!event.reply) {
        app::app_push_error_notice(state, state::translate_ui_text(event.text));
        board_back_from_details(state);
        if (run.autopilot && (run.awaiting == AutopilotAwait::Begin || run.awaiting == AutopilotAwait::Outcome))
            fail_current(state, event.text, send);
        return;
    }
    const linear::AutopilotReply& reply = event.reply->reply;
    if (const auto* plan = std::get_if<linear::AutopilotPlan>(&reply)) {
        Result<linear::Autopilot> built = linear::autopilot_queue_build(*plan);
        if (!built) {
            app::app_push_error_notice(state, state::translate_ui_text(built.error().message()));
            return;
        }
        // One run at a time: a plan that comes while another runs waits for no one.
        if (run.autopilot) {
            app::app_push_error_notice(
                state, state::translate_ui_text("Linear autopilot is running already: /linear run stop first"));
            return;
        }
        run.autopilot = std::move(*built);
        run.awaiting = AutopilotAwait::None;
        app::app_push_notice_plain(state, state::translate_filled("\xE2\x97\x87 Linear autopilot queued {} issue(s).",
                                                                  {std::to_string(run.autopilot->entries.size())}));
        start_next(state, send);
        return;
    }
    if (const auto* begun = std::get_if<linear::AutopilotBegun>(&reply)) {
        // A begun answer that arrives after the run was stopped is dropped; otherwise it would set
        // a goal that no run is waiting for.
        if (!run.autopilot || run.awaiting != AutopilotAwait::Begin)
            return;
        if (run.attached_issue != begun->identifier)
            tui_cancel_pending_requests(state);
        run.attached_issue = begun->identifier;
        // Kept until the goal ends, when goal_outcome_request passes it on with the report.
        run.expected_description = begun->description;
        app::app_push_notice_plain(state, begun->notice.empty()
                                              ? state::translate_filled("\xE2\x97\x87 Autopilot started on {} (from {}).",
                                                                        {begun->branch, begun->base})
                                              : begun->notice);
        // The goal from the issue (its text never read for options), settled by proof as
        // `/prove` sets one: the turn's answer must show the issue done with evidence the harness
        // runs itself. The session's permission mode stays as it is. The run waits on it from
        // here: the goal it replaces was not the issue's.
        (void)goal_command_set_verbatim(state, begun->goal_text, true);
        run.awaiting = AutopilotAwait::Goal;
        return;
    }
    if (const auto* step = std::get_if<linear::AutopilotStepResult>(&reply)) {
        if (step->done)
            app::app_push_notice_plain(state, step->notice);
        else
            app::app_push_error_notice(state, step->notice);
        // The run may have been stopped while the report was under way. Its notice has been shown
        // by now, but there is no queue left to record it in.
        if (!run.autopilot) {
            run.awaiting = AutopilotAwait::None;
            return;
        }
        if (step->done) {
            // Recorded before start_next, which chooses from the queue as it then stands.
            linear::autopilot_record_done(*run.autopilot, *step);
            run.awaiting = AutopilotAwait::None;
            start_next(state, send);
            return;
        }
        fail_current(state, step->notice, send);
        return;
    }
    if (const auto* roadmap = std::get_if<linear::LinearRoadmapPreview>(&reply)) {
        // The plan for review on the board; what a confirmation applies is exactly this plan.
        app::linear_board_open_preview(state, roadmap->title, roadmap->preview, roadmap->plan_json);
        return;
    }
    if (const auto* list = std::get_if<linear::LinearIssueList>(&reply)) {
        // The view number is capped at 3 before the cast, so a larger one, say 7, opens view 3.
        app::linear_board_open(state, app::LinearBoardView(std::min<uint8_t>(list->view, 3)), list->list.title,
                               list->list.issues, list->list.empty_text);
        return;
    }
    if (const auto* message = std::get_if<linear::LinearMessage>(&reply)) {
        app::app_push_notice_plain(state, message->text);
        board_back_from_details(state);
        return;
    }
    if (const auto* text = std::get_if<linear::LinearSheetText>(&reply)) {
        transcript::sheet_open(state.sheet_view, app::SheetKind::Linear,
                               state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Linear)), text->text);
        return;
    }
    if (const auto* take = std::get_if<linear::LinearTake>(&reply)) {
        if (run.attached_issue != take->identifier)
            tui_cancel_pending_requests(state);
        run.attached_issue = take->identifier;
        app::app_push_notice_plain(state, take->message);
        // The callback may be empty, and it is called only when there is a note to pass on.
        if (note && !take->note.empty())
            note("<note from=\"quarnel\" about=\"linear\">" + take->note + "\n</note>");
        return;
    }
    // Unlike a failed step, a halt ends the whole run. The current issue is marked failed first,
    // so that the status text run_end shows includes it. fail_current would not do here, as it
    // goes on to the next issue.
    if (const auto* halt = std::get_if<linear::AutopilotHalt>(&reply)) {
        app::app_push_error_notice(state, halt->text);
        if (run.autopilot) {
            (void)linear::autopilot_fail_current(*run.autopilot, halt->text);
            run_end(state, "\xE2\x97\x87 Linear autopilot stopped.");
        }
    }
}

void panel_label_refresh(app::AppState& state)
{
    app::LinearRunState& run = *state.linear_run;
    run.panel_label = linear::autopilot_panel_label(run.autopilot ? &*run.autopilot : nullptr, run.attached_issue);
}

} // namespace

void linear_autopilot_apply(app::AppState& state, session::AppEventLinearAutopilot&& event, const LinearSend& send,
                            const LinearSend& note)
{
    // The work sits in a function of its own because it returns early in many places; this way the
    // label is renewed after each event, whichever branch it took.
    autopilot_apply(state, std::move(event), send, note);
    panel_label_refresh(state);
}

namespace {

// The report of the issue whose goal ended; none unless the run waits on that goal. Once made,
// the run waits on the report, so no later goal is taken for the issue's.
std::optional<std::string> goal_outcome_request(app::AppState& state, bool met, std::string_view closing)
{
    app::LinearRunState& run = *state.linear_run;
    if (!run.autopilot || run.awaiting != AutopilotAwait::Goal)
        return std::nullopt;
    std::optional<std::string> request =
        linear::autopilot_outcome_request(*run.autopilot, met, closing, run.expected_description);
    // Without a request the run keeps waiting on the goal. With one it moves on, so a second call
    // for the same goal gives nothing.
    if (request)
        run.awaiting = AutopilotAwait::Outcome;
    return request;
}

} // namespace

void linear_autopilot_goal_ended(app::AppState& state, bool met, const std::string& closing, const LinearSend& send)
{
    if (std::optional<std::string> request = goal_outcome_request(state, met, closing))
        send(std::move(*request));
}

// Counts as not met, with `why` as the closing words. There is no send callback here, so the
// request is queued in `outgoing`.
void linear_autopilot_goal_dropped(app::AppState& state, std::string_view why)
{
    if (std::optional<std::string> request = goal_outcome_request(state, false, why))
        state.linear_run->outgoing.push_back(std::move(*request));
}

// Ends the run and its queue but leaves the active goal as it is. The label is renewed here
// because this path does not pass through linear_autopilot_apply.
KeyOutcome linear_run_stop(app::AppState& state)
{
    if (!state.linear_run->autopilot)
        return slash_reply(state, state::translate_ui_text("Linear autopilot is not running."));
    run_end(state, "\xE2\x97\x87 Linear autopilot stopped.");
    panel_label_refresh(state);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome linear_run_status(app::AppState& state)
{
    if (!state.linear_run->autopilot)
        return slash_reply(state, state::translate_ui_text("Linear autopilot is not running."));
    transcript::sheet_open(state.sheet_view, app::SheetKind::Linear,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Linear)),
                           tools::linear::autopilot_status_text(state.linear_run->autopilot->entries));
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
