// json/tool_args.h: flat parser of a model's tool-call arguments; pure functions, any thread.
//
// The arguments object becomes a flat list of fields (strings, numbers, booleans and
// arrays of such objects) in text order; nested objects and nulls are left out.
// Callers look up the one or two fields they need.
#pragma once

#include "json/reader.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::json {

enum class ToolArgKind : uint8_t { String = 0, Number = 1, Bool = 2, ObjectList = 3 };

struct ToolArgField;
using ToolArgs = std::vector<ToolArgField>;

// One member, owning its parts. Key and text are decoded leniently, invalid UTF-8
// replaced by U+FFFD; a number is read as a double and truncated toward zero,
// saturating at the int64 limits; an array keeps its object elements only.
struct ToolArgField {
    std::string key;
    std::variant<std::string, int64_t, bool, std::vector<ToolArgs>> value;

    ToolArgKind kind() const { return static_cast<ToolArgKind>(value.index()); }
    bool operator==(const ToolArgField&) const = default;
};

// Nesting bound for arrays of objects inside objects: the arguments come from a
// model, so deep input must not exhaust the stack. Beyond it: "DepthLimit at position N".
inline constexpr uint32_t TOOL_ARGS_MAX_DEPTH = 64;

// The reader stands before an object; it is left just past the closing brace.
// Errors read "UnexpectedEnd at position 41".
std::expected<ToolArgs, std::string> tool_args_parse_flat(JsonReader& reader);
// The reader stands before an array; the field lists of its object elements.
std::expected<std::vector<ToolArgs>, std::string> tool_args_parse_object_array(JsonReader& reader);
// The whole argument text.
std::expected<ToolArgs, std::string> tool_args_parse_text(std::string_view text);

// The first field named `key`, whatever its kind; null when none.
const ToolArgField* tool_arg_find(const ToolArgs& args, std::string_view key);
// The first field named `key` when it has the asked kind; nothing otherwise, also when
// a later field of the same name would have it.
std::optional<std::string_view> tool_arg_string(const ToolArgs& args, std::string_view key);
std::optional<int64_t> tool_arg_number(const ToolArgs& args, std::string_view key);
std::optional<bool> tool_arg_bool(const ToolArgs& args, std::string_view key);
const std::vector<ToolArgs>* tool_arg_objects(const ToolArgs& args, std::string_view key);

// A decimal number written as text ("12", " 7 ", "-3.9", "1e3"): Unicode white space trimmed,
// read as a floating-point number and truncated toward zero, saturated to the 64-bit range.
// Nothing for an empty text, text that is no number, or an infinite value or NaN.
std::optional<int64_t> tool_arg_decimal_text(std::string_view text);
// The integer of `key`: a JSON number, or a string that `tool_arg_decimal_text` reads; nothing
// for any other first field of that name.
std::optional<int64_t> tool_arg_integer(const ToolArgs& args, std::string_view key);

// The string value of `key` in an argument text, never an error: the text is trimmed of Unicode
// white space; an empty text, one that does not parse, a missing key or a first field of that
// name that is not a string give nothing. The one reader of a single argument that the gate, the
// transcript and the tools share.
std::optional<std::string> tool_args_get_string(std::string_view arguments, std::string_view key);

} // namespace quarnel::json
