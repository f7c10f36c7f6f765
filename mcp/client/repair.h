// mcp/client/repair.h: numbers that a model wrote as strings, rewritten as numbers where a tool's
// input schema asks for one; every other byte is copied as written. Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::mcp {

// The arguments (one JSON object) rewritten against the input schema, or none when they are no
// single object or do not read; the caller then keeps them as they were.
std::optional<std::string> mcp_repair_arguments(std::string_view arguments, std::string_view schema);

// The raw text of the first member `name` of a JSON object text; none for no object or member.
std::optional<std::string_view> mcp_schema_member(std::string_view object, std::string_view name);

} // namespace quarnel::mcp
