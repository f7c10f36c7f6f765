// transcript/tool_done.cpp: a completion without its record still renders, without the parts
// that need the record (advisor line, letter header, duration, permission note, edits).
#include "transcript/tool_done.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "agent/answered_questions.h"
#include "agent/permissions/checker_domain.h"
#include "agent/planning/todo_list.h"
#include "app/stream_state.h"
#include "console/width.h"
#include "render/diff_ops.h"
#include "render/diff_render.h"
#include "render/text_fit.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "state/lang/lines.h"
#include "text/char_class.h"
#include "text/number.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/job_lines.h"
#include "transcript/letter_lines.h"
#include "transcript/letters.h"
#include "transcript/outcome_line.h"
#include "transcript/stream_lines.h"
#include "transcript/todo_row.h"
#include "transcript/tool_note_translation.h"
#include "transcript/prompt_echo.h"

namespace quarnel::transcript {

namespace {

constexpr std::string_view SEPARATOR = " \xc2\xb7 ";
constexpr std::string_view REFUSED_PREFIX = "not allowed: ";
constexpr std::string_view CHECKER_PREFIX = "not allowed: checker: ";
constexpr size_t DIFF_LINES = 20;
constexpr std::string_view OWN_WORDS = "in their own words: ";

void meta_part(std::string& meta)
{
    if (!meta.empty())
        meta += SEPARATOR;
}

// Lines of a text, each through the callback (a final line feed gives no empty last line).
template <class Each>
void each_line(std::string_view text, Each each)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!each(line))
            return;
        begin = end + 1;
    }
}

// A line of style `style`: an indent and the text made display-safe, cut to the width.
std::string fitted_line(const app::AppState& state, uint8_t style, std::string_view indent, std::string_view text)
{
    std::string line = state.theme.styles[style];
    line += indent;
    const text::MaybeOwnedText safe = text::display_safe_text(text);
    const uint64_t width = transcript_width(state);
    render::push_text_ellipsized(line, safe.view(), width > indent.size() ? width - indent.size() : 1);
    line += state.theme.reset;
    return line;
}

// CALL POINT (previews) (`transcript_push_wrapped`): the error text under the head line, each line
// fitted in the error style.
void push_error_text(app::AppState& state, std::string_view text)
{
    each_line(text, [&](std::string_view line) {
        transcript_push_line(state, fitted_line(state, STYLE_ERROR, "  ", line));
        return true;
    });
}

