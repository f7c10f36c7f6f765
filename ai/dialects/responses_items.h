// ai/dialects/responses_items.h: readers of one Responses output item and of Responses error
// objects, over raw JSON text without a value tree; pure functions, any thread.
#pragma once

#include "ai/stream_event.h"
#include "json/reader.h"

#include <cstdint>
#include <string_view>

namespace quarnel::ai {

// The members of one output item as raw strings borrowing the item's text; a member that is
// absent or null is the empty raw string.
struct ResponsesOutputItem {
    json::JsonRawStr type;
    json::JsonRawStr role;
    json::JsonRawStr phase;
    json::JsonRawStr call_id;
    // The provider's own spellings of the built-in tools are turned into ours ("Bash" is "bash").
    json::JsonRawStr name;
    json::JsonRawStr arguments; // a JSON text inside a JSON string
    json::JsonRawStr encrypted_content;

    bool operator==(const ResponsesOutputItem&) const = default;
};

enum class ResponsesItemKind : uint8_t {
    Message = 0,
    Reasoning = 1,
    ToolCall = 2, // "function_call", "local_shell_call", "custom_tool_call"
    WebSearchCall = 3,
    Other = 4,
};

// One output item object; the reader's error (kind and position) when the text is not an
// object, a member has the wrong kind of value, or the JSON is malformed.
json::JsonResult<ResponsesOutputItem> responses_output_item_read(std::string_view item);

// The kind of an item's raw "type" bytes, compared as written: an escaped type is Other.
ResponsesItemKind responses_item_kind(std::string_view raw_type);

// A StreamError from an error object: its kind is "code", or "type" when no code came first,
// and its message "message"; both raw. The error says where reading stopped when the text is
// not such an object.
json::JsonResult<StreamEvent> responses_error_object_read(std::string_view text);

// A StreamError from the "error" member of a response object; empty kind and message when the
// response has no error or a null one.
json::JsonResult<StreamEvent> responses_response_error_read(std::string_view text);

// A string taken raw, or null as the empty raw string; any other value is an error.
json::JsonResult<json::JsonRawStr> json_string_null_empty_read(json::JsonReader& reader);

} // namespace quarnel::ai
