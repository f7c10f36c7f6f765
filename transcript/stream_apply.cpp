// transcript/stream_apply.cpp: appending to the answer and the markdown view is incremental (only
// complete lines are rendered); the thinking view is kept to at most 4096 bytes; recent commands
// hold 16 records of single lines.
#include "transcript/stream_apply.h"
#include "agent/turn_event.h"
#include "app/stream_state.h"
#include "session/app_event_parts.h"
#include "transcript/agy_events.h"

#include <algorithm>

#include "agent/tool_call_summary.h"
#include "agent/turn_signature.h"
#include "ai/usage.h"
#include "app/limits/throughput.h"
#include "app/limits/turn_finish.h"
#include "app/models/effort_note_view.h"
#include "app/notices.h"
#include "json/tool_args.h"
#include "platform/wall_clock.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "state/peers/delivery_summary.h"
#include "text/ascii_count.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/answer_finish.h"
#include "transcript/letter_lines.h"
#include "transcript/letters.h"
#include "transcript/prompt_echo.h"
#include "transcript/stream_lines.h"
#include "transcript/subagents.h"
#include "transcript/thinking_lines.h"
#include "transcript/tool_done.h"
#include "transcript/tool_note_translation.h"
#include "transcript/tool_start.h"
#include "transcript/turn_notices.h"
#include "transcript/turn_signature_line.h"
#include "turn/peers_note.h"
#include "app/git_jobs.h"

namespace quarnel::transcript {

namespace {

constexpr size_t THINKING_VIEW_MAX = 4096;
constexpr size_t THINKING_VIEW_KEEP = 2048;
constexpr size_t RECENT_COMMANDS_MAX = 16;
constexpr size_t RECENT_SUMMARY_BYTES = 100;
constexpr size_t RECENT_RESULT_BYTES = 120;
constexpr auto BANNER_HOLD = std::chrono::seconds(10);

constexpr std::string_view REFUSAL_COPY =
    "not sent: the arguments are a copy of an old call cut short by context clearing. Reread the original "
    "request or verify the fact before writing a new letter. If the source is unavailable, do not guess.";
constexpr std::string_view REFUSAL_PLACEHOLDER =
    "not sent: message is a cleared `<omitted:...B>` placeholder. Reread the original request or verify the "
    "fact before writing a new letter. If the source is unavailable, do not guess.";

// The turn's meter takes the bytes of a streamed piece: ASCII bytes and the others.
void meter_tick_text(app::ThroughputMeter& meter, std::string_view text, app::Instant now)
{
    const uint64_t ascii = text::ascii_byte_count(text);
    app::throughput_meter_tick(meter, ascii, text.size() - ascii, now);
}

void activity(app::StreamState& stream, std::string_view label, app::Instant now)
{
    stream.activity_label.assign(label);
    stream.activity_since = now;
}

// The first non-blank line of a text, trimmed, cut to `limit` bytes at a character boundary.
std::string first_line_cut(std::string_view text, size_t limit, bool last)
{
    std::string_view found;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!text::trim_unicode_white_space(line).empty()) {
            found = text::trim_unicode_white_space(line);
            if (!last)
                break;
        }
        if (end == text.size())
            break;
        begin = end + 1;
    }
    std::string out;
    text::push_sanitized_text(found.substr(0, text::utf8_floor_boundary(found, std::min(limit, found.size()))), out);
    return out;
}

void answer_close(app::AppState& state)
{
    live_answer_close(state);
}

void on_text(app::AppState& state, std::string_view text, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    activity(stream, "writing", now);
    stream.text_seen = true;
    thinking_flush_lines(state);
    meter_tick_text(stream.meter, text, now);
    state.live_answer.append(text);
    if (state.rsi_slot.turn_out)
        state.rsi_slot.answer.append(text); // the plan or the hypothesis is read at the turn's end
    live_markdown_feed(state, text);
    markdown_lines_flush(state);
}

void on_thinking(app::AppState& state, std::string_view text, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    activity(stream, "thinking", now);
    stream.text_seen = true;
    meter_tick_text(stream.meter, text, now);
    if (!stream.thinking_since)
        stream.thinking_since = stream.last_event_at;
    stream.thinking_text.append(text);
    thinking_view_append(stream.thinking_view, text);
}