// The preview under the head line: the first lines of `text` and a count of the rest, which the
// transcript sheet (Ctrl+O) shows whole.
void push_output_preview(app::AppState& state, std::string_view tool, std::string_view text, uint64_t line_count)
{
    size_t end = 0;
    for (size_t shown = 0; shown < PREVIEW_LINES && end < text.size(); ++shown) {
        const size_t feed = text.find('\n', end);
        end = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    std::string_view head = text.substr(0, end);
    while (head.ends_with('\n'))
        head.remove_suffix(1);
    for (std::string& line : tool_output_preview(tool, head, line_count, state.theme, transcript_width(state)))
        transcript_push_line(state, std::move(line));
}

// A failed command says why at its end: the preview shows its last lines, with the count of the
// lines above them first.
void push_output_tail(app::AppState& state, std::string_view tool, std::string_view text, uint64_t line_count)
{
    if (line_count <= PREVIEW_LINES) {
        push_output_preview(state, tool, text, line_count);
        return;
    }
    size_t begin = text.size();
    for (size_t shown = 0; shown < PREVIEW_LINES && begin > 0; ++shown) {
        const size_t feed = text.rfind('\n', begin - 1);
        begin = feed == std::string_view::npos ? 0 : feed;
    }
    std::string_view tail = text.substr(begin);
    while (tail.starts_with('\n'))
        tail.remove_prefix(1);
    std::vector<std::string> lines = tool_output_preview(tool, tail, line_count, state.theme, transcript_width(state));
    if (lines.size() > 1)
        std::rotate(lines.begin(), lines.end() - 1, lines.end());
    for (std::string& line : lines)
        transcript_push_line(state, std::move(line));
}

// The diffs of a call's edits, numbered from where the first old line stands: drawn with the
// theme's styles under the head line (at most 20 changed lines, the rest told in a note), and the
// same diff without styles or numbers, whole, as the output log's `Diff` item.
void push_edit_diff(app::AppState& state, const app::PendingToolCall& record, const ToolDone& done)
{
    std::vector<render::DiffEdit> edits;
    edits.reserve(record.edits.size());
    for (const auto& [old_text, new_text] : record.edits)
        edits.push_back({old_text, new_text});
    const std::optional<uint64_t> start = render::diff_start_line(done.name, done.output);
    const render::DiffRenderOptions drawn{.styles = render::DiffStyles{state.theme.styles, state.theme.reset},
                                          .start_line = start,
                                          .cut = false,
                                          .width = state.content_width != 0 ? state.content_width : state.term_cols,
                                          .indent = "    ",
                                          .budget = DIFF_LINES,
                                          .note_suffix = {}};
    for (auto& [style, line] : render::diff_render(edits, drawn).lines)
        transcript_push_line(state, std::move(line));
    // The log keeps the plain form, one mark character and the line's text, without numbers: the
    // transcript sheet colours each line by that first character.
    render::DiffRenderOptions plain{.styles = {}, .start_line = std::nullopt, .cut = false, .width = drawn.width};
    std::string log;
    uint32_t added = 0;
    uint32_t removed = 0;
    for (const auto& [style, line] : render::diff_render(edits, plain).lines) {
        const bool marked = line.starts_with("+ ") || line.starts_with("- ") || line.starts_with("  ");
        if (marked) {
            log += line.front();
            log.append(line, 2);
        } else {
            log += line;
        }
        log.push_back('\n');
        added += style == render::DIFF_STYLE_ADDED && added != UINT32_MAX ? 1 : 0;
        removed += style == render::DIFF_STYLE_REMOVED && removed != UINT32_MAX ? 1 : 0;
    }
    render::output_log_push(state.output_log, render::TranscriptItemKind::Diff, log);
    // The turn's digest names each edited file once, with its lines summed.
    if (record.path.empty())
        return;
    // The side panel's Files section counts them over the whole session the same way.
    for (std::vector<app::TurnEdit>* edits : {&state.stream->turn_edits, &state.stream->session_edits}) {
        auto known = std::find_if(edits->begin(), edits->end(),
                                  [&](const app::TurnEdit& edit) { return edit.path == record.path; });
        if (known == edits->end())
            known = edits->insert(edits->end(), app::TurnEdit{record.path, 0, 0});
        known->added = added > UINT32_MAX - known->added ? UINT32_MAX : known->added + added;
        known->removed = removed > UINT32_MAX - known->removed ? UINT32_MAX : known->removed + removed;
    }
    // The panel's changes sheet shows the session's edits of the file one by one, and a pair
    // partner's hand-off shows the other partner this turn's.
    const auto same_file = [&](const app::TurnEdit& edit) { return edit.path == record.path; };
    app::TurnEdit& file = *std::find_if(state.stream->session_edits.begin(), state.stream->session_edits.end(), same_file);
    app::TurnEdit& turn_file = *std::find_if(state.stream->turn_edits.begin(), state.stream->turn_edits.end(), same_file);
    for (const render::DiffEdit& edit : edits) {
        const auto [old_lines, new_lines] = render::diff_split_lines(edit.old_text, edit.new_text);
        std::string hunk;
        for (const render::DiffOp& op : render::diff_line_ops(old_lines, new_lines)) {
            if (!hunk.empty())
                hunk.push_back('\n');
            switch (op.kind) {
            case render::DiffOpKind::Equal: hunk += ' '; hunk += old_lines[op.old_index]; break;
            case render::DiffOpKind::Delete: hunk += '-'; hunk += old_lines[op.old_index]; break;
            case render::DiffOpKind::Insert: hunk += '+'; hunk += new_lines[op.new_index]; break;
            }
        }
        if (!hunk.empty()) {
            turn_file.hunks.push_back(hunk);
            file.hunks.push_back(std::move(hunk));
        }
    }
}

// The session's todo list under a `todo` call: each step's row indented by four spaces, the done
// steps folded into one counted line when there are two or more, and past 11 lines the rest told
// in one line (a single step left is drawn instead).
void push_todo_list(app::AppState& state)
{
    constexpr std::string_view INDENT = "    ";
    constexpr uint64_t MOST_LINES = 11;
    if (!state.todo_list)
        return;
    const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*state.todo_list);
    TodoView view;
    uint32_t largest = 0;
    uint64_t done = 0;
    for (const agent::TodoStep& step : steps) {
        const uint8_t mark = todo_display_state(step, steps);
        view.rows.push_back({TodoMark(std::min<uint8_t>(mark, 4)), step.id,
                             std::string(text::display_safe_text(step.text).view()), todo_waits_text(step, steps)});
        largest = std::max(largest, step.id);
        done += mark == uint8_t(TodoMark::Done) ? 1 : 0;
    }
    view.number_width = 1;
    for (uint32_t rest = largest; rest >= 10; rest /= 10)
        ++view.number_width;
    const bool fold = done >= 2;
    const uint64_t width = transcript_width(state);
    const uint64_t room = width > INDENT.size() ? width - INDENT.size() : 0;
    uint64_t out = 0;
    if (fold) {
        std::string line(INDENT);
        line += state.theme.styles[STYLE_DIM];
        std::string text = "\xE2\x97\x8F ";
        text::push_decimal(done, text);
        text += state::translate_ui_text(" done");
        render::push_text_ellipsized(line, text, room);
        line += state.theme.reset;
        transcript_push_line(state, std::move(line));
        ++out;
    }
    const uint64_t shown = view.rows.size() - (fold ? done : 0);
    for (size_t row = 0; row < view.rows.size(); ++row) {
        if (fold && view.rows[row].mark == TodoMark::Done)
            continue;
        const uint64_t left = shown - (out - (fold ? 1 : 0));
        if (out == MOST_LINES && left >= 2) {
            std::string line(INDENT);
            line += state.theme.styles[STYLE_DIM];
            std::string text = "\xE2\x80\xA6 ";
            text::push_decimal(left, text);
            text += state::translate_ui_text(" more \xC2\xB7 /todo");
            render::push_text_ellipsized(line, text, room);
            line += state.theme.reset;
            transcript_push_line(state, std::move(line));
            return;
        }
        std::string line(INDENT);
        (void)todo_row_render(view, state.theme, room, row, line);
        line += state.theme.reset;
        transcript_push_line(state, std::move(line));
        ++out;
    }
}

