/*
 * Turns progress events into JSON through a caller's writer, one object per event with its kind in
 * "type". Control enters at progress_event_write_json, which drops events that have no JSON form;
 * write_event then picks the members by the event's type and calls itself for a nested event. The
 * functions that write the "usage", "args" and "step" members add one member to an object the
 * caller has already opened, so they must run between its begin and end. No state is kept here
 * between calls: the writer holds the position, and a key has to be followed by exactly one value.
 */
#include "session/oneshot/progress_json.h"

#include "agent/todo_json.h"
#include "state/lang/short_forms.h"
#include "json/text.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::session {

namespace {

using namespace agent;
using namespace accounts;
using namespace state;

void key_string(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, value);
}

void key_u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void key_bool(json::JsonWriter& w, std::string_view key, bool value)
{
    json::jsonw_key(w, key);
    json::jsonw_bool(w, value);
}

// An absent string and an empty one both come out as "". The view points into the optional's own
// string, so it is valid only while that stays alive and unchanged.
std::string_view or_empty(const std::optional<std::string>& text)
{
    return text ? std::string_view(*text) : std::string_view();
}

// Leaves the object open. write_event closes it after its branch has run, so a write_* helper that
// starts with begin must not close it too.
void begin(json::JsonWriter& w, std::string_view type)
{
    json::jsonw_begin_object(w);
    key_string(w, "type", type);
}

// Only the JSON white space may stand around a value that goes out raw.
std::string_view trim_json_space(std::string_view text)
{
    return text::trim_bytes_if(text, json::json_is_whitespace);
}

void write_tool_done(json::JsonWriter& w, const ProgressToolDone& e)
{
    begin(w, "tool_done");
    key_string(w, "id", or_empty(e.id));
    key_string(w, "name", or_empty(e.name));
    key_bool(w, "is_error", e.is_error);
    // A zero byte count is left out, while a cost is tested for presence: a known cost of 0 is
    // still written.
    if (e.bytes != 0)
        key_u64(w, "bytes", e.bytes);
    if (e.cost)
        key_u64(w, "cost", *e.cost);
    if (e.cost_partial)
        key_bool(w, "cost_partial", true);
    if (e.reason && !e.reason->empty())
        key_string(w, "reason", *e.reason);
}

void write_budget(json::JsonWriter& w, const ProgressBudget& e)
{
    begin(w, "budget");
    if (e.requests_left)
        key_u64(w, "requests_left", *e.requests_left);
    if (e.requests_limit)
        key_u64(w, "requests_limit", *e.requests_limit);
    if (e.tokens_left)
        key_u64(w, "tokens_left", *e.tokens_left);
    if (e.tokens_limit)
        key_u64(w, "tokens_limit", *e.tokens_limit);
    // At most one of "reset_in" and "reset_at" appears, as the variant holds one alternative; with
    // any other alternative neither is written. The point in time is signed, so it goes through
    // jsonw_i64 and not key_u64.
    if (const auto* in = std::get_if<BudgetResetIn>(&e.reset)) {
        key_u64(w, "reset_in", in->seconds);
    } else if (const auto* at = std::get_if<BudgetResetAt>(&e.reset)) {
        json::jsonw_key(w, "reset_at");
        json::jsonw_i64(w, at->time);
    }
    if (e.window)
        key_u64(w, "window", *e.window);
}

void write_permission(json::JsonWriter& w, const ProgressPermission& e)
{
    begin(w, "permission");
    key_string(w, "id", or_empty(e.id));
    key_string(w, "name", or_empty(e.name));
    if (e.summary && !e.summary->empty())
        key_string(w, "summary", *e.summary);
    key_string(w, "decision", e.allowed ? "allow" : "deny");
    key_string(w, "by", or_empty(e.by));
    if (e.took_ms != 0)
        key_u64(w, "took_ms", e.took_ms);
    // Written even when empty, unlike "summary", which is left out if absent or empty.
    key_string(w, "reason", or_empty(e.reason));
    if (e.checker)
        key_string(w, "checker", *e.checker);
}

