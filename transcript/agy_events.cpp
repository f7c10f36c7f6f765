// transcript/agy_events.cpp: the delegate's texts are sanitized before they join a line; a result
// without a matching row is still shown and counted.
#include "transcript/agy_events.h"

#include <algorithm>

#include "ai/usage.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/answer_finish.h"
#include "transcript/job_lines.h"
#include "transcript/outcome_line.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

using accounts::AgyStep;
using accounts::AgyStepKind;
using accounts::AgyStepState;

// Turns each step of a delegated turn into transcript lines, log entries and changes to the
// stream's pending calls. A step first closes the live answer, then goes one of three ways: a
// thought becomes a log entry and a notice, a running call opens or updates a pending row, and any
// other call state ends the call. Ending a call takes its row out, writes the head line with its
// error or preview, and moves the row to the finished calls. The stream goes back to waiting only
// once no row is pending.
constexpr std::string_view AGY_PREFIX = "[agy] ";

// No tool call is pending: the turn waits for the delegate again.
void delegate_waiting(app::StreamState& stream, app::Instant now)
{
    // With two calls running, the first result changes nothing here; the second empties the list
    // and restarts the waiting clock.
    if (!stream.pending_tool_calls.empty())
        return;
    stream.waiting_since = now;
    stream.activity_since.reset();
    stream.stall_until.reset();
    stream.request_in_flight = true;
    stream.retry_pending = false;
}

void push_duration_ms(uint64_t ms, std::string& out)
{
    // Splits into whole seconds and nanoseconds: 1234 ms gives 1 and 234,000,000.
    text::push_duration_short(ms / 1000, uint32_t(ms % 1000) * 1'000'000, out);
}

// "[agy] " and the step's number, or its name when it has none.
std::string call_id(const AgyStep& step)
{
    // Start and result must produce the same id to be paired: step 3 gives "[agy] 3" both times.
    // Calls without a number share an id when they share a name.
    std::string id(AGY_PREFIX);
    if (step.index)
        text::push_decimal(*step.index, id);
    else
        text::push_sanitized_text(step.name, id);
    return id;
}

// The pending row of the step: by its id, else the newest delegate row whose summary names the
// call; the rows' end when none.
std::vector<app::PendingToolCall>::iterator pending_row(app::StreamState& stream, const AgyStep& step)
{
    std::vector<app::PendingToolCall>& rows = stream.pending_tool_calls;
    const std::string id = call_id(step);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const app::PendingToolCall& row) { return row.id == id; });
    if (it != rows.end())
        return it;
    const std::string named = "agy:" + step.name;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        if (r->id.starts_with("agy:") && r->summary.starts_with(named))
            return std::next(r).base();
    return rows.end();
}

void count_call(app::StreamState& stream)
{
    // Stops at the maximum instead of wrapping to 0.
    if (stream.delegate_calls != UINT32_MAX)
        stream.delegate_calls += 1;
}

void thought_apply(app::AppState& state, const AgyStep& step, app::Instant now)
{
    std::string line(state::translate_ui_text("[agy] thought"));
    if (step.duration_ms) {
        line.push_back(' ');
        push_duration_ms(*step.duration_ms, line);
    }
    // Zero tokens are left out. With 150 tokens and no duration, the untranslated line reads
    // "[agy] thought · 150 tokens".
    if (step.thinking_tokens != 0) {
        line += " \xc2\xb7 ";
        text::push_decimal(step.thinking_tokens, line);
        line += state::translate_ui_text(" tokens");
    }
    render::output_log_push(state.output_log, render::TranscriptItemKind::Thinking, line);
    app::app_push_notice(state, line, app::NoticeStyle{}, 1);
    delegate_waiting(*state.stream, now);
}

void start_apply(app::AppState& state, const AgyStep& step, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    const auto found = pending_row(stream, step);
    if (found != stream.pending_tool_calls.end()) {
        // A repeated start keeps the row's start time and is not counted again. A blank gist
        // leaves the summary alone, so detail already shown is not lost.
        if (!text::trim_unicode_white_space(step.gist).empty())
            found->summary = agy_call_line(step);
        return;
    }
    app::PendingToolCall row;
    row.id = call_id(step);
    row.summary = agy_call_line(step);
    row.name = step.name;
    // The start is kept as seconds and a remainder, 12.5 s as 12 and 500,000,000, which
    // result_apply joins again to measure the call.
    const auto since = now.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    row.started_secs = uint64_t(secs.count());
    row.started_nanos = uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    stream.pending_tool_calls.push_back(std::move(row));
    count_call(stream);
}

