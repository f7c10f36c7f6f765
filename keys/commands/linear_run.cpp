// keys/commands/linear_run.cpp: the autopilot's queue driven from the Linear thread's answers and
// the goal's end.
#include "keys/commands/linear_run.h"

#include "app/notices.h"
#include "app/sheet_state.h"
#include "keys/commands/goal_slot.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "tools/linear/autopilot.h"
#include "transcript/sheet_content.h"

namespace quarnel::keys {

namespace {

namespace linear = tools::linear;
using app::AutopilotAwait;

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

void run_end(app::AppState& state, std::string_view notice)
{
    app::LinearRunState& run = state.linear_run;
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
    app::LinearRunState& run = state.linear_run;
    if (!run.autopilot)
        return;
    if (std::optional<std::string> request = linear::autopilot_start_next(*run.autopilot)) {
        run.attached_issue = run.autopilot->entries[*run.autopilot->current].issue.identifier;
        run.awaiting = AutopilotAwait::Begin;
        send(std::move(*request));
        return;
    }
    run_end(state, "\xE2\x97\x87 Linear autopilot finished.");
}

void fail_current(app::AppState& state, std::string reason, const LinearSend& send)
{
    app::LinearRunState& run = state.linear_run;
    if (std::optional<linear::AutopilotFailed> failed = linear::autopilot_fail_current(*run.autopilot, std::move(reason));
        failed && !failed->skipped.empty())
        app::app_push_notice_plain(
            state, state::translate_filled("\xE2\x97\x87 Autopilot skipped blocked dependents: {}", {joined(failed->skipped)}));
    run.awaiting = AutopilotAwait::None;
    start_next(state, send);
}

} // namespace

bool linear_run_active(const app::AppState& state) { return state.linear_run.autopilot.has_value(); }

void linear_autopilot_apply(app::AppState& state, session::AppEventLinearAutopilot&& event, const LinearSend& send)
{
    app::LinearRunState& run = state.linear_run;
    if (!event.reply) {
        app::app_push_error_notice(state, state::translate_ui_text(event.text));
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
        if (!run.autopilot || run.awaiting != AutopilotAwait::Begin)
            return;
        run.attached_issue = begun->identifier;
        run.awaiting = AutopilotAwait::Goal;
        run.expected_description = begun->description;
        app::app_push_notice_plain(state, begun->notice.empty()
                                              ? state::translate_filled("\xE2\x97\x87 Autopilot started on {} (from {}).",
                                                                        {begun->branch, begun->base})
                                              : begun->notice);
        // The goal from the issue, as the person's own /goal sets one (its text never read for
        // options); the session's permission mode stays as it is.
        (void)goal_command_set_verbatim(state, begun->goal_text);
        return;
    }
    if (const auto* step = std::get_if<linear::AutopilotStepResult>(&reply)) {
        if (step->done)
            app::app_push_notice_plain(state, step->notice);
        else
            app::app_push_error_notice(state, step->notice);
        if (!run.autopilot) {
            run.awaiting = AutopilotAwait::None;
            return;
        }
        if (step->done) {
            linear::autopilot_record_done(*run.autopilot, *step);
            run.awaiting = AutopilotAwait::None;
            start_next(state, send);
            return;
        }
        fail_current(state, step->notice, send);
        return;
    }
    if (const auto* halt = std::get_if<linear::AutopilotHalt>(&reply)) {
        app::app_push_error_notice(state, halt->text);
        if (run.autopilot) {
            (void)linear::autopilot_fail_current(*run.autopilot, halt->text);
            run_end(state, "\xE2\x97\x87 Linear autopilot stopped.");
        }
    }
}

void linear_autopilot_goal_ended(app::AppState& state, bool met, const std::string& closing, const LinearSend& send)
{
    app::LinearRunState& run = state.linear_run;
    if (!run.autopilot || run.awaiting != AutopilotAwait::Goal)
        return;
    std::optional<std::string> request =
        linear::autopilot_outcome_request(*run.autopilot, met, closing, run.expected_description);
    if (!request)
        return;
    run.awaiting = AutopilotAwait::Outcome;
    send(std::move(*request));
}

KeyOutcome linear_run_stop(app::AppState& state)
{
    if (!state.linear_run.autopilot)
        return slash_reply(state, state::translate_ui_text("Linear autopilot is not running."));
    run_end(state, "\xE2\x97\x87 Linear autopilot stopped.");
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome linear_run_status(app::AppState& state)
{
    if (!state.linear_run.autopilot)
        return slash_reply(state, state::translate_ui_text("Linear autopilot is not running."));
    transcript::sheet_open(state.sheet_view, app::SheetKind::Linear,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Linear)),
                           tools::linear::autopilot_status_text(state.linear_run.autopilot->entries));
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