// The answers of a `question` call, one line each: its label (at most 12 cells) in the label
// style, the answer in one column after the longest label.
void push_answered_questions(app::AppState& state, std::string_view output)
{
    constexpr uint64_t LABEL_CELLS = 12;
    constexpr std::string_view INDENT = "    ";
    const std::vector<std::pair<std::string, std::string>> answered = agent::answered_question_lines(output);
    const uint64_t width = transcript_width(state);
    const uint64_t label_room = std::min<uint64_t>(LABEL_CELLS, width > INDENT.size() ? width - INDENT.size() : 1);
    std::vector<std::string> labels;
    uint64_t column = 0;
    for (const auto& [label, answer] : answered) {
        const text::MaybeOwnedText safe = text::display_safe_text(label);
        labels.emplace_back(render::text_fit_width(safe.view(), label_room));
        column = std::max(column, console::styled_text_width(labels.back()));
    }
    for (size_t i = 0; i < answered.size(); ++i) {
        std::string answer = answered[i].second;
        if (answer == "not answered")
            answer = std::string(state::translate_ui_text("\xE2\x80\x94 not answered"));
        for (size_t at = answer.find(OWN_WORDS); at != std::string::npos; at = answer.find(OWN_WORDS, at))
            answer.replace(at, OWN_WORDS.size(), "\xC2\xB6 ");
        std::string line(INDENT);
        line += state.theme.styles[STYLE_DIM];
        line += labels[i];
        line += state.theme.reset;
        line.append(column - console::styled_text_width(labels[i]) + 2, ' ');
        const uint64_t used = INDENT.size() + column + 2;
        const text::MaybeOwnedText safe = text::display_safe_text(answer);
        render::push_text_ellipsized(line, safe.view(), width > used ? width - used : 1);
        transcript_push_line(state, std::move(line));
    }
}

// Whether the last non-blank line of a text is ... (for the recent-shell lists).
void finished_shell_record(app::AppState& state, const app::PendingToolCall& record, bool is_error)
{
    app::StreamState& stream = *state.stream;
    std::string line = is_error ? "\xe2\x9c\x97 " : "\xe2\x9c\x93 "; // "✗ " / "✓ "
    line += record.command_preview;
    if (stream.finished_shell_active) {
        if (stream.finished_shell.size() >= 64)
            stream.finished_shell.erase(stream.finished_shell.begin());
        stream.finished_shell.push_back(line);
    }
    auto& recent = stream.recent_shell;
    std::erase_if(recent, [&](const auto& entry) { return entry.second == record.command; });
    while (recent.size() >= 6)
        recent.erase(recent.begin());
    recent.emplace_back(std::move(line), record.command);
}