void result_apply(app::AppState& state, const AgyStep& step, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    const bool failed = step.state == AgyStepState::Error;
    std::optional<app::PendingToolCall> taken;
    if (const auto found = pending_row(stream, step); found != stream.pending_tool_calls.end()) {
        // Moved out before the erase destroys the element; the start time is needed below and the
        // row itself for the finished calls.
        taken = std::move(*found);
        stream.pending_tool_calls.erase(found);
    } else {
        // No start was seen for this call, so it is counted here; a call with a row was counted
        // when the row was made.
        count_call(stream);
    }
    const std::string line = agy_call_line(step);
    std::string content;
    text::push_sanitized_lines(step.output_head, content);
    std::string error;
    text::push_sanitized_lines(step.error, error);

    std::string suffix;
    // Puts the separator only between parts, so whichever part comes first has none before it.
    const auto part = [&suffix] {
        if (!suffix.empty())
            suffix += " \xc2\xb7 ";
    };
    // For file reads the first output line goes into the head line, and the preview below is
    // skipped. Output without a line feed is taken whole.
    if (!failed && (step.name == "read_file" || step.name == "view_file") && !content.empty()) {
        std::string_view first = content;
        suffix.append(first.substr(0, first.find('\n')));
    }
    // The delegate's own duration wins over the time measured from the row.
    if (step.duration_ms) {
        part();
        push_duration_ms(*step.duration_ms, suffix);
    } else if (taken && taken->started_nanos < 1'000'000'000) {
        const auto started = app::Instant(std::chrono::duration_cast<app::Instant::duration>(
            std::chrono::seconds(taken->started_secs) + std::chrono::nanoseconds(taken->started_nanos)));
        // A start later than now would give a negative span, which the unsigned conversion would
        // turn into a huge one.
        if (now >= started) {
            part();
            text::push_duration_hms(uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()),
                                    suffix);
        }
    }
    if (step.exit_code) {
        part();
        suffix += state::translate_ui_text("exit code ");
        text::push_decimal(*step.exit_code, suffix);
    }

    render::output_log_push(state.output_log, render::TranscriptItemKind::ToolCall, line);
    if (failed && !error.empty())
        render::output_log_push(state.output_log, render::TranscriptItemKind::ToolError, error);
    else if (!failed && !content.empty())
        render::output_log_push(state.output_log, render::TranscriptItemKind::ToolOutput, content);
    const OutcomeLine head =
        outcome_line_render(state, failed ? OutcomeState::Failed : OutcomeState::Succeeded, "", line, failed ? error : "", suffix);
    transcript_push_line(state, head.line);
    // The head line reports whether it showed the error; it gets a line of its own only if not, so
    // it appears once.
    if (failed && !head.error_shown && !error.empty())
        transcript_push_line(state, styled_line(state.theme, STYLE_ERROR, error));
    // The line count is raised to at least 1, since there is content even when the step reports 0
    // lines.
    if (!failed && !content.empty() && step.name != "read_file" && step.name != "view_file")
        for (std::string& preview :
             tool_output_preview(step.name, content, std::max<uint64_t>(step.output_lines, 1), state.theme, transcript_width(state)))
            transcript_push_line(state, std::move(preview));
    if (taken)
        stream.finished_tool_calls.push_back(std::move(*taken));
    // Must follow the erase above: a row still in the list would keep the stream from waiting.
    delegate_waiting(stream, now);
}

} // namespace

std::string agy_call_line(const AgyStep& step)
{
    std::string line(AGY_PREFIX);
    text::push_sanitized_text(step.name, line);
    // Trimmed first, so a blank gist adds no trailing space: "read_file" with " a.txt " gives
    // "[agy] read_file a.txt".
    const std::string_view detail = text::trim_unicode_white_space(step.gist);
    if (!detail.empty()) {
        line.push_back(' ');
        text::push_sanitized_text(detail, line);
    }
    return line;
}

void agy_event_apply(app::AppState& state, const AgyStep& step, app::Instant now)
{
    // Done before any step line is pushed, so answer text already received stands above the step.
    // A stream must exist, as it is dereferenced untested.
    state.stream->text_seen = true;
    live_answer_close(state);
    if (step.kind == AgyStepKind::Thinking) {
        thought_apply(state, step, now);
        return;
    }
    if (step.state == AgyStepState::Running)
        start_apply(state, step, now);
    else
        result_apply(state, step, now);
}

} // namespace quarnel::transcript
