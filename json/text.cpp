#include "json/text.h"

#include "text/utf8.h"
#include "platform/error.h"

namespace quarnel::json {

namespace {

// Walks the top-level members of an object text to the first whose key, as written,
// equals `key`; the reader is left before its value. None when the text is not an
// object, ends, or has no such member.
bool find_member(JsonReader& reader, std::string_view key)
{
    if (!json_begin_object(reader))
        return false;
    for (;;) {
        auto next = json_next_key(reader);
        if (!next || !*next)
            return false;
        if ((*next)->bytes == key)
            return true;
        if (!json_skip_value(reader))
            return false;
    }
}

// The body decoded leniently; nothing on a bad escape or when the result is not UTF-8.
std::optional<std::string> decode_utf8(std::string_view body)
{
    std::string out;
    if (!json_unescape_into(body, out) || !text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> json_parse_string_document(std::string_view text)
{
    JsonReader reader(text);
    auto raw = json_read_string_fast(reader);
    if (!raw)
        return std::nullopt;
    auto decoded = decode_utf8(raw->bytes);
    if (!decoded || decoded->empty())
        return std::nullopt;
    return decoded;
}

bool json_object_get_bool(std::string_view object_text, std::string_view key)
{
    JsonReader reader(object_text);
    if (!find_member(reader, key))
        return false;
    return json_read_bool(reader).value_or(false);
}

std::optional<std::string> json_object_get_string(std::string_view object_text, std::string_view key)
{
    JsonReader reader(object_text);
    if (!find_member(reader, key) || reader.peek() != '"')
        return std::nullopt;
    auto raw = json_read_string_fast(reader);
    if (!raw)
        return std::nullopt;
    return decode_utf8(raw->bytes);
}

std::optional<std::string> json_string_to_owned(std::string_view body)
{
    std::string unescaped;
    unescaped.reserve(body.size());
    if (!json_unescape_into(body, unescaped))
        return std::nullopt;
    // Valid text, the usual case, is kept as decoded; only invalid bytes take the copy that replaces them.
    if (text::utf8_is_valid(unescaped))
        return unescaped;
    std::string out;
    text::utf8_append_lossy(out, unescaped);
    return out;
}

std::optional<std::string> json_string_decode_strict(std::string_view body)
{
    std::string out;
    out.reserve(body.size());
    if (!json_unescape_into(body, out) || !text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

JsonResult<std::string> json_read_owned_string(JsonReader& reader)
{
    const JsonRawStr raw = QUARNEL_TRY(json_read_string_fast(reader));
    if (!raw.has_backslash)
        return text::utf8_is_valid(raw.bytes) ? std::string(raw.bytes) : text::utf8_lossy(raw.bytes);
    std::string decoded;
    if (JsonResult<void> unescaped = json_unescape_into(raw.bytes, decoded); !unescaped) {
        // The body began just after the opening quote.
        const size_t body = reader.position() - raw.bytes.size() - 1;
        return std::unexpected(JsonError{JsonErrorKind::InvalidEscape, body + unescaped.error().offset});
    }
    if (text::utf8_is_valid(decoded))
        return decoded;
    return text::utf8_lossy(decoded);
}

JsonResult<void> json_check_owned_string(JsonReader& reader)
{
    const JsonRawStr raw = QUARNEL_TRY(json_read_string_fast(reader));
    if (!raw.has_backslash)
        return {}; // invalid UTF-8 is replaced, never refused
    std::string decoded;
    if (JsonResult<void> unescaped = json_unescape_into(raw.bytes, decoded); !unescaped) {
        const size_t body = reader.position() - raw.bytes.size() - 1;
        return std::unexpected(JsonError{JsonErrorKind::InvalidEscape, body + unescaped.error().offset});
    }
    return {};
}

std::optional<std::string> json_read_strict_string(JsonReader& reader)
{
    const JsonResult<JsonRawStr> raw = json_read_string(reader);
    if (!raw)
        return std::nullopt;
    std::string out;
    if (!raw->has_backslash)
        out.assign(raw->bytes);
    else if (!json_unescape_strict_into(raw->bytes, out))
        return std::nullopt;
    if (!text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

JsonResult<void> json_append_raw_value(std::string& members, std::string_view raw_key, JsonReader& reader)
{
    std::string_view value = QUARNEL_TRY(json_read_raw_value(reader));
    if (!members.empty())
        members.push_back(',');
    members.push_back('"');
    members.append(raw_key);
    members.append("\":");
    members.append(value);
    return {};
}

} // namespace quarnel::json