// A read of a short file returns it whole whatever window was asked: the title then names no
// window, so that it does not say "1-40" over the file's 200 lines.
void drop_window_of_whole_read(std::string& summary, const ToolDone& done)
{
    if (done.name != "read" || done.is_error || done.lines == 0)
        return;
    const size_t colon = summary.rfind(':');
    const size_t dash = summary.find('-', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || dash == std::string::npos)
        return;
    const std::optional<uint64_t> first = text::parse_u64(std::string_view(summary).substr(colon + 1, dash - colon - 1));
    const std::optional<uint64_t> last = text::parse_u64(std::string_view(summary).substr(dash + 1));
    if (!first || !last || *last < *first || done.lines <= *last - *first + 1)
        return;
    summary.resize(colon);
}

// The state of a job as the header line of a `job_output` result gives it ("job N (COMMAND) · STATE").
struct JobHeader {
    std::string line; // the state line: "DONE · job N · exit 0", … and the command
    bool running = false;
};

std::optional<JobHeader> job_header_parse(std::string_view first, uint32_t job)
{
    constexpr std::string_view JOB = "job ";
    if (!first.starts_with(JOB))
        return std::nullopt;
    std::string_view rest = first.substr(JOB.size());
    if (rest.starts_with('+'))
        rest.remove_prefix(1);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 8 || text::parse_u64(rest.substr(0, digits)) != job)
        return std::nullopt;
    const std::string_view number = rest.substr(0, digits);
    rest.remove_prefix(digits);
    constexpr std::string_view STATE_MARK = ") \xC2\xB7 ";
    const size_t close = rest.rfind(STATE_MARK);
    if (!rest.starts_with(" (") || close == std::string_view::npos)
        return std::nullopt;
    const std::string_view command = rest.substr(2, close - 2);
    const std::string_view state = rest.substr(close + STATE_MARK.size());
    const auto all_digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), text::is_ascii_digit);
    };
    JobHeader header;
    constexpr std::string_view RUNNING = "running \xC2\xB7 ";
    constexpr std::string_view EXIT = "ended, exit ";
    if (state.starts_with(RUNNING) && state.ends_with(" s") &&
        all_digits(state.substr(RUNNING.size(), state.size() - RUNNING.size() - 2))) {
        header.running = true;
        header.line = "job " + std::string(number) + " \xC2\xB7 running";
    } else if (state == "stopped") {
        header.line = "STOPPED \xC2\xB7 job " + std::string(number);
    } else if (state == "ended by a signal") {
        header.line = "ERROR \xC2\xB7 job " + std::string(number) + " \xC2\xB7 signal";
    } else if (state == "ended, exit code unknown") {
        header.line = "ENDED \xC2\xB7 job " + std::string(number) + " \xC2\xB7 exit unknown";
    } else if (state.starts_with(EXIT)) {
        std::string_view code = state.substr(EXIT.size());
        if (!all_digits(code.starts_with('-') ? code.substr(1) : code))
            return std::nullopt;
        header.line = code == "0" ? "DONE \xC2\xB7 job " + std::string(number) + " \xC2\xB7 exit 0"
                                  : "ERROR \xC2\xB7 job " + std::string(number) + " \xC2\xB7 exit " + std::string(code);
    } else {
        return std::nullopt;
    }
    header.line += SEPARATOR;
    header.line += text::display_safe_text(command).view();
    return header;
}