void banner_show(app::StreamState& stream, std::string_view name, std::string_view summary, app::Instant now)
{
    app::ToolBanner& banner = stream.tool_banner;
    banner.tool_ran = true;
    if (name == "todo")
        return;
    // CALL POINT (markdown) (`tool_banner` highlighter): the display name and summary highlighted
    // as a command; plain until the highlighter is installed.
    banner.next.clear();
    text::push_sanitized_text(summary, banner.next);
    banner.pending = true;
    if (!banner.shown_at || now - *banner.shown_at >= BANNER_HOLD) {
        std::swap(banner.shown, banner.next);
        banner.pending = false;
        banner.shown_at = now;
    }
}

void on_tool_start(app::AppState& state, session::TurnStreamUpdate& event, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    stream.text_seen = true;
    if (event.name == "task")
        subagent_register(state, event.id, event.text, now);
    activity(stream, "calling", now);
    thinking_flush_lines(state);
    if (live_markdown_has_pending(state) || !stream.markdown.lines.empty())
        answer_close(state);
    answer_text_finish(state);

    tool_call_start_render(state, event.id, event.name, event.text);
    agent::tool_call_count_add(stream.calls, event.name);

    // The call as the output log keeps it.
    std::string call;
    text::push_sanitized_text(tool_display_name(event.name), call);
    call.push_back(' ');
    (void)agent::tool_call_summary_line(event.name, event.text, call);
    // A letter is logged as its recipients and words, not as the call that carries it.
    if (!letter_out_log(state, event.id))
        render::output_log_push(state.output_log,
                                event.name == "send_message" ? render::TranscriptItemKind::LetterOut
                                                             : render::TranscriptItemKind::ToolCall,
                                call);

    if (event.name == "bash" || event.name == "job_start") {
        if (stream.recent_commands.size() >= RECENT_COMMANDS_MAX)
            stream.recent_commands.erase(stream.recent_commands.begin());
        app::RecentCommand command;
        command.id = event.id;
        const size_t space = call.find(' ');
        command.summary = first_line_cut(space == std::string::npos ? std::string_view() : std::string_view(call).substr(space + 1),
                                         RECENT_SUMMARY_BYTES, false);
        command.is_job_start = event.name == "job_start";
        if (event.name == "bash")
            if (auto args = json::tool_args_parse_text(event.text))
                if (std::optional<std::string_view> line = json::tool_arg_string(*args, "command"))
                    command.pushes = turn::shell_command_pushes(*line);
        stream.recent_commands.push_back(std::move(command));
    }
    std::string summary;
    text::push_sanitized_text(tool_display_name(event.name), summary);
    summary.push_back(' ');
    (void)agent::tool_call_summary_line(event.name, event.text, summary);
    banner_show(stream, event.name, summary, now);
}

