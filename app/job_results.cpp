// app/job_results.cpp: the end of a `!` command, a /ship step's result and the points a rewind
// can go back to.
#include "app/apply_event.h"
#include "app/live_items.h"
#include "app/notices.h"
#include "app/shell_bang.h"
#include "app/ship_machine.h"
#include "session/app_event_parts.h"
#include "session/worker/person_shell.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/app_effect.h"

namespace quarnel::app {

namespace {

constexpr std::string_view EXIT_CODE = "exit code ";
constexpr uint8_t REWIND_ROW_STYLE = 25;

// Where the `!` command's job stands in the live list: the first unfinished one titled "!".
std::optional<size_t> bang_job_at(const AppState& state)
{
    for (size_t i = 0; i < state.running_jobs.size(); ++i)
        if (!state.running_jobs[i].finished && state.running_jobs[i].title == "!")
            return i;
    return std::nullopt;
}

// The person stopped the command: its status says so, or its job was cancelled. The model gets
// no turn of its own for it.
bool stopped_by_person(std::string_view output)
{
    return output == "interrupted" || output.starts_with(session::PERSON_SHELL_STOPPED);
}

uint8_t command_status(std::string_view output)
{
    if (output.empty())
        return 0;
    if (output.size() >= 10 && output.substr(0, EXIT_CODE.size()) == EXIT_CODE)
        return 1;
    return 2;
}

// The first line of the message that is not blank.
std::string point_label(std::string_view text)
{
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        if (!line.empty()) {
            std::string out;
            text::push_sanitized_text(line, out);
            return out;
        }
        begin = end + 1;
    }
    return {};
}

} // namespace

AppEffect shell_command_done_apply(AppCtx& ctx, session::AppEventShellCommandDone&& event, Instant now)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.worker_post_job)
        hooks.worker_post_job(ctx, "after-command");
    // The job ends in place and retires in its turn (behind an item still running before it).
    const std::optional<size_t> at = bang_job_at(state);
    JobRecord job;
    job.log = "$";
    if (at) {
        state.running_jobs[*at].finished = true;
        job = state.running_jobs[*at];
    }
    job.finished = true;
    const uint8_t status = command_status(event.output);
    if (hooks.draw_job_header) {
        if (!hooks.draw_job_header(state, job, status, event.output) && job.started) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *job.started).count();
            NoticeStyle style;
            style.style = 5;
            app_push_notice(state, std::to_string(seconds) + "s", style, 0);
        }
    } else {
        hook_missing(state, "the job view");
    }
    // The worker posts what the command printed first and its status line second; the sheet
    // keeps the text as the transcript shows it.
    std::string shown = hooks.job_output_render ? hooks.job_output_render(state, job, event.command) : event.command;
    render::output_log_push(state.output_log,
                            event.output.empty() ? render::TranscriptItemKind::ToolOutput
                                                 : render::TranscriptItemKind::ToolError,
                            shown);
    job.output = event.output;
    if (at && *at < state.running_jobs.size() && state.running_jobs[*at].title == "!") {
        state.running_jobs[*at] = std::move(job);
        live_items_retire(state);
    } else {
        state.spare_jobs.push_back(std::move(job));
    }

    const bool deploying = ship_deploying(state);
    ship_deploy_done(state, event.output);
    if (state.turn_running == 0 && !deploying && !stopped_by_person(event.output)) {
        if (hooks.turn_begin)
            return EffectStartTurn{hooks.turn_begin(state, "", {})};
        hook_missing(state, "starting a turn");
    }
    return EffectNone{};
}

AppEffect ship_step_result_apply(AppCtx& ctx, session::AppEventShipStepResult&& event, Instant now)
{
    UiAction action = ship_verdict_apply(*ctx.state, event.outcome, now);
    if (action.is(UiActionKind::Nothing))
        return EffectNone{};
    return ui_action_effect(std::move(action));
}

AppEffect rewind_points_apply(AppCtx& ctx, session::AppEventRewindPoints&& event)
{
    AppState& state = *ctx.state;
    if (event.points.empty()) {
        app_push_notice_plain(state, "rewind: there is no message of yours to go back to", 0);
        return EffectNone{};
    }
    PickerWindow& picker = state.rewind_picker;
    picker.rows.clear();
    for (size_t i = event.points.size(); i-- > 0;) {
        const session::RewindPoint& point = event.points[i];
        PickerRow row;
        row.label = point_label(point.text);
        if (point.files == 1)
            row.label += state::translate_ui_text(" \xC2\xB7 puts back 1 file");
        else if (point.files > 1)
            row.label += notice_text(" \xC2\xB7 puts back {} files", {std::to_string(point.files)});
        row.command = "/rewind " + std::to_string(i + 1);
        row.style = REWIND_ROW_STYLE;
        picker.rows.push_back(std::move(row));
    }
    picker.chosen = false;
    picker.selected = 0;
    picker.first = 0;
    picker.prompt = state::translate_ui_text("back to before a message of yours");
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.picker_refresh)
        hooks.picker_refresh(state);
    return EffectNone{};
}

} // namespace quarnel::app