// Draws the job's state for a `job_output` result and reports whether it did; a failed call or a
// header of another shape ends the job's feed and leaves the call to the ordinary head line.
bool job_state_drawn(app::AppState& state, const ToolDone& done, uint32_t job)
{
    std::string_view output = done.output;
    const size_t feed = output.find('\n');
    const std::optional<JobHeader> header =
        done.is_error ? std::nullopt : job_header_parse(output.substr(0, feed), job);
    if (!header) {
        job_poll_feed_drop(state, job);
        return false;
    }
    // The header lines: the job's, then the wait's when the call waited.
    std::string_view body = feed == std::string_view::npos ? std::string_view() : output.substr(feed + 1);
    bool woken = false;
    if (body.starts_with("waited ")) {
        const size_t end = body.find('\n');
        const std::string_view waited = body.substr(0, end);
        const size_t colon = waited.find(" s: ");
        woken = colon != std::string_view::npos && waited.substr(colon + 4) != "the time ran out";
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    }
    if (header->running && !woken) {
        if (const std::optional<std::string> rest = job_poll_rest(body, job)) {
            job_poll_feed_update(state, job, *rest);
            return true;
        }
    }
    job_poll_feed_drop(state, job);
    std::string line;
    render::push_text_ellipsized(line, header->line, transcript_width(state));
    transcript_push_line(state, std::move(line));
    first_lines_preview(state, body);
    return true;
}

} // namespace

std::string tool_call_meta(const app::AppState& state, const ToolDone& done, const app::PendingToolCall* record)
{
    std::string meta;
    if (done.name == "read" && !done.is_error && done.lines != 0) {
        text::push_decimal(done.lines, meta);
        meta += ' ';
        meta += state::choose_plural_form(state::lang_translates_now(), done.lines, "line", "lines");
    }
    if (record && !done.is_error && record->started_nanos < 1'000'000'000) {
        const auto started = app::StreamInstant(std::chrono::duration_cast<app::StreamInstant::duration>(
            std::chrono::seconds(record->started_secs) + std::chrono::nanoseconds(record->started_nanos)));
        if (state.stream->last_event_at >= started) {
            meta_part(meta);
            const auto took = std::chrono::duration_cast<std::chrono::seconds>(state.stream->last_event_at - started);
            text::push_duration_hms(uint64_t(took.count()), meta);
        }
    }
    const bool web = done.name == "web_fetch" || done.name == "web_search";
    if (done.cost || done.cost_partial || web) {
        meta_part(meta);
        if (!done.cost) {
            meta += state::translate_ui_text("cost unknown");
        } else {
            meta.push_back('~');
            if (*done.cost == 0)
                meta += "$0.00";
            else
                text::push_cost_dollars(*done.cost, meta);
            if (done.cost_partial)
                meta += state::translate_ui_text(" subtotal");
        }
    }
    return meta;
}