void on_tool_done(app::AppState& state, session::TurnStreamUpdate& event, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    // 1. Cost.
    if (event.cost) {
        stream.cost.has_cost = true;
        stream.cost.total = ai::saturating_add(stream.cost.total, *event.cost);
        state.session_cost = stream.cost.total;
    }
    if (event.cost_partial || (!event.cost && (event.name == "web_search" || event.name == "web_fetch"))) {
        stream.cost.partial = true;
        stream.cost.partial_seen = true;
        stream.web_cost_unknown = true;
    }
    // 2. The output log.
    std::optional<std::string> refusal;
    if (event.is_error && event.name == "send_message")
        refusal = letter_refusal_text(event.text);
    // The job notices of `bash` and `ssh_run` output in the UI language.
    render::output_log_push(state.output_log,
                            event.is_error ? render::TranscriptItemKind::ToolError
                                           : render::TranscriptItemKind::ToolOutput,
                            refusal ? *refusal
                                    : shell_result_localized(state::lang_translates_now(), event.name, event.text));
    // 3. The recent command's result.
    for (auto it = stream.recent_commands.rbegin(); it != stream.recent_commands.rend(); ++it) {
        if (it->id != event.id)
            continue;
        std::string line;
        if (event.is_error)
            line = first_line_cut(text::trim_unicode_white_space(event.reason).empty() ? std::string_view(event.text)
                                                                                       : std::string_view(event.reason),
                                  RECENT_RESULT_BYTES, false);
        else if (it->is_job_start)
            line = std::string(state::translate_ui_text("started in the background, its result unknown"));
        else
            line = first_line_cut(event.text, RECENT_RESULT_BYTES, true);
        it->result = std::make_pair(!event.is_error, std::move(line));
        break;
    }
    // 4. A "task" call ends its subagent or marks it as moved to the background.
    const bool backgrounded = subagent_call_done(state, event.id, event.name, event.is_error, event.text, now);
    // 5. After a file-changing call the git action thread looks at the repository again; after a
    // push it also tells GitHub's follower which commit the branch's pull request should show.
    if (!event.is_error && (event.name == "edit" || event.name == "write")) {
        stream.edits += 1;
        app::git_post_job(*state.git_jobs, tools::git::JobRefreshSoon{});
    }
    if (!event.is_error && event.name == "bash" &&
        std::ranges::any_of(stream.recent_commands,
                            [&](const app::RecentCommand& command) { return command.id == event.id && command.pushes; }))
        app::git_post_job(*state.git_jobs, tools::git::JobRefreshAfterPush{});
    // 6. The call's lines.
    // Tool results stay English for the model and the journal; only their display follows the
    // UI language: ssh results by their own lines, shell results by their job notes. The output
    // of `bash` and `ssh_run` reaches the preview as it came, which tells a job notice by its
    // English words before it shows it translated; a failed ssh call's reason is explained with
    // its head line.
    const bool ssh = event.name.starts_with("ssh_");
    const bool shell = event.name == "bash" || event.name == "ssh_run";
    const bool translate = (ssh || shell) && state::lang_translates_now();
    const auto shown = [&](std::string_view text) -> std::optional<std::string> {
        if (!translate || shell)
            return std::nullopt;
        return translate_ssh_output(true, text);
    };
    const std::string_view raw_output = refusal ? std::string_view(*refusal) : std::string_view(event.text);
    const std::optional<std::string> shown_reason =
        translate && !ssh ? translate_job_notes(true, event.reason) : std::nullopt;
    const std::optional<std::string> shown_detail = shown(event.detail);
    const std::optional<std::string> shown_output = shown(raw_output);
    ToolDone done;
    done.id = event.id;
    done.name = event.name;
    done.is_error = event.is_error;
    done.reason = shown_reason ? std::string_view(*shown_reason) : std::string_view(event.reason);
    done.detail = shown_detail ? std::string_view(*shown_detail) : std::string_view(event.detail);
    done.lines = event.lines;
    done.output = shown_output ? std::string_view(*shown_output) : raw_output;
    done.cost = event.cost;
    done.cost_partial = event.cost_partial;
    if (refusal)
        letter_refusal_render(state, event.id, *refusal);
    else
        tool_call_done_render(state, done);
    if (event.name == "task" && !backgrounded)
        subagent_outcome_show(state, event.id, event.is_error, now);
    // 8. Waiting for the model again.
    if (stream.pending_tool_calls.empty()) {
        stream.waiting_since = now;
        stream.activity_since.reset();
        stream.stall_until.reset();
        stream.request_in_flight = false;
        stream.retry_pending = false;
        // A status snapshot is due when recaps are on and the last one is old enough.
        const uint32_t every = state.settings.recap_every.value_or(60);
        const std::optional<app::StreamInstant>& published = stream.status_published_at;
        if (state.settings.suggestions && every != 0 && stream.tool_banner.tool_ran &&
            (!published || now - *published >= std::chrono::seconds(every)))
            stream.status_publish_due = true;
    }
}

