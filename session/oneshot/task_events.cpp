/*
 * Turns one JSON line of a task child into a typed event. The entry point checks nesting depth and
 * UTF-8, reads the `type` word and passes the line to the branch for that word, which looks up the
 * members it needs by scanning the object text again. A missing required member or an unknown type
 * gives no event, while most optional members are simply left unset. A nested line goes through
 * the same entry point one level deeper. The look-up and usage helpers are also callable on their
 * own, and a separate check tells whether a tool list is limited to read-only names.
 */
#include "session/oneshot/task_events.h"

#include "session/oneshot/progress_json.h"
#include "agent/journal/todo_items.h"
#include "agent/permissions/checker_domain.h"
#include "state/settings/value_forms.h"
#include "json/reader.h"
#include "json/text.h"
#include "text/number.h"
#include "text/utf8.h"

#include <limits>

namespace quarnel::session {

namespace {

using namespace agent;
using namespace accounts;
using namespace state;

// Visits the top-level members of an object text in order until `visit` returns false.
// False when the text is not an object or a value cannot be skipped.
template <class Visit>
bool for_each_member(std::string_view object_text, Visit&& visit)
{
    // A visitor that stops early also gets true, and the text after that member is not looked at.
    // So with a repeated key, a visitor that stops at its match sees the first value, and one that
    // goes on overwriting ends with the last.
    json::JsonReader reader(object_text);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    while (true) {
        const auto key = json::json_next_key(reader);
        // Two levels of optional: an empty outer one is a syntax error, an empty inner one is the
        // object's regular end.
        if (!key)
            return false;
        if (!*key)
            return true;
        const auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return false;
        if (!visit(**key, *raw))
            return true;
    }
}

std::optional<std::string> get_string(std::string_view line, std::string_view key)
{
    return json::json_object_get_string(line, key);
}

std::optional<int64_t> raw_i64(std::string_view raw)
{
    json::JsonReader reader(raw);
    const auto value = json::json_read_i64(reader);
    // The number must fill the whole value; anything left over means it was not a plain integer.
    if (!value || !reader.at_end())
        return std::nullopt;
    return *value;
}

std::optional<ProgressEvent> decode_budget(std::string_view line)
{
    ProgressBudget budget;
    const bool ok = for_each_member(line, [&](const json::JsonRawStr& key, std::string_view raw) {
        const std::optional<int64_t> value = raw_i64(raw);
        // A value that is no integer, or is negative, skips just this member and leaves the rest
        // of the budget usable.
        if (!value || *value < 0)
            return true;
        const auto u = static_cast<uint64_t>(*value);
        const std::string_view k = key.bytes;
        if (k == "window") {
            // A window too large for 32 bits is left unset, as a clamped size would pass for a
            // real one.
            if (u <= std::numeric_limits<uint32_t>::max())
                budget.window = static_cast<uint32_t>(u);
        } else if (k == "reset_at") {
            // `reset_at` and `reset_in` fill the same field, so if a line has both, the later one
            // stands.
            budget.reset = BudgetResetAt{*value};
        } else if (k == "reset_in") {
            // Clamped, not dropped: 4294967296 becomes 4294967295.
            budget.reset = BudgetResetIn{static_cast<uint32_t>(std::min<uint64_t>(u, std::numeric_limits<uint32_t>::max()))};
        } else if (k == "tokens_left") {
            budget.tokens_left = u;
        } else if (k == "tokens_limit") {
            budget.tokens_limit = u;
        } else if (k == "requests_left") {
            budget.requests_left = u;
        } else if (k == "requests_limit") {
            budget.requests_limit = u;
        }
        return true;
    });
    if (!ok)
        return std::nullopt;
    return ProgressEvent(std::move(budget));
}

std::optional<TaskEvent> decode_signature(std::string_view line)
{
    // Walks the members itself rather than through `for_each_member`, because the journal's field
    // reader takes each value straight from the reader.
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    TurnSignature totals;
    bool typed = false;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        // `type` is consumed here, before the journal's reader sees it. It may stand anywhere in
        // the object, so it is judged only after the last member.
        if (json::json_key_equals(**key, "type")) {
            const auto value = json::json_read_string(reader);
            if (!value)
                return std::nullopt;
            typed = json::json_key_equals(*value, "signature");
            continue;
        }
        // One field that the journal's reader refuses fails the whole line, so totals that were
        // read in part are not passed on.
        if (!journal_signature_field_read(totals, **key, reader))
            return std::nullopt;
    }
    if (!typed)
        return std::nullopt;
    return TaskEvent(ProgressEvent(ProgressSignature{std::move(totals)}));
}

std::optional<TaskEvent> decode_outcome(std::string_view line)
{
    const std::optional<std::string> kind = get_string(line, "kind");
    if (!kind)
        return std::nullopt;
    ProgressOutcome outcome;
    outcome.id = get_string(line, "id");
    if (*kind == "ready") {
        outcome.kind = OutcomeKind::Ready;
    } else if (*kind == "blocked") {
        outcome.kind = OutcomeKind::Blocked;
    } else if (*kind == "failed") {
        outcome.kind = OutcomeKind::Failed;
    } else if (*kind == "dropped") {
        outcome.kind = OutcomeKind::Dropped;
    } else if (*kind == "waiting") {
        outcome.ask = get_string(line, "ask");
        // A waiting outcome is of use only with its question; without `ask` it is reported as
        // blocked.
        outcome.kind = outcome.ask ? OutcomeKind::Waiting : OutcomeKind::Blocked;
    } else {
        // An unknown kind gives no event rather than a guessed outcome.
        return std::nullopt;
    }
    return TaskEvent(ProgressEvent(std::move(outcome)));
}

std::optional<TaskEvent> decode_question(std::string_view line)
{
    const std::optional<uint64_t> ask = json_object_get_u64(line, "ask");
    std::optional<std::string> tool = get_string(line, "tool");
    // The number is needed to address the answer and the tool to say what is asked; the other
    // members may be missing.
    if (!ask || !tool)
        return std::nullopt;
    TaskQuestion q;
    q.ask = *ask;
    q.tool = std::move(*tool);
    q.id = get_string(line, "id");
    q.summary = get_string(line, "summary");
    q.args = get_string(line, "args");
    q.rule = get_string(line, "rule");
    q.why = get_string(line, "why");
    q.once = json::json_object_get_bool(line, "once");
    // The domain is stored as its index in `CHECKER_DOMAINS`, so a key that matches the third
    // entry gives 2. A gloss that names no known domain leaves `domain` unset, and the question is
    // still delivered.
    if (const auto gloss = get_string(line, "gloss")) {
        if (const auto domain = checker_domain_from_text(*gloss)) {
            for (size_t i = 0; i < CHECKER_DOMAINS.size(); ++i)
                if (CHECKER_DOMAINS[i].key == domain->key)
                    q.domain = static_cast<uint8_t>(i);
        }
    }
    q.scratch = get_string(line, "scratch");
    return TaskEvent(std::move(q));
}

std::optional<TaskEvent> decode_todo(std::string_view line)
{
    std::optional<std::vector<TodoStep>> items;
    // The result of the walk is not needed: `items` stays empty if the member was not reached or
    // its array could not be read, and the test below covers both.
    for_each_member(line, [&](const json::JsonRawStr& key, std::string_view raw) {
        if (key.bytes != "items")
            return true;
        json::JsonReader reader(raw);
        items = journal_todo_items_read(reader);
        // A comma before the closing bracket ends the array without taking the bracket: the
        // value has not been read whole, so the line fails as it would inside the journal.
        if (items && reader.peek() >= 0)
            items.reset();
        // Stops at the first `items`, even when it could not be read, so a later duplicate cannot
        // stand in for it.
        return false;
    });
    if (!items)
        return std::nullopt;
    return TaskEvent(TaskTodo{std::move(*items)});
}

std::optional<TaskEvent> decode_nested(std::string_view line, uint32_t depth)
{
    const std::optional<std::string> inner_text = json_object_get_raw(line, "inner");
    if (!inner_text)
        return std::nullopt;
    // Each level adds one to the depth, and the entry point tests it before parsing, which bounds
    // the recursion however deeply the child nests its lines.
    std::optional<TaskEvent> inner = task_event_decode(*inner_text, depth + 1);
    if (!inner)
        return std::nullopt;
    ProgressEvent inner_event;
    if (auto* progress = std::get_if<ProgressEvent>(&*inner))
        inner_event = std::move(*progress);
    else if (auto* text = std::get_if<TaskText>(&*inner))
        inner_event = ProgressText{std::move(text->text)};
    else
        return std::nullopt; // an error, a question or a todo list never travels nested
    // The id is that of the wrapping line; the inner event keeps its own.
    return TaskEvent(ProgressEvent(ProgressNested(get_string(line, "id"), std::move(inner_event))));
}

std::optional<TaskEvent> decode_typed(std::string_view type, std::string_view line, uint32_t depth)
{
    if (type == "text" || type == "thinking") {
        std::optional<std::string> text = get_string(line, "text");
        if (!text)
            return std::nullopt;
        // Text and thinking share their required member but part here: text becomes a `TaskText`,
        // thinking a progress event.
        if (type == "text")
            return TaskEvent(TaskText{std::move(*text)});
        return TaskEvent(ProgressEvent(ProgressThinking{std::move(*text)}));
    }
    if (type == "step_end" || type == "check") {
        std::optional<ai::Usage> usage = event_usage_decode(line);
        if (!usage)
            return std::nullopt;
        if (type == "check")
            return TaskEvent(ProgressEvent(ProgressCheck{*usage}));
        ProgressStepEnd step{.usage = *usage};
        // A missing `stop` is read as the empty word. When the parser answers `STOP_REASON_NONE`,
        // the step keeps its default and the usage is still reported.
        const uint8_t stop = step_stop_word_parse(get_string(line, "stop").value_or(""));
        if (stop != ai::STOP_REASON_NONE)
            step.stop = static_cast<ai::StopReason>(stop);
        return TaskEvent(ProgressEvent(std::move(step)));
    }
    if (type == "tool_start")
        return TaskEvent(ProgressEvent(ProgressToolStart{
            get_string(line, "id"), get_string(line, "name"), json_object_get_raw(line, "args")}));
    if (type == "tool_done") {
        ProgressToolDone done;
        done.id = get_string(line, "id");
        done.name = get_string(line, "name");
        done.is_error = json::json_object_get_bool(line, "is_error");
        // The cost stays optional, so an unknown cost differs from a cost of 0, whereas a missing
        // byte count becomes 0.
        done.cost = json_object_get_u64(line, "cost");
        done.cost_partial = json::json_object_get_bool(line, "cost_partial");
        done.reason = get_string(line, "reason");
        done.bytes = json_object_get_u64(line, "bytes").value_or(0);
        return TaskEvent(ProgressEvent(std::move(done)));
    }
    if (type == "permission") {
        ProgressPermission p;
        p.id = get_string(line, "id");
        p.name = get_string(line, "name");
        p.summary = get_string(line, "summary");
        // Only the exact word `allow` counts as allowed; a missing or different decision is shown
        // as not allowed.
        p.allowed = get_string(line, "decision") == "allow";
        p.by = get_string(line, "by");
        const std::optional<uint64_t> took = json_object_get_u64(line, "took_ms");
        // A time that does not fit 32 bits becomes 0, unlike the clamped `reset_in` of a budget.
        p.took_ms = took && *took <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(*took) : 0;
        p.reason = get_string(line, "reason");
        p.checker = get_string(line, "checker");
        return TaskEvent(ProgressEvent(std::move(p)));
    }
    if (type == "retry")
        return TaskEvent(ProgressEvent(ProgressRetry{json_object_get_u64(line, "attempt"), json_object_get_u64(line, "of"),
                                                     json_object_get_u64(line, "wait_ms"), get_string(line, "why")}));
    if (type == "error") {
        std::optional<std::string> message = get_string(line, "message");
        if (!message)
            return std::nullopt;
        return TaskEvent(TaskError{std::move(*message)});
    }
    if (type == "budget") {
        // Decoded to a progress event first, then wrapped, so that a budget which is not a
        // readable object fails the line.
        std::optional<ProgressEvent> budget = decode_budget(line);
        if (!budget)
            return std::nullopt;
        return TaskEvent(std::move(*budget));
    }
    if (type == "nested")
        return decode_nested(line, depth);
    if (type == "todo")
        return decode_todo(line);
    if (type == "outcome")
        return decode_outcome(line);
    if (type == "question")
        return decode_question(line);
    if (type == "signature")
        return decode_signature(line);
    return std::nullopt;
}

} // namespace