void tool_call_done_render(app::AppState& state, const ToolDone& done)
{
    app::StreamState& stream = *state.stream;
    // 1. The record, and the live row of the call.
    std::optional<app::PendingToolCall> taken;
    for (auto it = stream.pending_tool_calls.begin(); it != stream.pending_tool_calls.end(); ++it) {
        if (it->done == 0 && it->id == done.id) {
            taken = std::move(*it);
            stream.pending_tool_calls.erase(it);
            break;
        }
    }
    std::erase_if(state.live.tool_rows, [&](const app::ToolCallRow& row) { return row.id == done.id; });
    const app::PendingToolCall* record = taken ? &*taken : nullptr;

    // 2. The MCP server's call count.
    if (record && record->mcp_known) {
        if (stream.mcp_call_counts.size() <= record->mcp_server)
            stream.mcp_call_counts.resize(size_t(record->mcp_server) + 1, 0);
        stream.mcp_call_counts[record->mcp_server] += 1;
    }

    // 3, 4. Meta text and outcome state.
    const std::string meta = tool_call_meta(state, done, record);
    OutcomeState outcome = OutcomeState::Succeeded;
    if (done.is_error)
        outcome = done.reason.size() >= 10 && done.reason.starts_with("exit code ") ? OutcomeState::ExitedNonZero
                                                                                  : OutcomeState::Failed;

    const auto recycle = [&] {
        if (taken) {
            stream.finished_tool_calls.push_back(std::move(*taken));
            taken.reset();
        }
    };

    // 5. An advisor call's answer is shown when it arrives: only its header line now.
    if (record && record->advisor && !done.is_error) {
        transcript_push_line(state, diamond_line(state, text::display_safe_text(record->summary).view()));
        recycle();
        return;
    }

    // 6. A `job_output` result of a job: its state line, or the poll feed while it shows no progress.
    const bool job_drawn = record && done.name == "job_output" && record->job_ref_kind != 2 && record->job_ref != 0 &&
                           job_state_drawn(state, done, record->job_ref);

    // 7. Head line. A failed ssh call's reason is explained in the UI's language.
    std::string_view error = done.reason;
    const bool ssh_failed = done.is_error && done.name.starts_with("ssh_");
    // A refusal's reason is the program's own text, shown in the UI's language.
    std::string refusal;
    if (state::lang_translates_now() && error.starts_with(REFUSED_PREFIX)) {
        std::string_view rest = error.substr(REFUSED_PREFIX.size());
        refusal = state::translate_ui_text(REFUSED_PREFIX);
        for (const std::string_view by : {std::string_view("checker: "), std::string_view("core: ")})
            if (rest.starts_with(by)) {
                refusal += state::translate_ui_text(by);
                rest.remove_prefix(by.size());
            }
        // An ssh tool's own refusal is explained by its phrases; a checker's or the core's
        // reason by the UI's lines.
        const std::string explained = ssh_failed ? ssh_failure_explain(true, rest) : std::string(rest);
        if (explained != rest)
            refusal += explained;
        else
            refusal += state::translate_text_lines(rest).view();
        error = refusal;
    } else if (ssh_failed) {
        refusal = ssh_failure_explain(state::lang_translates_now(), error);
        error = refusal;
    }
    if (job_drawn) {
    } else if (record && !done.is_error && !record->letter_to.empty()) {
        letter_out_render(state, record->decision_label, record->letter_to, record->letter_text);
    } else {
        std::string summary = record ? record->summary : std::string();
        if (!record) {
            text::push_sanitized_text(done.name, summary);
        }
        drop_window_of_whole_read(summary, done);
        const OutcomeLine head = outcome_line_render(state, outcome, record ? std::string_view(record->decision_label)
                                                                             : std::string_view(),
                                                     summary, error, meta);
        transcript_push_line(state, head.line);
        if (!head.error_shown)
            push_error_text(state, error);
    }

    // 8. A checker's refusal: what its domain stands for.
    if (done.reason.size() >= CHECKER_PREFIX.size() && done.reason.starts_with(CHECKER_PREFIX)) {
        std::string_view rest = done.reason.substr(CHECKER_PREFIX.size());
        rest = rest.substr(0, rest.find_first_of(" \n:;,"));
        if (const std::optional<agent::CheckerDomain> domain = agent::checker_domain_from_text(rest))
            transcript_push_line(state, fitted_line(state, STYLE_DIM, "  ", domain->description));
    }

    // 9. The permission note and the rule Ctrl+N saves.
    if (record && !record->permission_note.empty()) {
        transcript_push_line(state, fitted_line(state, STYLE_DIM, "", record->permission_note));
        state.input_keys.offered_rule = record->permission_rule;
    }

    // 10. Output preview.
    if (outcome == OutcomeState::ExitedNonZero && !job_drawn) {
        // The command's own text without its exit code line, which the head line shows: the
        // shell puts that line last, other tools first.
        std::string_view rest = done.output;
        while (rest.ends_with('\n') || rest.ends_with('\r'))
            rest.remove_suffix(1);
        const std::string_view code = text::trim_unicode_white_space(done.reason);
        if (rest == code) {
            rest = {};
        } else if (rest.ends_with(code) && rest[rest.size() - code.size() - 1] == '\n') {
            rest.remove_suffix(code.size());
        } else {
            const size_t first = rest.find('\n');
            rest = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
        }
        while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r'))
            rest.remove_prefix(1);
        while (rest.ends_with('\n') || rest.ends_with('\r'))
            rest.remove_suffix(1);
        uint64_t count = 0;
        each_line(rest, [&](std::string_view) {
            ++count;
            return true;
        });
        push_output_tail(state, done.name, rest, count);
    } else if (outcome == OutcomeState::Succeeded && !job_drawn && !(record && !record->edits.empty())) {
        push_output_preview(state, done.name, done.detail, done.lines);
    }

    // 11. Tool extras.
    if (done.name == "todo" && !done.is_error && !done.output.empty())
        push_todo_list(state);
    if (done.name == "question" && !done.is_error)
        push_answered_questions(state, done.output);
    if (record && done.name == "bash" && !record->command_preview.empty())
        finished_shell_record(state, *record, done.is_error);
    if (record && !done.is_error && !record->edits.empty())
        push_edit_diff(state, *record, done);

    // 12. Recycle.
    recycle();
}

} // namespace quarnel::transcript