void on_step_end(app::AppState& state, const session::TurnStreamUpdate& event, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    const ai::Usage& usage = event.usage;
    // 1.
    stream.last_stop = event.stop;
    stream.step_ended = true;
    stream.web_cost_unknown |= usage.cost_partial || (usage.web_search_requests != 0 && !usage.cost);
    ai::usage_add(stream.turn_usage, usage);
    stream.requests += 1;
    // What the request carried, for the status line's effort and budget.
    if (event.sent)
        app::sent_request_apply(state, *event.sent);
    // 2. The cost estimate and the context gauge's counts.
    const std::string model_ref =
        state.current_account.empty() ? state.current_model : state.current_model + "@" + state.current_account;
    turn_cost_accumulate(stream.cost, ExchangeUsage{model_ref, &usage, std::nullopt, false});
    state.session_cost = stream.cost.total;
    stream.last_step_input = usage.input;
    stream.last_step_output = usage.output;
    state.usage_in = usage.input;
    state.usage_out = usage.output;
    // The history as this request carried it, and the answer that joins it for the next one:
    // the context share the gauge and the pane host read.
    state.history_tokens = usage.input;
    state.pending_tokens = usage.output;
    // 3. Window correction. CALL POINT (later) (`app_apply_model_limits`): the recomputed window;
    // until it is reachable the correction is recorded and the notice names no new window.
    const uint64_t request = ai::saturating_add(usage.input, usage.output);
    if (state.context_window_known && state.context_window != 0 && state.context_window < request) {
        std::string notice = "the window of " + state.current_model + " was taken as ";
        text::push_count_compact(state.context_window, notice);
        notice += ", and the provider took a request of ";
        text::push_count_compact(request, notice);
        notice += ": the window is unknown \xe2\x80\x94 `/context window N` names it";
        state.context_window_known = false;
        app::app_push_notice_translated(state, notice);
    }
    // 4. Meter calibration: the step's measure closes and its counted tokens correct the estimate.
    app::ThroughputMeter& meter = stream.meter;
    const bool measured = meter.first_tick.has_value();
    app::throughput_meter_stop(meter, now);
    meter.output_tokens = ai::saturating_add(meter.output_tokens, usage.output);
    meter.input_tokens = ai::saturating_add(meter.input_tokens, usage.input);
    meter.cached_tokens = ai::saturating_add(meter.cached_tokens, usage.cache_read);
    if (app::throughput_meter_calibrate(meter, usage.output, false, measured))
        stream.estimate_used = true;
    // 5. The output limit.
    if (event.stop == uint8_t(ai::StopReason::MaxTokens) && (stream.text_seen || usage.output != 0)) {
        std::string notice(state::translate_ui_text("the answer hit the output limit after "));
        text::push_decimal(usage.output, notice);
        notice += state::translate_ui_text(" tokens");
        app::app_push_notice_plain(state, notice, 1);
    }
}

void on_steered(app::AppState& state, std::string_view text)
{
    answer_close(state);
    std::vector<std::string> attachments;
    if (!state.live.steer_queue.empty()) {
        attachments = std::move(state.live.steer_queue.front().attachments);
        state.live.steer_queue.pop_front();
    }
    transcript_push_blank(state);
    if (!text.empty())
        prompt_echo(state, text);
    for (const std::string& name : attachments) {
        std::string line = state.theme.styles[6];
        line += "  + ";
        text::push_sanitized_text(name, line);
        line += state.theme.reset;
        transcript_push_line(state, std::move(line));
    }
    transcript_push_blank(state);
}

} // namespace

void thinking_view_append(std::string& view, std::string_view piece)
{
    size_t from = view.size();
    if (from > 0 && view.back() == '*')
        from -= 1;
    size_t begin = 0;
    for (;;) {
        const size_t newline = piece.find('\n', begin);
        text::push_sanitized_text(piece.substr(begin, newline == std::string_view::npos ? piece.npos : newline - begin),
                                  view);
        if (newline == std::string_view::npos)
            break;
        view.push_back('\n');
        begin = newline + 1;
    }
    for (size_t at = view.find("**", from); at != std::string::npos; at = view.find("**", at))
        view.erase(at, 2);
    if (view.size() > THINKING_VIEW_MAX) {
        size_t cut = view.size() - THINKING_VIEW_KEEP;
        while (cut < view.size() && !text::utf8_is_char_boundary(view, cut))
            ++cut;
        const size_t newline = view.find('\n', cut);
        if (newline != std::string::npos)
            cut = newline + 1;
        view.erase(0, cut);
    }
}