std::optional<TaskEvent> task_event_decode(std::string_view line, uint32_t depth)
{
    // A depth equal to `TASK_EVENT_MAX_DEPTH` is still decoded and one more is refused. The depth
    // test comes first and so spares the scan of a line that is too deep.
    if (depth > TASK_EVENT_MAX_DEPTH || !text::utf8_is_valid(line))
        return std::nullopt;
    const std::optional<std::string> type = get_string(line, "type");
    if (!type)
        return std::nullopt;
    return decode_typed(*type, line, depth);
}

// Gives the value's JSON text as it stands, so a string keeps its quotes and an object its braces.
// The result is a copy and does not depend on the line's lifetime. The search ends at the first
// match, so damage later in the line goes unnoticed here.
std::optional<std::string> json_object_get_raw(std::string_view object_text, std::string_view key)
{
    std::optional<std::string> found;
    for_each_member(object_text, [&](const json::JsonRawStr& k, std::string_view raw) {
        if (k.bytes != key)
            return true;
        // Made present before the text is appended, since the append needs a string to write to.
        found.emplace();
        text::utf8_append_lossy(*found, raw);
        return false;
    });
    return found;
}

std::optional<uint64_t> json_object_get_u64(std::string_view object_text, std::string_view key)
{
    const std::optional<std::string> raw = json_object_get_raw(object_text, key);
    if (!raw)
        return std::nullopt;
    // The raw text must parse as a number, so a missing member and one of another type both give
    // none.
    return text::parse_u64(*raw, text::LeadingPlus::allowed);
}