void write_retry(json::JsonWriter& w, const ProgressRetry& e)
{
    begin(w, "retry");
    // Absent numbers go out as 0, so the four members are present in each retry event, but a
    // reader can't tell absent from zero.
    key_u64(w, "attempt", e.attempt.value_or(0));
    key_u64(w, "of", e.of.value_or(0));
    key_u64(w, "wait_ms", e.wait_ms.value_or(0));
    key_string(w, "why", or_empty(e.why));
}

void write_outcome(json::JsonWriter& w, const ProgressOutcome& e)
{
    begin(w, "outcome");
    key_string(w, "id", or_empty(e.id));
    key_string(w, "kind", outcome_kind_word(e.kind));
    if (e.ask)
        key_string(w, "ask", *e.ask);
}

// Writes the object of a kind that has one; the caller has checked progress_event_has_json.
void write_event(json::JsonWriter& w, const ProgressEvent& event)
{
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            // Returns before the shared jsonw_end_object below, because no object was opened. A
            // new event type needs its own branch that calls begin; without one it would fall
            // through to that end with nothing to close.
            if constexpr (std::is_same_v<T, ProgressInternal> || std::is_same_v<T, ProgressNoteCard>) {
                return;
            } else if constexpr (std::is_same_v<T, ProgressText>) {
                begin(w, "text");
                key_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressThinking>) {
                begin(w, "thinking");
                key_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressToolStart>) {
                begin(w, "tool_start");
                key_string(w, "id", or_empty(e.id));
                key_string(w, "name", or_empty(e.name));
                tool_args_write_member(w, or_empty(e.args));
            } else if constexpr (std::is_same_v<T, ProgressToolDone>) {
                write_tool_done(w, e);
            } else if constexpr (std::is_same_v<T, ProgressStepEnd>) {
                begin(w, "step_end");
                json::jsonw_key(w, "stop");
                // The key is already out, so a missing stop reason needs a value as well: null.
                if (e.stop)
                    json::jsonw_string(w, ai::stop_reason_word(*e.stop));
                else
                    json::jsonw_null(w);
                usage_write_member(w, e.usage);
            } else if constexpr (std::is_same_v<T, ProgressBudget>) {
                write_budget(w, e);
            } else if constexpr (std::is_same_v<T, ProgressNested>) {
                begin(w, "nested");
                key_string(w, "id", or_empty(e.id));
                json::jsonw_key(w, "inner");
                // Dereferenced without a test because progress_event_has_json has followed the
                // same chain and refused a null inner. The recursive call writes a complete
                // object, which becomes the value of "inner".
                write_event(w, *e.inner);
            } else if constexpr (std::is_same_v<T, ProgressPermission>) {
                write_permission(w, e);
            } else if constexpr (std::is_same_v<T, ProgressCheck>) {
                begin(w, "check");
                usage_write_member(w, e.usage);
            } else if constexpr (std::is_same_v<T, ProgressSteered>) {
                begin(w, "steered");
                key_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressRetry>) {
                write_retry(w, e);
            } else if constexpr (std::is_same_v<T, ProgressTodo>) {
                begin(w, "todo");
                json::jsonw_key(w, "items");
                todo_items_write_json(e.steps, w);
            } else if constexpr (std::is_same_v<T, ProgressHarness>) {
                begin(w, "harness");
                key_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressSignature>) {
                begin(w, "signature");
                write_usage_json(e.totals, w);
            } else if constexpr (std::is_same_v<T, ProgressOutcome>) {
                write_outcome(w, e);
            } else if constexpr (std::is_same_v<T, ProgressLean>) {
                begin(w, "lean");
                json::jsonw_key(w, "lean");
                // The report can't be null here, since progress_event_has_json refuses such an
                // event.
                e.report->write_json(w);
            } else if constexpr (std::is_same_v<T, ProgressAgyStep>) {
                // Goes out under the same type as ProgressHarness, with a "text" line in the same
                // place; the added "step" member carries the details as separate fields.
                begin(w, "harness");
                std::string summary;
                agy_step_summary_text(e.step, summary);
                key_string(w, "text", summary);
                agy_step_write_member(w, e.step);
            }
            json::jsonw_end_object(w);
        },
        event.value);
}

} // namespace

