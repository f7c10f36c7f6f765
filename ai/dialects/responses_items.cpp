#include "ai/dialects/responses_items.h"

#include "platform/error.h"
#include "text/packed_rows.h"

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

struct NameMapping {
    std::string_view provider;
    std::string_view ours;
};

// The provider's spellings of the built-in tools.
constexpr auto each_tool_names_text = [](auto& row, auto&& text) {
    text(row.provider);
    text(row.ours);
};
constexpr auto TOOL_NAMES_PACKED = text::pack_rows(
    [] {
        return std::to_array<NameMapping>({
            {"Bash", "bash"},
            {"Shell", "shell"},
            {"WebFetch", "web_fetch"},
            {"WebSearch", "web_search"},
            {"ApplyPatch", "apply_patch"},
        });
    },
    each_tool_names_text);
constexpr text::RowsView<text::packed_rows<TOOL_NAMES_PACKED, decltype(each_tool_names_text)>> TOOL_NAMES{};

JsonRawStr tool_name_normalize(JsonRawStr name)
{
    if (name.has_backslash)
        return name;
    for (const NameMapping& row : TOOL_NAMES)
        if (name.bytes == row.provider)
            return JsonRawStr{row.ours, false};
    return name;
}

std::unexpected<json::JsonError> responses_item_wrong_kind(const JsonReader& r)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, r.position()});
}

struct ItemKindRow {
    std::string_view type;
    ResponsesItemKind kind;
};

constexpr auto each_item_kinds_text = [](auto& row, auto&& text) { text(row.type); };
constexpr auto ITEM_KINDS_PACKED = text::pack_rows(
    [] {
        return std::to_array<ItemKindRow>({
            {"message", ResponsesItemKind::Message},
            {"reasoning", ResponsesItemKind::Reasoning},
            {"function_call", ResponsesItemKind::ToolCall},
            {"local_shell_call", ResponsesItemKind::ToolCall},
            {"custom_tool_call", ResponsesItemKind::ToolCall},
            {"web_search_call", ResponsesItemKind::WebSearchCall},
        });
    },
    each_item_kinds_text);
constexpr text::RowsView<text::packed_rows<ITEM_KINDS_PACKED, decltype(each_item_kinds_text)>> ITEM_KINDS{};

} // namespace

json::JsonResult<JsonRawStr> json_string_null_empty_read(JsonReader& r)
{
    const int next = r.peek();
    if (next == 'n') {
        QUARNEL_TRY(json::json_read_null(r));
        return JsonRawStr{};
    }
    if (next != '"')
        return responses_item_wrong_kind(r);
    return json::json_read_string(r);
}

json::JsonResult<ResponsesOutputItem> responses_output_item_read(std::string_view text)
{
    JsonReader r(text);
    ResponsesOutputItem item;
    QUARNEL_TRY(json::json_begin_object(r));
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        JsonRawStr* target = nullptr;
        if (k == "type") {
            item.type = QUARNEL_TRY(json::json_read_string(r));
            continue;
        }
        if (k == "role")
            target = &item.role;
        else if (k == "phase")
            target = &item.phase;
        else if (k == "name")
            target = &item.name;
        else if (k == "call_id")
            target = &item.call_id;
        else if (k == "arguments")
            target = &item.arguments;
        else if (k == "encrypted_content")
            target = &item.encrypted_content;
        if (target)
            *target = QUARNEL_TRY(json_string_null_empty_read(r));
        else
            QUARNEL_TRY(json::json_skip_value(r));
    }
    item.name = tool_name_normalize(item.name);
    return item;
}

ResponsesItemKind responses_item_kind(std::string_view raw_type)
{
    for (const ItemKindRow& row : ITEM_KINDS)
        if (raw_type == row.type)
            return row.kind;
    return ResponsesItemKind::Other;
}

json::JsonResult<StreamEvent> responses_error_object_read(std::string_view text)
{
    JsonReader r(text);
    if (r.peek() != '{')
        return responses_item_wrong_kind(r);
    QUARNEL_TRY(json::json_begin_object(r));
    JsonRawStr type;
    JsonRawStr message;
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "code") {
            type = QUARNEL_TRY(json_string_null_empty_read(r));
        } else if (k == "type") {
            // A code read earlier wins over the type.
            if (type.bytes.empty())
                type = QUARNEL_TRY(json_string_null_empty_read(r));
            else
                QUARNEL_TRY(json::json_skip_value(r));
        } else if (k == "message") {
            message = QUARNEL_TRY(json_string_null_empty_read(r));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return stream_event_error(type, message);
}

json::JsonResult<StreamEvent> responses_response_error_read(std::string_view text)
{
    JsonReader r(text);
    if (r.peek() != '{')
        return responses_item_wrong_kind(r);
    QUARNEL_TRY(json::json_begin_object(r));
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes == "error" && r.peek() != 'n') {
            const std::string_view error = QUARNEL_TRY(json::json_read_raw_value(r));
            return responses_error_object_read(error);
        }
        QUARNEL_TRY(json::json_skip_value(r));
    }
    return stream_event_error({}, {});
}

} // namespace quarnel::ai
