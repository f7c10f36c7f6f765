// tools/files/write_edit_tools.h: the pieces of the `write` and `edit` tools that other code
// and the tests look at: the edit list read from the arguments and the placeholder check; pure.
#pragma once

#include "json/tool_args.h"
#include "tools/edit/edit_engine.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::tools {

// `old` and `new` of a field list, each under its first key that holds a string: `old`, then
// `old_string`, then `old_text` (and the same for `new`).
std::pair<std::optional<std::string>, std::optional<std::string>> edit_pair_args(const json::ToolArgs& fields);

// The item field lists of `edits`: an array of objects, or a string holding a JSON array of them.
std::vector<json::ToolArgs> edits_argument(const json::ToolArgs& args);

// The one-based position in `edits` of an item without `old` or `new`.
struct EditItemMissing {
    size_t position = 0;
};

// The top-level pair first (when both are there), then the items of `edits` in order.
std::variant<std::vector<EditSpec>, EditItemMissing> edit_list_from_args(const json::ToolArgs& args);

// Somewhere in the text stands "<omitted:", at least one ASCII digit, and "B>".
bool contains_cleared_placeholder(std::string_view text);

} // namespace quarnel::tools