// A nested event has JSON only if its innermost event does: a note card wrapped twice gives false,
// so no wrapper is left with an empty "inner". write_event relies on the null checks made here.
bool progress_event_has_json(const ProgressEvent& event)
{
    if (event.is<ProgressInternal>() || event.is<ProgressNoteCard>())
        return false;
    if (const auto* nested = event.as<ProgressNested>())
        return nested->inner && progress_event_has_json(*nested->inner);
    if (const auto* lean = event.as<ProgressLean>())
        return lean->report != nullptr;
    return true;
}

// Writes nothing at all for an event without JSON, and doesn't report it. A caller that adds a
// separator or line end around the object has to ask progress_event_has_json itself.
void progress_event_write_json(json::JsonWriter& w, const ProgressEvent& event)
{
    if (progress_event_has_json(event))
        write_event(w, event);
}

void usage_write_member(json::JsonWriter& w, const ai::Usage& usage)
{
    json::jsonw_key(w, "usage");
    json::jsonw_begin_object(w);
    key_u64(w, "input", usage.input);
    key_u64(w, "output", usage.output);
    key_u64(w, "cache_read", usage.cache_read);
    key_u64(w, "cache_write", usage.cache_write);
    if (usage.web_search_requests != 0)
        key_u64(w, "web_search_requests", usage.web_search_requests);
    if (usage.cost)
        key_u64(w, "cost", *usage.cost);
    if (usage.billed)
        key_u64(w, "billed", *usage.billed);
    // Web searches without a cost mark the cost as partial even if the flag is unset: 2 requests
    // and no cost give "cost_partial": true. With a cost present, or with no requests, only the
    // flag decides.
    if ((usage.web_search_requests != 0 && !usage.cost) || usage.cost_partial)
        key_bool(w, "cost_partial", true);
    json::jsonw_end_object(w);
}

// A valid JSON object is embedded as an object; anything else becomes a string. So {"a":1} gives
// "args":{"a":1}, while [1], a cut-off {"a": or empty text is written as a quoted string.
void tool_args_write_member(json::JsonWriter& w, std::string_view args)
{
    json::jsonw_key(w, "args");
    const std::string_view trimmed = trim_json_space(args);
    // The size test keeps front() and back() off an empty view, and the brace tests spare other
    // text the full parse. The untrimmed args are validated and written, so surrounding white
    // space goes out with them.
    if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}' && json::json_text_is_valid(args)) {
        // In valid JSON a line break can only be white space between tokens; as a blank it
        // keeps the object on the event's one line.
        if (args.find_first_of("\r\n") == std::string_view::npos) {
            json::jsonw_raw(w, args);
        } else {
            std::string one_line(args);
            std::replace_if(one_line.begin(), one_line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            json::jsonw_raw(w, one_line);
        }
    } else
        json::jsonw_string_bytes(w, args);
}

