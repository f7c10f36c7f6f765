// agent/planning/todo_form.h: the model's `todo` arguments read into entries, forgiving in what
// it accepts (several names for one key, numbers as text, the array sent as a string) and strict
// in what it needs; pure, any thread.
#pragma once

#include "agent/planning/todo_step.h"
#include "json/reader.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One entry as the model sent it.
struct TodoItem {
    std::string text; // normalized; empty when none was sent
    std::optional<std::vector<uint32_t>> after; // none: not sent; an empty list counts as sent
    std::optional<std::string> kind;            // "bash" or "agent"
    std::optional<std::string> agent;
    std::optional<std::string> model;
    std::optional<uint32_t> id; // 1 to 9999
    std::optional<TodoState> state;
    std::optional<ai::EffortLevel> effort;
    bool operator==(const TodoItem&) const = default;
};

// The most entries one call may send.
inline constexpr size_t TODO_ITEMS_MAX = 50;

// The entries of the arguments text in order, or the one error text that goes back to the model.
std::expected<std::vector<TodoItem>, std::string> todo_list_from_json(std::string_view arguments);
// The same from a reader placed before the array.
std::expected<std::vector<TodoItem>, std::string> todo_items_read(json::JsonReader& reader);
// One value of an after key appended to `after`; false when the value is malformed.
bool todo_after_value_read(json::JsonReader& reader, std::vector<uint32_t>& after);

} // namespace quarnel::agent