std::optional<std::string> letter_refusal_text(std::string_view output)
{
    if (output == REFUSAL_COPY || output == REFUSAL_PLACEHOLDER)
        return std::string(state::translate_ui_text(output));
    // A broadcast that stopped at a refusal: its delivery summary in the person's language.
    return state::peer_broadcast_summary(state::lang_translates_now(), output);
}

void stream_event_apply(app::AppState& state, session::TurnStreamUpdate&& event, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    stream.last_event_at = now;
    if (!stream.turn_started_at)
        stream.turn_started_at = now;
    switch (event.kind) {
    case session::TURN_STREAM_REQUEST_START:
        stream.request_in_flight = true;
        stream.stall_until.reset();
        return;
    case session::TURN_STREAM_TEXT:
        on_text(state, event.text, now);
        return;
    case session::TURN_STREAM_THINKING:
        on_thinking(state, event.text, now);
        return;
    case session::TURN_STREAM_TOOL_START:
        on_tool_start(state, event, now);
        return;
    case session::TURN_STREAM_TOOL_DONE:
        on_tool_done(state, event, now);
        return;
    case session::TURN_STREAM_STEP_END:
        on_step_end(state, event, now);
        return;
    case session::TURN_STREAM_CHECK:
        ai::usage_add(stream.turn_usage, event.usage);
        return;
    case session::TURN_STREAM_STEERED:
        on_steered(state, event.text);
        return;
    case session::TURN_STREAM_PERMISSION:
        if (event.progress)
            if (const auto* decision = event.progress->as<agent::ProgressPermission>())
                permission_decision_apply(state, *decision);
        return;
    case session::TURN_STREAM_RETRY:
        // The words shown of an answer that broke off stay in view, closed and marked: the answer
        // asked for again follows as a block of its own and replaces them.
        if (event.words_dropped) {
            answer_close(state);
            answer_replaced_notice_apply(state, event.text);
        }
        state.stream->wait_ms = ai::saturating_add(state.stream->wait_ms, event.wait_ms);
        retry_notice_apply(state, event.text, event.attempt, event.attempts, event.wait_ms, now);
        return;
    case session::TURN_STREAM_BUDGET:
        if (event.progress)
            if (const auto* figures = event.progress->as<agent::ProgressBudget>())
                budget_apply(state, *figures, now, platform::unix_time_millis() / 1000);
        return;
    case session::TURN_STREAM_USAGE_WINDOW:
        if (event.usage_window)
            usage_window_apply(state, *event.usage_window, platform::unix_time_millis() / 1000);
        return;
    case session::TURN_STREAM_STALL:
        stall_notice_apply(state, event.text, event.resume_at_ms, event.limit, now, platform::unix_time_millis());
        return;
    case session::TURN_STREAM_LETTER_READ:
        letter_read_apply(state, event.text);
        return;
    case session::TURN_STREAM_HARNESS:
        // A note before another step (a check that asks the model to go on) ends the answer
        // written so far: the next answer is a block of its own, not glued to it. An answer cut
        // at the output limit goes on where it broke off and stays one block.
        if (stream.last_stop != uint8_t(ai::StopReason::MaxTokens))
            answer_close(state);
        harness_note_apply(state, event.text, now);
        return;
    case session::TURN_STREAM_NESTED:
        if (event.progress)
            if (const auto* nested = event.progress->as<agent::ProgressNested>(); nested && nested->inner)
                nested_apply(state, nested->id.value_or(""), *nested->inner, now);
        return;
    case session::TURN_STREAM_LEAN:
        // The summary's first line is the verdict's line, whose mark says whether the record is
        // clean; the lines after it are shown only when it is not.
        lean_verdict_show(state, event.text);
        return;
    case session::TURN_STREAM_NOTE_CARD:
        if (event.progress)
            if (const auto* card = event.progress->as<agent::ProgressNoteCard>())
                note_card_apply(state, *card, now);
        return;
    case session::TURN_STREAM_AGY_EVENT:
        if (event.progress)
            if (const auto* agy = event.progress->as<agent::ProgressAgyStep>())
                agy_event_apply(state, agy->step, now);
        return;
    default:
        // 16: the todo rows read the session's shared list;
        // 8, 9, 20, 21, 24, 25: nothing here.
        return;
    }
}

