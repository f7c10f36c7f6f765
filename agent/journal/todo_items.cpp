#include "agent/journal/todo_items.h"

#include "platform/error.h"

namespace quarnel::agent {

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
    const int64_t value = QUARNEL_TRY(json::json_read_i64(reader));
    if (value < 0)
        return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(value));
}

json::JsonResult<std::optional<std::string>> read_optional_text(json::JsonReader& reader)
{
    return std::optional<std::string>(QUARNEL_TRY(read_text(reader)));
}

json::JsonResult<uint32_t> read_u32(json::JsonReader& reader)
{
    const auto value = QUARNEL_TRY(read_u64(reader));
    return value && *value <= UINT32_MAX ? static_cast<uint32_t>(*value) : 0u;
}

json::JsonResult<void> read_usage(json::JsonReader& reader, ai::Usage& usage)
{
    QUARNEL_TRY(json::json_begin_object(reader));
    while (const auto key = QUARNEL_TRY(json::json_next_key(reader))) {
        const std::string_view k = key->bytes;
        uint64_t* counter = k == "input"        ? &usage.input
                            : k == "output"     ? &usage.output
                            : k == "cache_read" ? &usage.cache_read
                            : k == "cache_write" ? &usage.cache_write
                                                 : nullptr;
        if (counter)
            *counter = QUARNEL_TRY(read_u64(reader)).value_or(0);
        else
            QUARNEL_TRY(json::json_skip_value(reader));
    }
    return {};
}

// One step object; none (in the value) when it lacks a text or has an unknown state.
json::JsonResult<std::optional<TodoStep>> read_step(json::JsonReader& reader)
{
    TodoStep step;
    bool has_text = false;
    bool state_ok = true;
    QUARNEL_TRY(json::json_begin_object(reader));
    while (const auto key = QUARNEL_TRY(json::json_next_key(reader))) {
        const std::string_view k = key->bytes;
        if (k == "id") {
            step.id = QUARNEL_TRY(read_u32(reader));
        } else if (k == "text") {
            step.text = QUARNEL_TRY(read_text(reader));
            has_text = true;
        } else if (k == "state") {
            const auto state = todo_state_parse(QUARNEL_TRY(read_text(reader)));
            state_ok = state.has_value();
            step.state = state.value_or(TodoState::Todo);
        } else if (k == "by") {
            step.by = QUARNEL_TRY(read_text(reader)) == "person";
        } else if (k == "after") {
            QUARNEL_TRY(json::json_begin_array(reader));
            while (QUARNEL_TRY(json::json_array_has_next(reader)))
                step.after.push_back(QUARNEL_TRY(read_u32(reader)));
        } else if (k == "under") {
            step.under = QUARNEL_TRY(read_u32(reader));
        } else if (k == "kind") {
            step.kind = QUARNEL_TRY(read_optional_text(reader));
        } else if (k == "agent") {
            step.agent = QUARNEL_TRY(read_optional_text(reader));
        } else if (k == "model") {
            step.model = QUARNEL_TRY(read_optional_text(reader));
        } else if (k == "effort") {
            step.effort = ai::effort_parse_word(QUARNEL_TRY(read_text(reader)));
        } else if (k == "spent_ms") {
            step.spent_ms = QUARNEL_TRY(read_u64(reader)).value_or(0);
        } else if (k == "usage") {
            QUARNEL_TRY(read_usage(reader, step.usage));
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
    }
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
    return std::move(*items);
}

} // namespace quarnel::agent
