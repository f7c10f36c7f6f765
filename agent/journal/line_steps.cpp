#include "agent/journal/line_steps.h"

#include "json/text.h"
#include "text/utf8.h"

#include <optional>

namespace quarnel::agent::line {

std::string lossy(std::string_view bytes)
{
    std::string out;
    text::utf8_append_lossy(out, bytes);
    return out;
}

JournalLineResult<void> text_into(json::JsonReader& reader, std::string& out)
{
    auto read = json::json_read_string_inline(reader);
    if (!read) [[unlikely]]
        return parse_fail(read.error());
    const json::JsonRawStr raw = *read;
    // Most texts hold no escape and are valid as they stand: one copy, no second pass.
    if (!raw.has_backslash) {
        if (text::utf8_is_valid(raw.bytes)) [[likely]]
            out.assign(raw.bytes);
        else
            out = lossy(raw.bytes);
        return {};
    }
    // Decoded straight into the field, which is copied again only when the decoded bytes are not
    // valid UTF-8.
    out.clear();
    if (!json::json_unescape_into(raw.bytes, out)) [[unlikely]]
        return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
    if (!text::utf8_is_valid(out)) [[unlikely]]
        out = lossy(out);
    return {};
}

JournalLineResult<std::string_view> word_read(json::JsonReader& reader, std::string& storage)
{
    auto raw = json::json_read_string_inline(reader);
    if (!raw)
        return parse_fail(raw.error());
    if (!raw->has_backslash && text::utf8_is_valid(raw->bytes))
        return raw->bytes;
    std::optional<std::string> owned = json::json_string_to_owned(raw->bytes);
    if (!owned)
        return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
    storage = std::move(*owned);
    return std::string_view(storage);
}

} // namespace quarnel::agent::line