std::optional<ai::Usage> event_usage_decode(std::string_view line)
{
    const std::optional<std::string> object = json_object_get_raw(line, "usage");
    if (!object)
        return std::nullopt;
    json::JsonReader reader(*object);
    if (reader.peek() != '{')
        return std::nullopt;
    ai::Usage usage;
    bool partial_ok = true;
    const bool ok = for_each_member(*object, [&](const json::JsonRawStr& key, std::string_view raw) {
        const std::string_view k = key.bytes;
        // Parsed for each member up front; for `cost_partial` the number is ignored and the raw
        // text compared instead.
        const std::optional<uint64_t> number = text::parse_u64(raw, text::LeadingPlus::allowed);
        // An unreadable token count falls back to 0, but an unreadable `cost` or `billed` becomes
        // none: with `null` for both, `input` is 0 and `cost` is unknown, not free.
        if (k == "input") usage.input = number.value_or(0);
        else if (k == "output") usage.output = number.value_or(0);
        else if (k == "cache_read") usage.cache_read = number.value_or(0);
        else if (k == "cache_write") usage.cache_write = number.value_or(0);
        else if (k == "web_search_requests") usage.web_search_requests = number.value_or(0);
        else if (k == "cost") usage.cost = number;
        else if (k == "billed") usage.billed = number;
        else if (k == "cost_partial") {
            // Anything but the two JSON booleans rejects the whole usage, and with it the
            // `step_end` or `check` line that carries it.
            if (raw == "true") usage.cost_partial = true;
            else if (raw == "false") usage.cost_partial = false;
            else partial_ok = false;
        }
        return partial_ok;
    });
    // Both tests are needed: a bad `cost_partial` stops the walk early, which `for_each_member`
    // reports as true.
    if (!ok || !partial_ok)
        return std::nullopt;
    return usage;
}

namespace {

constexpr std::string_view READ_ONLY_TOOL_NAMES[] = {
    "git", "read", "grep", "find", "symbol", "outline", "web_fetch", "web_search", "memory_search", "session_search",
};

} // namespace

// The span points into the array above, which has static storage, so it stays valid for the whole
// run.
const std::span<const std::string_view> READ_ONLY_TOOLS = READ_ONLY_TOOL_NAMES;

// Names must match exactly: `read` and `grep` together give true, while adding one name outside
// the list gives false.
bool tools_all_read_only(std::span<const std::string> tools)
{
    // Without this an empty list would pass the loop and count as read-only, though it names no
    // tool at all.
    if (tools.empty())
        return false;
    for (const std::string& tool : tools) {
        bool found = false;
        for (const std::string_view name : READ_ONLY_TOOL_NAMES)
            found = found || name == tool;
        if (!found)
            return false;
    }
    return true;
}

} // namespace quarnel::session