// Replaces whatever `out` held. A running tool step with name "grep" and gist "main" starts as
// "[agy] grep main (running"; the exit code suffix and the closing bracket follow.
void agy_step_summary_text(const AgyStep& step, std::string& out)
{
    out.clear();
    out += "[agy] ";
    if (step.kind == AgyStepKind::Thinking) {
        out += "thinking";
        // The brackets appear only if there is something to put in them, and the dot only between
        // two present parts.
        if (step.duration_ms || step.thinking_tokens != 0) {
            out += " (";
            if (step.duration_ms)
                format_elapsed_ms(*step.duration_ms, out);
            if (step.duration_ms && step.thinking_tokens != 0)
                out += " \u00b7 ";
            if (step.thinking_tokens != 0) {
                format_count_short(step.thinking_tokens, out);
                out += " tok";
            }
            out += ')';
        }
        return;
    }
    // Thinking steps have returned above, so a nameless step that isn't a tool is a subagent.
    if (!step.name.empty())
        out += step.name;
    else
        out += step.kind == AgyStepKind::Tool ? "tool" : "subagent";
    if (!step.gist.empty()) {
        out += ' ';
        out += step.gist;
    }
    out += " (";
    out += step.state == AgyStepState::Running ? "running" : step.state == AgyStepState::Done ? "done" : "error";
    if (step.state != AgyStepState::Running && step.duration_ms) {
        out += " \u00b7 ";
        format_elapsed_ms(*step.duration_ms, out);
    }
    push_exit_code_suffix(step.exit_code, out);
    out += ')';
    if (step.state == AgyStepState::Done) {
        // Without a line break find gives npos, and substr then takes the whole head. The '\r' of
        // a CRLF ending is cut off next.
        std::string_view first = std::string_view(step.output_head).substr(0, step.output_head.find('\n'));
        if (first.ends_with('\r'))
            first.remove_suffix(1);
        if (!first.empty()) {
            out += " \u2014 ";
            push_clipped_chars(first, 80, out);
            // The first line is already shown, so it is taken off the count: 3 lines give "(+2
            // lines)", while 0 or 1 add nothing. If the first line is empty, neither it nor the
            // count is shown.
            if (step.output_lines >= 2) {
                out += " (+";
                out += std::to_string(step.output_lines - 1);
                out += " lines)";
            }
        }
    } else if (step.state == AgyStepState::Error && !step.error.empty()) {
        // The error is added whole, neither clipped nor cut at its first line, so the summary can
        // span several lines.
        out += ": ";
        out += step.error;
    }
}

// Optional values are written whenever present, so index 0 and exit code 0 appear; empty strings
// and zero token counts are left out.
void agy_step_write_member(json::JsonWriter& w, const AgyStep& step)
{
    json::jsonw_key(w, "step");
    json::jsonw_begin_object(w);
    key_string(w, "kind", step.kind == AgyStepKind::Tool ? "tool" : step.kind == AgyStepKind::Subagent ? "subagent" : "thinking");
    key_string(w, "state", step.state == AgyStepState::Running ? "running" : step.state == AgyStepState::Done ? "done" : "error");
    if (step.index)
        key_u64(w, "index", *step.index);
    if (!step.name.empty())
        key_string(w, "name", step.name);
    if (!step.gist.empty())
        key_string(w, "gist", step.gist);
    if (step.duration_ms)
        key_u64(w, "duration_ms", *step.duration_ms);
    if (!step.error.empty())
        key_string(w, "error", step.error);
    if (step.exit_code) {
        json::jsonw_key(w, "exit_code");
        json::jsonw_i64(w, *step.exit_code);
    }
    // The line count travels only with the output head; with an empty head neither is written.
    if (!step.output_head.empty()) {
        key_string(w, "output_head", step.output_head);
        key_u64(w, "output_lines", step.output_lines);
    }
    if (step.thinking_tokens != 0)
        key_u64(w, "thinking_tokens", step.thinking_tokens);
    if (step.output_tokens != 0)
        key_u64(w, "output_tokens", step.output_tokens);
    json::jsonw_end_object(w);
}

// An empty word is settled here and never reaches the parser. Any other word comes back as the
// numeric value of the parsed stop reason, narrowed to one byte.
uint8_t step_stop_word_parse(std::string_view word)
{
    if (word.empty())
        return ai::STOP_REASON_NONE;
    return static_cast<uint8_t>(ai::stop_reason_parse_journal(word));
}

} // namespace quarnel::session
