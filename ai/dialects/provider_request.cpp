/*
 * Supplies the request writers with shared defaults, text checks and small JSON fragments. Tool
 * arguments and schemas are checked before they are written raw, and a fixed object takes the
 * place of text that does not pass.
 */
#include "ai/dialects/provider_request.h"

#include "json/reader.h"
#include "json/text.h"

namespace quarnel::ai {

namespace {

constexpr std::string_view EMPTY_OBJECT_SCHEMA = "{\"type\":\"object\",\"properties\":{}}";

bool is_json_object_text(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && json::json_is_whitespace(text[i]))
        ++i;
    // The first character tells an object from other valid JSON, so a schema of [1] is replaced by
    // the empty one.
    return i < text.size() && text[i] == '{' && json::json_text_is_valid(text);
}

} // namespace

std::string_view thinking_mode_text(const ThinkingMode& mode)
{
    switch (mode.kind) {
    case ThinkingMode::Kind::Disabled:
        return "disabled";
    case ThinkingMode::Kind::Enabled:
        return "enabled";
    case ThinkingMode::Kind::Adaptive:
        return "adaptive";
    case ThinkingMode::Kind::Custom:
        break;
    }
    return mode.custom;
}

const RequestControls& request_controls(const ProviderRequest& request)
{
    // One shared constant object, so the returned reference stays valid when the request has no
    // controls; otherwise it lives as long as the caller's controls.
    static const RequestControls DEFAULTS;
    return request.controls ? *request.controls : DEFAULTS;
}

bool text_is_blank(std::string_view text)
{
    for (char c : text)
        if (!json::json_is_whitespace(c))
            return false;
    return true;
}

void tool_arguments_write_raw(json::JsonWriter& w, std::string_view arguments)
{
    // Raw output is not escaped, so invalid text here would break the whole request body.
    if (!text_is_blank(arguments) && json::json_text_is_valid(arguments))
        json::jsonw_raw(w, arguments);
    else
        json::jsonw_raw(w, "{}");
}

std::string_view tool_arguments_text(std::string_view arguments)
{
    // Only blank text is replaced; a cut-off {"a": passes unchanged, unlike in the raw form above.
    return text_is_blank(arguments) ? std::string_view("{}") : arguments;
}

void tool_schema_write(json::JsonWriter& w, std::string_view schema)
{
    json::jsonw_raw(w, is_json_object_text(schema) ? schema : EMPTY_OBJECT_SCHEMA);
}

void member_string_write(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string(w, value);
}

void cache_control_write(json::JsonWriter& w)
{
    json::jsonw_key(w, "cache_control");
    json::jsonw_raw(w, "{\"type\":\"ephemeral\"}");
}

} // namespace quarnel::ai