void stream_turn_begin(app::AppState& state, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    // Whatever an earlier turn left is filed first.
    if (!state.live_answer.empty() || !stream.thinking_text.empty() || live_markdown_has_pending(state))
        live_answer_close(state);
    // Only this turn's words count as its answer (the pair step and a scheduled run read it).
    stream.answer_has_text = false;
    stream.turn_rate = 0;
    stream.last_event_at = now;
    state.live.stop_banner = app::STOP_BANNER_NONE;
    stream.activity_label.clear();
    stream.activity_since.reset();
    stream.waiting_since = now;
    stream.request_in_flight = false;
    stream.retry_pending = false;
    stream.stall_until.reset();
    // The meter starts afresh and measures from now; what it learnt of this model's tokens stays.
    app::throughput_meter_reset(stream.meter, now);
    stream.estimate_used = false;
    stream.turn_usage = ai::Usage{};
    stream.web_cost_unknown = false;
    stream.last_stop = ai::STOP_REASON_NONE;
    stream.text_seen = stream.step_ended = stream.step_limit_hit = false;
    stream.recent_commands.clear();
    stream.decision_lines.clear();
    stream.refusal_notes.clear();
    stream.tool_banner = app::ToolBanner{};
    for (app::PendingToolCall& call : stream.pending_tool_calls)
        stream.finished_tool_calls.push_back(std::move(call));
    stream.pending_tool_calls.clear();
    std::erase_if(state.live.tool_rows, [](const app::ToolCallRow& row) { return row.id != "!" && row.id != "\xe2\x89\xa1"; });
    stream.calls.clear();
    stream.turn_edits.clear();
    stream.edits = stream.refused = stream.requests = stream.wait_ms = 0;
    stream.turn_started_at = now;
    state.turn_began_at = now;
    stream.turn_cost_base = stream.cost.total;
    stream.person_message = false;
    stream.delegate_calls = 0;
    stream.status_publish_due = false;
}

namespace {

// A long turn that leaves no signature still says that it ended and what it did.
constexpr auto TURN_DONE_LINE_AFTER = std::chrono::seconds(120);

void turn_done_line_show(app::AppState& state, app::Instant now)
{
    const app::StreamState& stream = *state.stream;
    app::TurnCounts counts;
    counts.seconds = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - *stream.turn_started_at).count());
    for (const auto& [tool, count] : stream.calls)
        counts.steps += count;
    counts.files = stream.turn_edits.size();
    transcript_push_line(state, state.theme.styles[STYLE_DIM] + app::turn_done_text(counts) + state.theme.reset);
}

} // namespace

void stream_turn_end(app::AppState& state, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    live_answer_close(state);
    for (app::PendingToolCall& call : stream.pending_tool_calls)
        stream.finished_tool_calls.push_back(std::move(call));
    stream.pending_tool_calls.clear();
    std::erase_if(state.live.tool_rows, [](const app::ToolCallRow& row) { return row.id != "!" && row.id != "\xe2\x89\xa1"; });
    // A turn the person stopped says so under what it wrote, above its signature.
    if (state.turn_running == 2)
        transcript_push_line(state, state.theme.styles[STYLE_ERROR] +
                                        std::string(state::translate_ui_text("⨯ interrupted")) + state.theme.reset);
    if (stream.turn_started_at && (stream.requests != 0 || stream.text_seen))
        turn_signature_show(state, now);
    else if (stream.turn_started_at && state.turn_running != 2 && now - *stream.turn_started_at >= TURN_DONE_LINE_AFTER)
        turn_done_line_show(state, now);
    stream.turn_started_at.reset();
    stream.activity_label.clear();
    stream.activity_since.reset();
}

} // namespace quarnel::transcript
