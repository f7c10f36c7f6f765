/*
 * Reads a JSON array of step objects into a vector, pulling tokens from the reader in order. Two
 * kinds of failure stay apart inside: broken JSON travels up as the error of a JsonResult, while
 * readable JSON that is no acceptable list is an empty optional within a good result. The public
 * function folds both into nullopt, so a caller gets the whole list or nothing, and after a
 * refusal the reader stands wherever reading stopped.
 */
#include "core/journal/todo_items.h"

#include "platform/error.h"

namespace quarnel::core {

namespace {

// A todo list never holds more steps than this.
constexpr size_t TODO_ITEMS_MAX = 50;

json::JsonResult<std::string> read_text(json::JsonReader& reader)
{
    const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
    std::string out;
    QUARNEL_TRY(json::json_unescape_into(raw.bytes, out));
    return out;
}

json::JsonResult<std::optional<uint64_t>> read_u64(json::JsonReader& reader)
{
    // A negative number counts as absent, not as an error.
    const int64_t value = QUARNEL_TRY(json::json_read_i64(reader));
    if (value < 0)
        return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(value));
}

std::optional<TodoState> state_parse(std::string_view word)
{
    for (const TodoState state : {TodoState::Todo, TodoState::Doing, TodoState::Done, TodoState::Blocked})
        if (todo_state_word(state) == word)
            return state;
    return std::nullopt;
}

// One step object; none (in the value) when it lacks a text or a known state.
json::JsonResult<std::optional<TodoStep>> read_step(json::JsonReader& reader)
{
    TodoStep step;
    bool has_text = false;
    // Starts true because a step without a "state" key is accepted with its default; only an
    // unknown word refuses it.
    bool state_ok = true;
    QUARNEL_TRY(json::json_begin_object(reader));
    while (const auto key = QUARNEL_TRY(json::json_next_key(reader))) {
        const std::string_view k = key->bytes;
        if (k == "id") {
            const auto id = QUARNEL_TRY(read_u64(reader));
            // An id that is negative or too large, such as 4294967296, becomes 0 and does not
            // refuse the step.
            step.id = id && *id <= UINT32_MAX ? static_cast<uint32_t>(*id) : 0;
        } else if (k == "text") {
            step.text = QUARNEL_TRY(read_text(reader));
            has_text = true;
        } else if (k == "state") {
            const auto state = state_parse(QUARNEL_TRY(read_text(reader)));
            state_ok = state.has_value();
            step.state = state.value_or(TodoState::Todo);
        } else if (k == "by") {
            step.set_by = QUARNEL_TRY(read_text(reader));
        } else if (k == "started_ms") {
            step.started_ms = QUARNEL_TRY(read_u64(reader));
        } else if (k == "finished_ms") {
            step.finished_ms = QUARNEL_TRY(read_u64(reader));
        } else if (k == "tokens") {
            step.tokens = QUARNEL_TRY(read_u64(reader));
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
    }
    // Judged only after the closing brace, as keys may come in any order.
    if (!has_text || !state_ok)
        return std::optional<TodoStep>();
    return std::optional<TodoStep>(std::move(step));
}

json::JsonResult<std::optional<std::vector<TodoStep>>> read_items(json::JsonReader& reader)
{
    std::vector<TodoStep> steps;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        std::optional<TodoStep> step = QUARNEL_TRY(read_step(reader));
        // One bad step refuses the whole list, and so does a 51st: the list is never cut short. An
        // empty array is a valid, empty list.
        if (!step || steps.size() == TODO_ITEMS_MAX)
            return std::optional<std::vector<TodoStep>>();
        steps.push_back(std::move(*step));
    }
    // The array step leaves the bracket after a trailing comma unread: not a list we wrote.
    if (reader.peek() == ']')
        return std::optional<std::vector<TodoStep>>();
    return std::optional<std::vector<TodoStep>>(std::move(steps));
}

} // namespace

std::optional<std::vector<TodoStep>> journal_todo_items_read(json::JsonReader& reader)
{
    auto items = read_items(reader);
    if (!items)
        return std::nullopt;
    // Unwraps the JSON result only; the optional inside may still be empty.
    return std::move(*items);
}

} // namespace quarnel::core
